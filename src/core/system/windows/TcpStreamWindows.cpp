#include "system/TcpStream.h"

#include <algorithm>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace dbw {

namespace {

std::string systemMessage(int code) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length != 0 ? std::string(buffer, length) : "Error " + std::to_string(code);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

NetError errorFromCode(int code) {
    NetError error;
    switch (code) {
    case WSAECONNREFUSED:
        error.kind = NetError::Kind::Refused;
        break;
    case WSAETIMEDOUT:
        error.kind = NetError::Kind::TimedOut;
        break;
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
        error.kind = NetError::Kind::NameNotResolved;
        break;
    default:
        error.kind = NetError::Kind::Other;
        break;
    }
    error.text = systemMessage(code);
    return error;
}

// Waits until the socket is readable (or, with `write`, writable or failed): true when it is,
// false with the error at the deadline or on a failure.
bool waitFor(SOCKET s, bool write, Deadline deadline, NetError& error) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
        error = errorFromCode(WSAETIMEDOUT);
        return false;
    }
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    const long long capped = std::min<long long>(left, 1'000'000'000LL);
    timeval wait{static_cast<long>(capped / 1000000), static_cast<long>(capped % 1000000)};
    const int result = write ? ::select(0, nullptr, &ready, &failed, &wait)
                             : ::select(0, &ready, nullptr, &failed, &wait);
    if (result == SOCKET_ERROR) {
        error = errorFromCode(::WSAGetLastError());
        return false;
    }
    if (result == 0) {
        // Not yet: a select is capped, so look again until the deadline.
        return waitFor(s, write, deadline, error);
    }
    return true;
}

class WindowsTcpStream final : public TcpStream {
public:
    explicit WindowsTcpStream(SOCKET s) : m_socket(s) {}
    ~WindowsTcpStream() override {
        ::closesocket(m_socket);
        ::WSACleanup();
    }
    WindowsTcpStream(const WindowsTcpStream&) = delete;
    WindowsTcpStream& operator=(const WindowsTcpStream&) = delete;

    NetError sendAll(std::string_view bytes, Deadline deadline) override {
        while (!bytes.empty()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return errorFromCode(WSAETIMEDOUT);
            }
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
            const int sent = ::send(m_socket, bytes.data(), chunk, 0);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK) {
                return errorFromCode(code);
            }
            NetError error;
            if (!waitFor(m_socket, true, deadline, error)) {
                return error;
            }
        }
        return {};
    }

    // The deadline is looked at before every read, not only when nothing is waiting: a
    // server that keeps sending must not keep the caller past it.
    NetError receiveSome(std::string& into, Deadline deadline) override {
        char buffer[16384];
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return errorFromCode(WSAETIMEDOUT);
            }
            const int got = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
                return {};
            }
            if (got == 0) {
                return {NetError::Kind::Closed, "The connection was closed by the other end"};
            }
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK) {
                return errorFromCode(code);
            }
            NetError error;
            if (!waitFor(m_socket, false, deadline, error)) {
                return error;
            }
        }
    }

private:
    SOCKET m_socket;
};

// One attempt on one address: the connected socket, or INVALID_SOCKET with the reason.
SOCKET tryConnect(const addrinfo& address, Deadline deadline, NetError& error) {
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = errorFromCode(::WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        return s;
    }
    int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK && waitFor(s, true, deadline, error)) {
        int result = 0;
        int length = sizeof result;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &length);
        if (result == 0) {
            return s;
        }
        error = errorFromCode(result);
    } else if (code != WSAEWOULDBLOCK) {
        error = errorFromCode(code);
    }
    ::closesocket(s);
    return INVALID_SOCKET;
}

} // namespace

std::unique_ptr<TcpStream> TcpStream::connect(const std::string& host, int port, Deadline deadline,
                                              NetError& error) {
    WSADATA data;
    if (const int started = ::WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
        error = errorFromCode(started);
        error.kind = NetError::Kind::Other;
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    if (const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
        resolved != 0) {
        error = errorFromCode(resolved);
        error.kind = NetError::Kind::NameNotResolved;
        ::WSACleanup();
        return nullptr;
    }
    error = errorFromCode(WSAETIMEDOUT);
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* a = addresses; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
        s = tryConnect(*a, deadline, error);
        if (s == INVALID_SOCKET && std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    ::freeaddrinfo(addresses);
    if (s == INVALID_SOCKET) {
        ::WSACleanup();
        return nullptr;
    }
    error = {};
    return std::make_unique<WindowsTcpStream>(s);
}

std::vector<std::string> resolveHost(const std::string& host, NetError& error) {
    WSADATA data;
    if (const int started = ::WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
        error = errorFromCode(started);
        error.kind = NetError::Kind::Other;
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (const int resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &addresses);
        resolved != 0) {
        error = errorFromCode(resolved);
        error.kind = NetError::Kind::NameNotResolved;
        ::WSACleanup();
        return {};
    }
    std::vector<std::string> out;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text,
                          nullptr, 0, NI_NUMERICHOST) == 0 &&
            std::find(out.begin(), out.end(), text) == out.end()) {
            out.emplace_back(text);
        }
    }
    ::freeaddrinfo(addresses);
    ::WSACleanup();
    error = {};
    return out;
}

} // namespace dbw
