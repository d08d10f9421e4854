#include "system/TcpProbe.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dbw {

namespace {

// One attempt on one address: 0 on success, else the errno of the failure.
int tryConnect(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        return errno;
    }
    int result = 0;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        result = errno;
        if (result == EINPROGRESS) {
            result = ETIMEDOUT;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) {
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, static_cast<int>(left));
                if (ready < 0 && errno == EINTR) {
                    continue;
                }
                if (ready > 0) {
                    socklen_t length = sizeof result;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0) {
                        result = errno;
                    }
                }
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

} // namespace

std::string tcpConnectError(const std::string& host, int port, int timeoutMilliseconds) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        return resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    int error = ETIMEDOUT;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        error = tryConnect(*a, deadline);
        if (error == 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    ::freeaddrinfo(addresses);
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

} // namespace dbw
