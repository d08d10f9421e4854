// The UDP socket and the interfaces' broadcast addresses with Winsock and the IP helper.
#include "system/UdpSocket.h"

#include <algorithm>
#include <mutex>
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace dbw {

namespace {

bool startWinsock() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

sockaddr_in socketAddress(Ipv4Endpoint endpoint) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(endpoint.address);
    a.sin_port = htons(endpoint.port);
    return a;
}

class WinsockUdpSocket : public UdpSocket {
public:
    explicit WinsockUdpSocket(SOCKET s) : m_socket(s) {}
    ~WinsockUdpSocket() override { closesocket(m_socket); }
    WinsockUdpSocket(const WinsockUdpSocket&) = delete;
    WinsockUdpSocket& operator=(const WinsockUdpSocket&) = delete;

    bool bind(Ipv4Endpoint local) override {
        const sockaddr_in a = socketAddress(local);
        return ::bind(m_socket, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
    }

    std::optional<Ipv4Endpoint> localEndpoint() const override {
        sockaddr_in a{};
        int size = sizeof(a);
        if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            return std::nullopt;
        }
        return Ipv4Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    }

    bool sendTo(Ipv4Endpoint to, std::string_view bytes) override {
        const sockaddr_in a = socketAddress(to);
        return sendto(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0,
                      reinterpret_cast<const sockaddr*>(&a),
                      sizeof(a)) == static_cast<int>(bytes.size());
    }

protected:
    Wait waitReadable(std::chrono::microseconds timeout) override {
        const long long us = timeout.count();
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        timeval wait{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
        const int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready < 0) {
            return Wait::Failed;
        }
        return ready == 0 ? Wait::TimedOut : Wait::Readable;
    }

    Received receiveOne(std::string& buffer, Ipv4Endpoint& from) override {
        sockaddr_in sender{};
        int size = sizeof(sender);
        const int n = recvfrom(m_socket, buffer.data(), static_cast<int>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&sender), &size);
        if (n == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // A refused earlier send is no reason to stop listening.
            return error == WSAECONNRESET || error == WSAEMSGSIZE || error == WSAEINTR
                       ? Received::Ignored
                       : Received::Failed;
        }
        buffer.resize(static_cast<std::size_t>(n));
        from = {ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port)};
        return Received::Datagram;
    }

private:
    SOCKET m_socket;
};

} // namespace

std::unique_ptr<UdpSocket> UdpSocket::open() {
    if (!startWinsock()) {
        return nullptr;
    }
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return nullptr;
    }
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on));
    // Without this, an ICMP "port unreachable" for one request fails the next receive.
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &reportReset, sizeof(reportReset), nullptr, 0, &returned,
             nullptr, nullptr);
    return std::make_unique<WinsockUdpSocket>(s);
}

std::vector<std::uint32_t> ipv4AddressesOf(TextView host) {
    if (!startWinsock()) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::vector<std::uint32_t> addresses;
    if (::getaddrinfo(utf8FromText(host).c_str(), nullptr, &hints, &found) != 0) {
        return addresses;
    }
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        const std::uint32_t address = ntohl(in->sin_addr.s_addr);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::vector<std::uint32_t> ipv4BroadcastAddresses() {
    std::vector<std::uint32_t> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) {
        return out;
    }
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
         a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            continue;
        }
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET ||
                u->OnLinkPrefixLength == 0 || u->OnLinkPrefixLength > 30) {
                continue;
            }
            const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
            const std::uint32_t address = ntohl(in->sin_addr.s_addr);
            const std::uint32_t hostMask = 0xFFFFFFFFu >> u->OnLinkPrefixLength;
            const std::uint32_t broadcast = address | hostMask;
            if (std::find(out.begin(), out.end(), broadcast) == out.end()) {
                out.push_back(broadcast);
            }
        }
    }
    return out;
}

} // namespace dbw
