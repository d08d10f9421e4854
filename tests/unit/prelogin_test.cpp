// The PRELOGIN codec and the TDS packet framing, on byte fixtures: the client's message, the
// server's answers (well-formed and malformed), packets split and joined.
#include "wire/Prelogin.h"

#include <gtest/gtest.h>

using namespace dbw::wire;
using namespace std::string_literals;

namespace {

// A server's answer as SQL Server 2019 sends it: VERSION 15.0.2000.0, ENCRYPTION, INSTOPT "",
// THREADID (empty), MARS 0; entries of 5 bytes, the terminator, then the values at offset 26.
std::string serverAnswer(char encryption) {
    return "\x00\x00\x1a\x00\x06"s // VERSION at 26, 6 bytes
           "\x01\x00\x20\x00\x01"s // ENCRYPTION at 32
           "\x02\x00\x21\x00\x01"s // INSTOPT at 33
           "\x03\x00\x22\x00\x00"s // THREADID, empty
           "\x04\x00\x22\x00\x01"s // MARS at 34
           "\xff"s                 //
           "\x0f\x00\x07\xd0\x00\x00"s +
           encryption + "\x00\x00"s;
}

} // namespace

TEST(Prelogin, ClientMessageBytes) {
    // VERSION 0.0.0.0, ENCRYPTION off, INSTOPT "" (its zero), THREADID, MARS off.
    const std::string expected = "\x00\x00\x1a\x00\x06"s
                                 "\x01\x00\x20\x00\x01"s
                                 "\x02\x00\x21\x00\x01"s
                                 "\x03\x00\x22\x00\x04"s
                                 "\x04\x00\x26\x00\x01"s
                                 "\xff"s
                                 "\x00\x00\x00\x00\x00\x00"s
                                 "\x00"s
                                 "\x00"s
                                 "\x01\x02\x03\x04"s
                                 "\x00"s;
    EXPECT_EQ(buildPrelogin(Encryption::Off, 0x01020304), expected);
}

TEST(Prelogin, ClientMessageReadsBack) {
    for (const Encryption e :
         {Encryption::Off, Encryption::On, Encryption::NotSupported, Encryption::Required}) {
        const PreloginParse parse = parsePrelogin(buildPrelogin(e, 0xCAFE0001));
        ASSERT_TRUE(parse.answer) << parse.error;
        EXPECT_EQ(parse.answer->encryption, static_cast<std::uint8_t>(e));
        EXPECT_EQ(parse.answer->threadId, 0xCAFE0001u);
        EXPECT_EQ(parse.answer->mars, 0);
    }
}

