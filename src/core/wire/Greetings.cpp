#include "wire/Greetings.h"

#include <cstdint>
#include <cstdio>

namespace dbw::wire {

namespace {

constexpr std::size_t kLongestGreeting = 64 * 1024;
constexpr std::uint32_t kClientSsl = 0x0800;

} // namespace

std::string printableBytes(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (const char c : bytes.substr(0, limit)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return bytes.size() > limit ? out + "..." : out;
}

std::optional<MysqlGreeting> parseMysqlGreeting(std::string_view bytes) {
    MysqlGreeting g;
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    const std::size_t length = static_cast<unsigned char>(bytes[0]) |
                               static_cast<unsigned char>(bytes[1]) << 8 |
                               static_cast<std::size_t>(static_cast<unsigned char>(bytes[2])) << 16;
    if (length == 0 || length > kLongestGreeting || bytes[3] != 0) {
        g.other = printableBytes(bytes);
        return g;
    }
    if (bytes.size() < 4 + length) {
        return std::nullopt;
    }
    const std::string_view p = bytes.substr(4, length);
    if (static_cast<unsigned char>(p[0]) == 0xFF && p.size() >= 3) {
        g.errorCode = static_cast<unsigned char>(p[1]) | static_cast<unsigned char>(p[2]) << 8;
        g.errorText = std::string(p.substr(3));
        g.other = printableBytes(bytes); // what is shown when the code is none (0)
        return g;
    }
    // Protocol 10: version (NUL-terminated), thread id (4), scramble (8), filler (1),
    // capabilities (low 2 bytes).
    const std::size_t end = p.find('\0', 1);
    if (p[0] != 10 || end == std::string_view::npos || p.size() < end + 1 + 4 + 8 + 1 + 2) {
        g.other = printableBytes(bytes);
        return g;
    }
    g.handshake = true;
    g.version = std::string(p.substr(1, end - 1));
    const std::size_t caps = end + 1 + 4 + 8 + 1;
    const std::uint32_t capabilities =
        static_cast<unsigned char>(p[caps]) | static_cast<unsigned char>(p[caps + 1]) << 8;
    g.tlsOffered = (capabilities & kClientSsl) != 0;
    return g;
}

std::string postgresSslRequest() {
    // Length 8, then the request code 1234 5679.
    return std::string("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8);
}

PostgresSslAnswer parsePostgresSslAnswer(std::string_view bytes) {
    if (bytes.size() != 1) {
        return PostgresSslAnswer::Other;
    }
    return bytes[0] == 'S'   ? PostgresSslAnswer::Offered
           : bytes[0] == 'N' ? PostgresSslAnswer::NotOffered
                             : PostgresSslAnswer::Other;
}

} // namespace dbw::wire
