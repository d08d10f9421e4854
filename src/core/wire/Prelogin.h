// The first exchange of TDS: the PRELOGIN message (what client and server say about version
// and encryption) and the packet framing around it, as pure functions on bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbw::wire {

// TDS packet types the probe sends or reads.
inline constexpr std::uint8_t kPacketTabularResult = 0x04; // the server's answers
inline constexpr std::uint8_t kPacketPrelogin = 0x12;      // PRELOGIN, and TLS during TDS 7
inline constexpr std::uint8_t kStatusEndOfMessage = 0x01;
inline constexpr std::size_t kPacketHeaderSize = 8;

// The ENCRYPTION byte of PRELOGIN.
enum class Encryption : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };
const char* encryptionName(std::uint8_t value); // "off", "on", "not supported", "required"

// The client's PRELOGIN message (payload only): VERSION (the client's, 0.0.0.0), ENCRYPTION,
// INSTOPT (the default instance, ""), THREADID, MARS (off), terminator.
std::string buildPrelogin(Encryption encryption, std::uint32_t threadId);

// The message as TDS packets of the type, each at most packetSize bytes with its header, the
// last one marked end of message; packet numbers start at 1.
std::string framePackets(std::uint8_t type, std::string_view payload,
                         std::size_t packetSize = 4096);

struct PreloginAnswer {
    std::uint8_t versionMajor = 0;
    std::uint8_t versionMinor = 0;
    std::uint16_t versionBuild = 0;
    std::uint16_t versionSubBuild = 0;
    std::optional<std::uint8_t> encryption; // absent when the answer has no ENCRYPTION
    std::optional<std::uint8_t> mars;
    std::optional<std::uint32_t> threadId;
    std::string instance; // INSTOPT up to its terminating zero
    bool fedAuthRequired = false;
    std::string version() const; // "15.0.2000"
};

// A PRELOGIN message read, or why it is not one.
struct PreloginParse {
    std::optional<PreloginAnswer> answer;
    std::string error;
};
PreloginParse parsePrelogin(std::string_view payload);

// Collects TDS packets from a byte stream: push what arrives, take messages when complete.
// Each byte is looked at once (a packet's payload is moved to its message as the packet is
// complete), and a message may not grow past its limit (its packets' bytes, headers included,
// so that empty packets count too): a server that keeps sending packets without the end of
// the message is an error, not a growing buffer.
class PacketReader {
public:
    // What a PRELOGIN answer may hold: a real one is under a hundred bytes.
    static constexpr std::size_t kPreloginLimit = 4096;

    explicit PacketReader(std::size_t messageLimit = kPreloginLimit) : m_limit(messageLimit) {}
    struct Message {
        std::uint8_t type = 0;
        std::string payload; // the payloads of its packets, joined
    };
    // Bytes after an error are not kept.
    void push(std::string_view bytes) {
        if (m_error.empty()) {
            m_buffer.append(bytes);
        }
    }
    // The next complete message (its packets up to end of message), or nothing while one is
    // incomplete. After a malformed header (length under 8, or packets of different types in
    // one message) or a message longer than the limit it gives nothing more and error() says
    // why.
    std::optional<Message> next();
    const std::string& error() const { return m_error; }
    // The bytes received and not yet taken as a message: the packets of the message begun and
    // the packet in progress.
    std::size_t pendingSize() const { return m_message.payload.size() + m_buffer.size(); }
    // What the message in progress lacks, in words ("20 of the 200 bytes its packet
    // announces"); empty when nothing of one has come.
    std::string missing() const;

private:
    std::size_t m_limit;
    std::string m_buffer;           // from the first byte of the packet in progress
    Message m_message;              // the complete packets of the message in progress
    std::size_t m_packets = 0;      // in m_message
    std::size_t m_messageBytes = 0; // of those packets, headers included
    std::string m_error;
};

} // namespace dbw::wire
