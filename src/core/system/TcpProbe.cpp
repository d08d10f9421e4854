#include "system/TcpProbe.h"

#include "system/TcpStream.h"

#include <chrono>

namespace dbw {

std::string tcpConnectError(const std::string& host, int port, int timeoutMilliseconds) {
    NetError error;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    return TcpStream::connect(host, port, deadline, error) ? std::string() : error.text;
}

} // namespace dbw
