// The first words of MySQL/MariaDB and PostgreSQL on arbitrary bytes, as a server (or anything
// on its port) sends them: the MySQL handshake parser never reads past its input, waits only
// for a first packet of at most 64 KiB, and decides on that packet alone (more bytes behind
// it change nothing); PostgreSQL's answer is one byte, S or N.
//
// Input: what the server sent.
#include "FuzzSupport.h"
#include "wire/Greetings.h"

#include <string>

using namespace dbw::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto g = parseMysqlGreeting(bytes);
    std::size_t length = 0;
    if (size >= 4) {
        length = data[0] | data[1] << 8 | static_cast<std::size_t>(data[2]) << 16;
    }
    if (!g) {
        // Waiting: the header, or the rest of a first packet that may be a greeting.
        FUZZ_CHECK(size < 4 ||
                   (length > 0 && length <= 64 * 1024 && data[3] == 0 && size < 4 + length));
    } else {
        FUZZ_CHECK(!(g->handshake && g->errorCode != 0));
        FUZZ_CHECK(g->handshake || g->errorCode != 0 || !g->other.empty());
        FUZZ_CHECK(g->version.size() <= size);
        // The first packet decides: the same with more bytes behind it.
        const auto longer = parseMysqlGreeting(bytes + "more bytes");
        FUZZ_CHECK(longer && longer->handshake == g->handshake && longer->version == g->version &&
                   longer->tlsOffered == g->tlsOffered && longer->errorCode == g->errorCode &&
                   longer->errorText == g->errorText);
    }

    const PostgresSslAnswer answer = parsePostgresSslAnswer(bytes);
    FUZZ_CHECK((answer == PostgresSslAnswer::Offered) == (bytes == "S"));
    FUZZ_CHECK((answer == PostgresSslAnswer::NotOffered) == (bytes == "N"));
    return 0;
}
