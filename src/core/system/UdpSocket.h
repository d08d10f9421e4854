// The one piece of networking the wizard does itself: an unconnected IPv4 UDP socket (for the
// SQL Server Browser's requests and replies), and the broadcast addresses of this machine.
#pragma once

#include "text/Text.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbw {

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
};

inline constexpr std::uint32_t kIpv4Loopback = 0x7F000001; // 127.0.0.1

// A dotted-quad IPv4 address ("127.0.0.1"), or nothing. No name is looked up.
std::optional<std::uint32_t> parseIpv4(TextView text);
Text ipv4Text(std::uint32_t address);

class UdpSocket {
public:
    // An IPv4 UDP socket that may send to broadcast addresses; nothing when the system
    // refuses one.
    static std::unique_ptr<UdpSocket> open();
    virtual ~UdpSocket() = default;

    // Binds to a local address and port (port 0: any free port).
    virtual bool bind(Ipv4Endpoint local) = 0;
    // The bound address and port.
    virtual std::optional<Ipv4Endpoint> localEndpoint() const = 0;
    virtual bool sendTo(Ipv4Endpoint to, std::string_view bytes) = 0;

    struct Datagram {
        Ipv4Endpoint from;
        std::string bytes;
    };
    // The next datagram from any sender, waiting at most the timeout; nothing on time-out or
    // when the socket fails. An error the system reports for an earlier send (a port that
    // refused it) is no reason to stop listening: the wait goes on.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout);

    // The largest datagram receive takes whole.
    static constexpr std::size_t kMaxDatagram = 65536 + 8;

    // The system's side of receive (posix/UdpSocketPosix.cpp, windows/UdpSocketWindows.cpp):
    // what a wait and a read gave.
    enum class Wait { Readable, TimedOut, Interrupted, Failed };
    enum class Received {
        Datagram,
        Ignored, // an error that is no reason to stop listening (a refused earlier send)
        Failed,
    };

protected:
    // Waits until a datagram can be read, at most the timeout.
    virtual Wait waitReadable(std::chrono::microseconds timeout) = 0;
    // Reads one datagram into the buffer, which it shortens to the datagram's size.
    virtual Received receiveOne(std::string& buffer, Ipv4Endpoint& from) = 0;
};

// The IPv4 addresses a host name resolves to (none when it does not).
std::vector<std::uint32_t> ipv4AddressesOf(TextView host);

// The broadcast address of every IPv4 interface that is up and not the loopback.
std::vector<std::uint32_t> ipv4BroadcastAddresses();

} // namespace dbw
