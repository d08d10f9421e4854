#include "system/TcpProbe.h"

#include <chrono>
#include <windows.h>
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

// One attempt on one address: 0 on success, else the Winsock error.
int tryConnect(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        return ::WSAGetLastError();
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    int result = 0;
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        result = ::WSAGetLastError();
        if (result == WSAEWOULDBLOCK) {
            result = WSAETIMEDOUT;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left > 0) {
                fd_set writable;
                fd_set failed;
                FD_ZERO(&writable);
                FD_ZERO(&failed);
                FD_SET(s, &writable);
                FD_SET(s, &failed);
                timeval wait{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
                if (::select(0, nullptr, &writable, &failed, &wait) > 0) {
                    int error = 0;
                    int length = sizeof error;
                    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
                    result = FD_ISSET(s, &writable) && error == 0
                                 ? 0
                                 : (error ? error : WSAECONNREFUSED);
                }
            }
        }
    }
    ::closesocket(s);
    return result;
}

} // namespace

std::string tcpConnectError(const std::string& host, int port, int timeoutMilliseconds) {
    WSADATA data;
    if (const int started = ::WSAStartup(MAKEWORD(2, 2), &data); started != 0) {
        return systemMessage(started);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (error == 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        error = WSAETIMEDOUT;
        for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
            error = tryConnect(*a, deadline);
            if (error == 0 || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
        }
        ::freeaddrinfo(addresses);
    }
    ::WSACleanup();
    return error == 0 ? std::string() : systemMessage(error);
}

} // namespace dbw