TEST(Prelogin, ServerAnswers) {
    struct Case {
        const char* name;
        std::string payload;
        std::string version;           // empty: no answer expected
        std::optional<int> encryption; // with an answer
        std::string error;             // without one: the reason, in part
    };
    const Case cases[] = {
        {"encryption off", serverAnswer('\x00'), "15.0.2000", 0, ""},
        {"encryption on", serverAnswer('\x01'), "15.0.2000", 1, ""},
        {"not supported", serverAnswer('\x02'), "15.0.2000", 2, ""},
        {"required", serverAnswer('\x03'), "15.0.2000", 3, ""},
        {"version alone, build 0xFFFF", "\x00\x00\x06\x00\x06\xff\x10\x00\xff\xff\x00\x01"s,
         "16.0.65535", std::nullopt, ""},
        {"unknown option skipped, FEDAUTHREQUIRED read",
         "\x00\x00\x10\x00\x06\x06\x00\x16\x00\x01\x09\x00\x16\x00\x00\xff"s
         "\x0e\x00\x00\x01\x00\x00\x01"s,
         "14.0.1", std::nullopt, ""},
        {"empty", "", "", std::nullopt, "no terminator"},
        {"no terminator", "\x09\x00\x05\x00\x00"s, "", std::nullopt, "no terminator"},
        {"entry cut short", "\x00\x00\x06"s, "", std::nullopt, "cut short"},
        {"offset past the end", "\x00\x00\x40\x00\x06\xff\x0f\x00\x07\xd0\x00\x00"s, "",
         std::nullopt, "past the end"},
        {"length past the end", "\x00\x00\x06\x00\x07\xff\x0f\x00\x07\xd0\x00\x00"s, "",
         std::nullopt, "past the end"},
        {"version too short", "\x00\x00\x06\x00\x04\xff\x0f\x00\x07\xd0"s, "", std::nullopt,
         "shorter than 6"},
        {"no version", "\x01\x00\x06\x00\x01\xff\x00"s, "", std::nullopt, "no VERSION"},
        {"empty encryption",
         "\x00\x00\x0b\x00\x06\x01\x00\x11\x00\x00\xff\x0f\x00\x07\xd0\x00\x00"s, "", std::nullopt,
         "ENCRYPTION option is empty"},
        {"HTTP text", "HTTP/1.1 400 Bad Request\r\n\r\n", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreloginParse parse = parsePrelogin(c.payload);
        if (c.version.empty()) {
            EXPECT_FALSE(parse.answer);
            EXPECT_NE(parse.error.find(c.error), std::string::npos) << parse.error;
            continue;
        }
        ASSERT_TRUE(parse.answer) << parse.error;
        EXPECT_EQ(parse.answer->version(), c.version);
        if (c.encryption) {
            EXPECT_EQ(parse.answer->encryption, *c.encryption);
        }
    }
    const auto fedAuth =
        parsePrelogin("\x00\x00\x10\x00\x06\x06\x00\x16\x00\x01\x09\x00\x16\x00\x00\xff"s
                      "\x0e\x00\x00\x01\x00\x00\x01"s);
    ASSERT_TRUE(fedAuth.answer);
    EXPECT_TRUE(fedAuth.answer->fedAuthRequired);
    EXPECT_FALSE(fedAuth.answer->encryption);
}

TEST(Prelogin, PacketsSplitAndJoined) {
    std::string payload(30, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>('a' + i % 26);
    }
    // Packets of 20 bytes: 12 of payload each, so 12 + 12 + 6.
    const std::string framed = framePackets(kPacketPrelogin, payload, 20);
    ASSERT_EQ(framed.size(), 30u + 3 * kPacketHeaderSize);
    EXPECT_EQ(framed.substr(0, 8), "\x12\x00\x00\x14\x00\x00\x01\x00"s);
    EXPECT_EQ(framed.substr(20, 8), "\x12\x00\x00\x14\x00\x00\x02\x00"s);
    EXPECT_EQ(framed.substr(40, 8), "\x12\x01\x00\x0e\x00\x00\x03\x00"s);
    EXPECT_EQ(framePackets(kPacketPrelogin, ""), "\x12\x01\x00\x08\x00\x00\x01\x00"s);

    // Read back whole, and byte by byte with a second message behind it.
    const std::string stream = framed + framePackets(kPacketTabularResult, "xyz");
    for (const std::size_t step : {stream.size(), std::size_t{1}}) {
        SCOPED_TRACE(step);
        PacketReader reader;
        std::vector<PacketReader::Message> messages;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            reader.push(std::string_view(stream).substr(at, step));
            while (auto message = reader.next()) {
                messages.push_back(*message);
            }
        }
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].type, kPacketPrelogin);
        EXPECT_EQ(messages[0].payload, payload);
        EXPECT_EQ(messages[1].type, kPacketTabularResult);
        EXPECT_EQ(messages[1].payload, "xyz");
        EXPECT_EQ(reader.pendingSize(), 0u);
        EXPECT_TRUE(reader.error().empty());
    }
}

TEST(Prelogin, MalformedPackets) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error; // empty: incomplete, no error yet
    };
    const Case cases[] = {
        {"length under the header", "\x04\x01\x00\x05\x00\x00\x01\x00"s, "under 8"},
        {"types mixed in one message",
         "\x04\x00\x00\x09\x00\x00\x01\x00x\x12\x01\x00\x09\x00\x00\x02\x00y"s, "mixes"},
        {"packet cut short",
         "\x04\x01\x00\x10\x00\x00\x01\x00"s
         "abc",
         ""},
        {"no end of message yet", "\x04\x00\x00\x09\x00\x00\x01\x00x"s, ""},
        {"a message past the PRELOGIN answer's limit",
         [] {
             std::string packets;
             for (int i = 0; i < 5; ++i) {
                 packets += "\x04\x00\x03\xF0\x00\x00\x01\x00"s + std::string(1000, 'x');
             }
             return packets;
         }(),
         "longer than 4096 bytes"},
        {"empty packets past the limit, their headers counted",
         [] {
             std::string packets;
             for (int i = 0; i < 600; ++i) {
                 packets += "\x04\x00\x00\x08\x00\x00\x01\x00"s;
             }
             return packets;
         }(),
         "longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketReader reader;
        reader.push(c.bytes);
        EXPECT_FALSE(reader.next());
        EXPECT_EQ(reader.error().empty(), c.error.empty()) << reader.error();
        EXPECT_NE(reader.error().find(c.error), std::string::npos);
    }
}
