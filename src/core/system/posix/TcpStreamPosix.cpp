#include "system/TcpStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dbw {

namespace {

NetError errorFromErrno(int code) {
    NetError error;
    switch (code) {
    case ECONNREFUSED:
        error.kind = NetError::Kind::Refused;
        break;
    case ETIMEDOUT:
        error.kind = NetError::Kind::TimedOut;
        break;
    default:
        error.kind = NetError::Kind::Other;
        break;
    }
    error.text = std::strerror(code);
    return error;
}

NetError timedOut() {
    return errorFromErrno(ETIMEDOUT);
}

// Milliseconds left until the deadline, at least 0, rounded up so a poll never spins.
int millisecondsLeft(Deadline deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Deadline::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Waits for the events on fd: true when one came, false at the deadline; errno on failure.
bool waitFor(int fd, short events, Deadline deadline, NetError& error) {
    for (;;) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            error = timedOut();
            return false;
        }
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            error = errorFromErrno(errno);
            return false;
        }
    }
}

class PosixTcpStream final : public TcpStream {
public:
    explicit PosixTcpStream(int fd) : m_fd(fd) {}
    ~PosixTcpStream() override { ::close(m_fd); }
    PosixTcpStream(const PosixTcpStream&) = delete;
    PosixTcpStream& operator=(const PosixTcpStream&) = delete;

    NetError sendAll(std::string_view bytes, Deadline deadline) override {
        while (!bytes.empty()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return timedOut();
            }
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return errorFromErrno(errno);
            }
            NetError error;
            if (!waitFor(m_fd, POLLOUT, deadline, error)) {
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
                return timedOut();
            }
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
                return {};
            }
            if (got == 0) {
                return {NetError::Kind::Closed, "The connection was closed by the other end"};
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return errorFromErrno(errno);
            }
            NetError error;
            if (!waitFor(m_fd, POLLIN, deadline, error)) {
                return error;
            }
        }
    }

private:
    int m_fd;
};

// One attempt on one address: the connected socket, or -1 with the reason.
int tryConnect(const addrinfo& address, Deadline deadline, NetError& error) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = errorFromErrno(errno);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        error = errorFromErrno(errno);
    } else if (waitFor(fd, POLLOUT, deadline, error)) {
        int result = 0;
        socklen_t length = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
            result = errno;
        }
        if (result == 0) {
            return fd;
        }
        error = errorFromErrno(result);
    }
    ::close(fd);
    return -1;
}

} // namespace

std::unique_ptr<TcpStream> TcpStream::connect(const std::string& host, int port, Deadline deadline,
                                              NetError& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        error.kind = NetError::Kind::NameNotResolved;
        error.text = resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
        return nullptr;
    }
    error = timedOut();
    int fd = -1;
    for (const addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next) {
        fd = tryConnect(*a, deadline, error);
        if (fd < 0 && std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    ::freeaddrinfo(addresses);
    if (fd < 0) {
        return nullptr;
    }
    error = {};
    return std::make_unique<PosixTcpStream>(fd);
}

std::vector<std::string> resolveHost(const std::string& host, NetError& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int resolved = ::getaddrinfo(host.c_str(), nullptr, &hints, &addresses);
    if (resolved != 0) {
        error.kind = NetError::Kind::NameNotResolved;
        error.text = resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
        return {};
    }
    std::vector<std::string> out;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            std::find(out.begin(), out.end(), text) == out.end()) {
            out.emplace_back(text);
        }
    }
    ::freeaddrinfo(addresses);
    error = {};
    return out;
}

} // namespace dbw
