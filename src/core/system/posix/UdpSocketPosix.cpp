// The UDP socket and the interfaces' broadcast addresses with BSD sockets and getifaddrs.
#include "system/UdpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dbw {

namespace {

// Sends and receives IPv4 datagrams and finds the addresses to send them to. Endpoints and address
// lists hold host byte order; conversion to and from network order happens next to the system
// calls. open creates the descriptor and hands it to a PosixUdpSocket, which closes it when
// destroyed. Receiving takes two steps: waitReadable tells whether something is there, and
// receiveOne takes one datagram. Failures show in the return values, as false, null, an empty list
// or a Failed result.
sockaddr_in socketAddress(Ipv4Endpoint endpoint) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(endpoint.address);
    a.sin_port = htons(endpoint.port);
    return a;
}

class PosixUdpSocket : public UdpSocket {
public:
    explicit PosixUdpSocket(int fd) : m_fd(fd) {}
    ~PosixUdpSocket() override { ::close(m_fd); }
    // A copy would close the same descriptor a second time, perhaps after the system had reused
    // its number.
    PosixUdpSocket(const PosixUdpSocket&) = delete;
    PosixUdpSocket& operator=(const PosixUdpSocket&) = delete;

    bool bind(Ipv4Endpoint local) override {
        const sockaddr_in a = socketAddress(local);
        return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
    }

    // After a bind to port 0 this tells which port the system chose.
    std::optional<Ipv4Endpoint> localEndpoint() const override {
        sockaddr_in a{};
        socklen_t size = sizeof(a);
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            return std::nullopt;
        }
        return Ipv4Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
    }

    bool sendTo(Ipv4Endpoint to, std::string_view bytes) override {
        const sockaddr_in a = socketAddress(to);
        ssize_t sent;
        do {
            sent = ::sendto(m_fd, bytes.data(), bytes.size(), 0,
                            reinterpret_cast<const sockaddr*>(&a), sizeof(a));
        } while (sent < 0 && errno == EINTR);
        // An error leaves sent at -1, which equals no size; an empty datagram gives 0 and counts
        // as sent.
        return sent == static_cast<ssize_t>(bytes.size());
    }

protected:
    Wait waitReadable(std::chrono::microseconds timeout) override {
        pollfd p{m_fd, POLLIN, 0};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
        const int ready = ::poll(&p, 1, static_cast<int>(ms.count()));
        if (ready < 0) {
            return errno == EINTR ? Wait::Interrupted : Wait::Failed;
        }
        // revents is not examined, so a pending socket error also counts as Readable, and
        // receiveOne then picks it up.
        return ready == 0 ? Wait::TimedOut : Wait::Readable;
    }

    Received receiveOne(std::string& buffer, Ipv4Endpoint& from) override {
        sockaddr_in sender{};
        socklen_t size = sizeof(sender);
        // The buffer's current size is the room for the datagram, and a longer one is cut off. The
        // resize below shrinks it to what arrived, so it must be sized again before the next call.
        const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&sender), &size);
        if (n < 0) {
            // A refused earlier send is no reason to stop listening.
            return errno == EINTR || errno == EAGAIN || errno == ECONNREFUSED ? Received::Ignored
                                                                              : Received::Failed;
        }
        buffer.resize(static_cast<std::size_t>(n));
        from = {ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port)};
        return Received::Datagram;
    }

private:
    int m_fd;
};

} // namespace

std::unique_ptr<UdpSocket> UdpSocket::open() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    // Without SO_BROADCAST the system refuses sends to a broadcast address.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    return std::make_unique<PosixUdpSocket>(fd);
}

std::vector<std::uint32_t> ipv4AddressesOf(TextView host) {
    addrinfo hints{};
    // AF_INET is what makes the cast to sockaddr_in below valid; naming one socket type keeps
    // getaddrinfo from listing an address once per type.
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
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // ifa_addr can be null for an interface without an address. IFF_BROADCAST has to be
        // checked too, because on Linux ifa_broadaddr shares its storage with a point-to-point
        // link's peer address.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) ||
            !(i->ifa_flags & IFF_BROADCAST) || i->ifa_broadaddr == nullptr) {
            continue;
        }
        const auto* b = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
        const std::uint32_t address = ntohl(b->sin_addr.s_addr);
        if (address != 0 && std::find(out.begin(), out.end(), address) == out.end()) {
            out.push_back(address);
        }
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace dbw
