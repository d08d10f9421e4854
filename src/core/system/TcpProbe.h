// Whether a server accepts TCP connections: a connect with a time-out and nothing sent, so
// an unreachable host costs seconds, not the system's minute-long connect.
#pragma once

#include <string>

namespace dbw {

// Connects to host:port (every address the name resolves to, in turn) and closes again.
// Returns the empty text when a connection was made, else the system's reason.
std::string tcpConnectError(const std::string& host, int port, int timeoutMilliseconds);

} // namespace dbw
