// The first words of the other servers the wizard reaches: MySQL's / MariaDB's handshake (the
// first packet the server sends) and PostgreSQL's answer to an SSLRequest, as pure functions
// on bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dbw::wire {

struct MysqlGreeting {
    bool handshake = false;  // a protocol 10 handshake
    std::string version;     // "10.11.6-MariaDB-0+deb12u1"
    bool tlsOffered = false; // CLIENT_SSL among the capabilities
    int errorCode = 0;       // an error packet instead (e.g. 1130, host not allowed)
    std::string errorText;
    std::string other; // neither: why not (what came, shortened)
};

// The first packet of `bytes` once complete; nothing while it is incomplete (at most 64 KiB
// are waited for: a longer one is not a greeting).
std::optional<MysqlGreeting> parseMysqlGreeting(std::string_view bytes);

// The 8 bytes of PostgreSQL's SSLRequest.
std::string postgresSslRequest();

// PostgreSQL's answer to it: the one byte 'S' (TLS offered) or 'N' (none); anything else is
// not PostgreSQL.
enum class PostgresSslAnswer { Offered, NotOffered, Other };
PostgresSslAnswer parsePostgresSslAnswer(std::string_view bytes);

// Bytes as printable text for a message: at most `limit` characters, others as "\xHH".
std::string printableBytes(std::string_view bytes, std::size_t limit = 40);

} // namespace dbw::wire
