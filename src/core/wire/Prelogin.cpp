#include "wire/Prelogin.h"

#include <utility>

namespace dbw::wire {

namespace {

enum Token : std::uint8_t {
    kVersion = 0x00,
    kEncryption = 0x01,
    kInstOpt = 0x02,
    kThreadId = 0x03,
    kMars = 0x04,
    kFedAuthRequired = 0x06,
    kTerminator = 0xFF,
};

std::uint8_t byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

std::uint16_t bigEndian16(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint16_t>(byteAt(bytes, i) << 8 | byteAt(bytes, i + 1));
}

void appendBigEndian16(std::string& out, std::size_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

} // namespace

const char* encryptionName(std::uint8_t value) {
    switch (value) {
    case 0:
        return "off";
    case 1:
        return "on";
    case 2:
        return "not supported";
    case 3:
        return "required";
    default:
        return "unknown";
    }
}

std::string buildPrelogin(Encryption encryption, std::uint32_t threadId) {
    const std::string threadBytes = {static_cast<char>(threadId >> 24),
                                     static_cast<char>(threadId >> 16),
                                     static_cast<char>(threadId >> 8), static_cast<char>(threadId)};
    const std::pair<Token, std::string> options[] = {
        {kVersion, std::string(6, '\0')},
        {kEncryption, std::string(1, static_cast<char>(encryption))},
        {kInstOpt, std::string(1, '\0')},
        {kThreadId, threadBytes},
        {kMars, std::string(1, '\0')},
    };
    std::string head;
    std::string data;
    const std::size_t dataStart = std::size(options) * 5 + 1;
    for (const auto& [token, value] : options) {
        head += static_cast<char>(token);
        appendBigEndian16(head, dataStart + data.size());
        appendBigEndian16(head, value.size());
        data += value;
    }
    head += static_cast<char>(kTerminator);
    return head + data;
}

std::string framePackets(std::uint8_t type, std::string_view payload, std::size_t packetSize) {
    const std::size_t chunkSize = packetSize - kPacketHeaderSize;
    std::string out;
    std::uint8_t number = 1;
    do {
        const std::string_view chunk = payload.substr(0, chunkSize);
        payload.remove_prefix(chunk.size());
        out += static_cast<char>(type);
        out += static_cast<char>(payload.empty() ? kStatusEndOfMessage : 0);
        appendBigEndian16(out, chunk.size() + kPacketHeaderSize);
        out.append(2, '\0'); // SPID
        out += static_cast<char>(number++);
        out += '\0'; // window
        out += chunk;
    } while (!payload.empty());
    return out;
}

std::string PreloginAnswer::version() const {
    return std::to_string(versionMajor) + "." + std::to_string(versionMinor) + "." +
           std::to_string(versionBuild);
}

PreloginParse parsePrelogin(std::string_view payload) {
    PreloginParse result;
    PreloginAnswer answer;
    bool hasVersion = false;
    std::size_t i = 0;
    for (;; i += 5) {
        if (i >= payload.size()) {
            result.error = "the option list has no terminator";
            return result;
        }
        const std::uint8_t token = byteAt(payload, i);
        if (token == kTerminator) {
            break;
        }
        if (i + 5 > payload.size()) {
            result.error = "an option entry is cut short";
            return result;
        }
        const std::size_t offset = bigEndian16(payload, i + 1);
        const std::size_t length = bigEndian16(payload, i + 3);
        if (offset + length > payload.size()) {
            result.error = "option " + std::to_string(token) + " points past the end";
            return result;
        }
        const std::string_view value = payload.substr(offset, length);
        switch (token) {
        case kVersion:
            if (length < 6) {
                result.error = "the VERSION option is shorter than 6 bytes";
                return result;
            }
            answer.versionMajor = byteAt(value, 0);
            answer.versionMinor = byteAt(value, 1);
            answer.versionBuild = bigEndian16(value, 2);
            answer.versionSubBuild = bigEndian16(value, 4);
            hasVersion = true;
            break;
        case kEncryption:
            if (length < 1) {
                result.error = "the ENCRYPTION option is empty";
                return result;
            }
            answer.encryption = byteAt(value, 0);
            break;
        case kInstOpt:
            answer.instance = std::string(value.substr(0, value.find('\0')));
            break;
        case kThreadId:
            if (length >= 4) {
                answer.threadId =
                    static_cast<std::uint32_t>(bigEndian16(value, 0)) << 16 | bigEndian16(value, 2);
            }
            break;
        case kMars:
            if (length >= 1) {
                answer.mars = byteAt(value, 0);
            }
            break;
        case kFedAuthRequired:
            answer.fedAuthRequired = length >= 1 && byteAt(value, 0) != 0;
            break;
        default:
            break; // options this probe does not need
        }
    }
    if (!hasVersion) {
        result.error = "the answer has no VERSION option";
        return result;
    }
    result.answer = answer;
    return result;
}

std::optional<PacketReader::Message> PacketReader::next() {
    std::size_t at = 0;
    while (m_error.empty() && m_buffer.size() - at >= kPacketHeaderSize) {
        const std::uint8_t type = byteAt(m_buffer, at);
        const std::uint8_t status = byteAt(m_buffer, at + 1);
        const std::size_t length = bigEndian16(m_buffer, at + 2);
        if (length < kPacketHeaderSize) {
            m_error = "a packet header gives a length under 8";
        } else if (m_packets != 0 && type != m_message.type) {
            m_error = "a message mixes packet types";
        } else if (m_messageBytes + length > m_limit) {
            m_error = "the message is longer than " + std::to_string(m_limit) + " bytes (after " +
                      std::to_string(m_packets) + " packets without the end of the message)";
        }
        if (!m_error.empty() || m_buffer.size() - at < length) {
            break;
        }
        m_message.type = type;
        m_message.payload.append(m_buffer, at + kPacketHeaderSize, length - kPacketHeaderSize);
        ++m_packets;
        m_messageBytes += length;
        at += length;
        if ((status & kStatusEndOfMessage) != 0) {
            m_buffer.erase(0, at);
            m_packets = 0;
            m_messageBytes = 0;
            return std::exchange(m_message, Message{});
        }
    }
    if (!m_error.empty()) {
        m_buffer.clear();
        m_message = {};
        return std::nullopt;
    }
    // What is left is less than one packet.
    m_buffer.erase(0, at);
    return std::nullopt;
}

std::string PacketReader::missing() const {
    std::string said;
    if (m_packets != 0) {
        said = std::to_string(m_packets) + " packets without the end of the message";
    }
    if (!m_buffer.empty()) {
        said += said.empty() ? "" : ", then ";
        if (m_buffer.size() < kPacketHeaderSize) {
            said += std::to_string(m_buffer.size()) + " of the 8 bytes of a packet header";
        } else {
            said += std::to_string(m_buffer.size()) + " of the " +
                    std::to_string(bigEndian16(m_buffer, 2)) + " bytes its packet announces";
        }
    }
    return said;
}

} // namespace dbw::wire
