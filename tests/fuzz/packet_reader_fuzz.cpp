// The TDS packet reader on an arbitrary byte stream, as a server sends it, pushed in pieces of
// arbitrary size: it gives the same messages and the same error as when the stream comes in
// one piece, no message over its limit, and keeps no more than the packet in progress and the
// message begun. A payload framed into packets of any size reads back as itself.
//
// Input: a byte for the message limit (times 64), four bytes seeding the piece sizes, then
// the stream (also the payload for the round trip).
#include "FuzzSupport.h"
#include "wire/Prelogin.h"

#include <random>
#include <string>
#include <vector>

using namespace dbw::wire;

namespace {

struct Read {
    std::vector<PacketReader::Message> messages;
    std::string error;
};

Read readAll(std::size_t limit, std::string_view stream, std::minstd_rand* pieces) {
    PacketReader reader(limit);
    Read read;
    while (!stream.empty()) {
        const std::size_t n = pieces == nullptr
                                  ? stream.size()
                                  : std::min<std::size_t>(stream.size(), 1 + (*pieces)() % 300);
        reader.push(stream.substr(0, n));
        stream.remove_prefix(n);
        while (auto message = reader.next()) {
            FUZZ_CHECK(message->payload.size() + kPacketHeaderSize <= limit);
            read.messages.push_back(std::move(*message));
        }
        // What is kept: the message begun (within the limit) and less than a packet.
        FUZZ_CHECK(reader.pendingSize() < limit + 65536 + 300);
    }
    read.error = reader.error();
    return read;
}

bool same(const Read& a, const Read& b) {
    if (a.error != b.error || a.messages.size() != b.messages.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.messages.size(); ++i) {
        if (a.messages[i].type != b.messages[i].type ||
            a.messages[i].payload != b.messages[i].payload) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const std::size_t limit = 64 * (1 + std::size_t{data[0]});
    std::minstd_rand pieces(static_cast<std::uint32_t>(data[1] | data[2] << 8 | data[3] << 16 |
                                                       static_cast<std::uint32_t>(data[4]) << 24));
    const std::string_view stream(reinterpret_cast<const char*>(data) + 5, size - 5);

    FUZZ_CHECK(same(readAll(limit, stream, nullptr), readAll(limit, stream, &pieces)));

    // The round trip, in packets of 9 to 4096 bytes, as long as the limit lets it be (it
    // counts the packets' headers too).
    const std::size_t packetSize = kPacketHeaderSize + 1 + data[1] % 4088;
    const std::string_view payload =
        stream.substr(0, limit / packetSize * (packetSize - kPacketHeaderSize));
    const Read back = readAll(limit, framePackets(kPacketPrelogin, payload, packetSize), &pieces);
    FUZZ_CHECK(back.error.empty());
    FUZZ_CHECK(back.messages.size() == 1);
    FUZZ_CHECK(back.messages[0].type == kPacketPrelogin);
    FUZZ_CHECK(back.messages[0].payload == payload);
    return 0;
}
