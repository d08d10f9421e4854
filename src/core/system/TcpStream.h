// A TCP connection with deadlines: connect (every address of the name, in turn), send all,
// receive what has arrived, each bounded by a point in time rather than a time-out per call.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace dbw {

using Deadline = std::chrono::steady_clock::time_point;

// Why a network step failed, as a kind the caller can act on and the system's own text.
struct NetError {
    enum class Kind {
        None,
        NameNotResolved, // the host name does not resolve
        Refused,         // the host answered that nothing listens on the port
        TimedOut,        // no answer within the time-out
        Closed,          // the other end closed the connection (end of stream)
        Other,           // anything else (reset, unreachable network, ...)
    };
    Kind kind = Kind::None;
    std::string text;
    explicit operator bool() const { return kind != Kind::None; }
};

class TcpStream {
public:
    // Connects to host:port, trying every address the name resolves to until one accepts or
    // the deadline passes. Nothing, with the reason in `error`, when none accepted.
    static std::unique_ptr<TcpStream> connect(const std::string& host, int port, Deadline deadline,
                                              NetError& error);
    virtual ~TcpStream() = default; // closes the connection

    // Sends every byte, or fails (TimedOut when the deadline passes first).
    virtual NetError sendAll(std::string_view bytes, Deadline deadline) = 0;
    // Waits until bytes arrive and appends them (at least one) to `into`; Closed at the end of
    // the stream, TimedOut when the deadline passes first.
    virtual NetError receiveSome(std::string& into, Deadline deadline) = 0;
};

} // namespace dbw
