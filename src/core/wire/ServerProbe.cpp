#include "wire/ServerProbe.h"

#include "system/TcpStream.h"

#include <memory>

namespace dbw::wire {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kTlsAlertRecord = 0x15;
constexpr std::size_t kShownBytes = 48;
// A message of the TLS handshake inside PRELOGIN packets, and the whole handshake: a server's
// certificate chain is some kilobytes.
constexpr std::size_t kHandshakeMessageLimit = 256 * 1024;
constexpr std::size_t kHandshakeLimit = 1024 * 1024;

milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The first bytes of an answer, for the user: printable ASCII as it is, the rest as \xHH.
std::string shownBytes(std::string_view bytes) {
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (const char c : bytes.substr(0, kShownBytes)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
    }
    if (bytes.size() > kShownBytes) {
        out += "...";
    }
    return out;
}

ServerProbeResult::Reach reachOf(NetError::Kind kind) {
    switch (kind) {
    case NetError::Kind::None:
        return ServerProbeResult::Reach::Reached;
    case NetError::Kind::NameNotResolved:
        return ServerProbeResult::Reach::NameNotResolved;
    case NetError::Kind::Refused:
        return ServerProbeResult::Reach::Refused;
    case NetError::Kind::TimedOut:
        return ServerProbeResult::Reach::NoAnswer;
    default:
        return ServerProbeResult::Reach::Failed;
    }
}

// How the plain PRELOGIN was answered.
struct PlainAnswer {
    enum class Kind { Prelogin, Other, Unfinished, Nothing } kind = Kind::Nothing;
    PreloginAnswer prelogin;
    std::string other; // with Other and Unfinished: what came, in words
};

// Reads the answer to the plain PRELOGIN. A TLS alert, the end of the stream or silence is
// Nothing: a strict server may answer so to bytes that are not TLS; it waits for that until
// `quiet`. The first byte of the stream (not of each read: an answer may come in pieces)
// tells TDS from anything else; an answer begun as TDS is waited for until `deadline`, and one
// that stops before its end is Unfinished.
PlainAnswer readPlainAnswer(TcpStream& stream, PacketReader& reader, Deadline quiet,
                            Deadline deadline) {
    PlainAnswer result;
    bool begun = false;
    for (;;) {
        std::string received;
        const NetError error = stream.receiveSome(received, begun ? deadline : quiet);
        if (!begun && !received.empty()) {
            const auto first = static_cast<std::uint8_t>(received[0]);
            if (first == kTlsAlertRecord) {
                return result;
            }
            if (first != kPacketTabularResult) {
                result.kind = PlainAnswer::Kind::Other;
                result.other = shownBytes(received);
                return result;
            }
            begun = true;
        }
        if (error) {
            if (begun) {
                result.kind = PlainAnswer::Kind::Unfinished;
                result.other =
                    reader.missing() + ", then " +
                    (error.kind == NetError::Kind::Closed ? std::string("the connection was closed")
                     : error.kind == NetError::Kind::TimedOut
                         ? std::string("nothing more until the time-out")
                         : error.text);
            }
            return result;
        }
        reader.push(received);
        if (auto message = reader.next()) {
            const PreloginParse parse = parsePrelogin(message->payload);
            if (parse.answer) {
                result.kind = PlainAnswer::Kind::Prelogin;
                result.prelogin = *parse.answer;
            } else {
                result.kind = PlainAnswer::Kind::Other;
                result.other = "a TDS answer that is no PRELOGIN answer (" + parse.error + ")";
            }
            return result;
        }
        if (!reader.error().empty()) {
            result.kind = PlainAnswer::Kind::Other;
            result.other = "not TDS: " + reader.error();
            return result;
        }
    }
}

TlsOptions tlsOptions(const std::string& host, const ServerProbeOptions& options,
                      std::string alpn) {
    TlsOptions tls;
    tls.serverName = options.serverName.empty() ? host : options.serverName;
    tls.trust = options.trust;
    tls.pemFile = options.pemFile;
    tls.alpn = std::move(alpn);
    return tls;
}

// The TDS 7 handshake: TLS records travel as the payload of PRELOGIN packets both ways. A
// flight of the server's handshake (its certificates) is larger than a PRELOGIN answer, so its
// messages have a limit of their own, and the handshake one in all.
void handshakeInsideTds(TcpStream& stream, TlsClient& tls, Deadline deadline,
                        ServerProbeResult& result) {
    PacketReader reader(kHandshakeMessageLimit);
    std::size_t total = 0;
    std::string received;
    for (;;) {
        std::string toSend;
        const TlsClient::State state = tls.handshake(received, toSend);
        if (!toSend.empty()) {
            if (const NetError error =
                    stream.sendAll(framePackets(kPacketPrelogin, toSend), deadline);
                error && state == TlsClient::State::InProgress) {
                result.tlsError = "sending the handshake: " + error.text;
                return;
            }
        }
        if (state == TlsClient::State::Done) {
            result.tlsDone = true;
            return;
        }
        if (state == TlsClient::State::Failed) {
            result.tlsError = tls.failure();
            return;
        }
        received.clear();
        std::optional<PacketReader::Message> message;
        while (!(message = reader.next())) {
            if (!reader.error().empty()) {
                result.tlsError = "the handshake's packets are not TDS: " + reader.error();
                return;
            }
            std::string bytes;
            if (const NetError error = stream.receiveSome(bytes, deadline)) {
                result.tlsError = "during the handshake: " + error.text;
                return;
            }
            reader.push(bytes);
        }
        if (message->type != kPacketPrelogin) {
            result.tlsError = "the server answered the handshake with a packet of type " +
                              std::to_string(message->type);
            return;
        }
        total += message->payload.size();
        if (total > kHandshakeLimit) {
            result.tlsError = "the server's handshake is longer than " +
                              std::to_string(kHandshakeLimit / 1024) + " KiB";
            return;
        }
        received = std::move(message->payload);
    }
}

// TDS 8.0: TLS (ALPN tds/8.0) from the first byte, then PRELOGIN inside it. True when the
// TLS handshake completed.
bool probeStrict(const std::string& host, int port, const ServerProbeOptions& options,
                 Deadline deadline, ServerProbeResult& result) {
    NetError error;
    const auto stream = TcpStream::connect(host, port, deadline, error);
    if (!stream) {
        return false;
    }
    std::string why;
    const auto tls = TlsClient::create(tlsOptions(host, options, "tds/8.0"), why);
    if (!tls) {
        result.tlsRan = true;
        result.tlsUnavailable = true;
        result.tlsError = why;
        return false;
    }
    const auto tlsStart = Clock::now();
    std::string received;
    std::size_t handshakeBytes = 0;
    TlsClient::State state = TlsClient::State::InProgress;
    for (;;) {
        std::string toSend;
        state = tls->handshake(received, toSend);
        received.clear();
        if (!toSend.empty() && stream->sendAll(toSend, deadline) &&
            state == TlsClient::State::InProgress) {
            return false;
        }
        if (state != TlsClient::State::InProgress) {
            break;
        }
        if (stream->receiveSome(received, deadline)) {
            return false; // not TLS either: the caller keeps what the plain attempt found
        }
        handshakeBytes += received.size();
        if (handshakeBytes > kHandshakeLimit) {
            return false;
        }
    }
    if (state == TlsClient::State::Failed) {
        // Did the server speak TLS at all? Only then is this its answer.
        if (!tls->facts().hasCertificate) {
            return false;
        }
    }
    result.tlsRan = true;
    result.strict = true;
    result.tlsDone = state == TlsClient::State::Done;
    result.tlsError = result.tlsDone ? std::string() : tls->failure();
    result.tls = tls->facts();
    result.tlsTime = since(tlsStart);
    if (!result.tlsDone) {
        return true;
    }
    // PRELOGIN inside TLS, as a strict client sends it.
    const auto preloginStart = Clock::now();
    std::string toSend;
    if (!tls->encrypt(framePackets(kPacketPrelogin, buildPrelogin(Encryption::Off, 0)), toSend) ||
        stream->sendAll(toSend, deadline)) {
        return true;
    }
    PacketReader reader;
    for (;;) {
        std::string bytes;
        if (stream->receiveSome(bytes, deadline)) {
            return true;
        }
        std::string plain;
        if (!tls->decrypt(bytes, plain)) {
            return true;
        }
        reader.push(plain);
        if (auto message = reader.next()) {
            const PreloginParse parse = parsePrelogin(message->payload);
            if (message->type == kPacketTabularResult && parse.answer) {
                result.prelogin = parse.answer;
            }
            result.preloginTime = since(preloginStart);
            return true;
        }
        if (!reader.error().empty()) {
            return true;
        }
    }
}

} // namespace

ServerProbeResult probeSqlServer(const std::string& host, int port,
                                 const ServerProbeOptions& options, milliseconds timeout) {
    ServerProbeResult result;
    const auto start = Clock::now();
    const Deadline deadline = start + timeout;
    NetError error;
    const auto stream = TcpStream::connect(host, port, deadline, error);
    result.connectTime = since(start);
    result.reach = reachOf(error.kind);
    if (!stream) {
        result.reachError = error.text;
        result.totalTime = since(start);
        return result;
    }

    // The plain PRELOGIN. A strict server may keep silent to it; then half of what is left
    // is kept for the TLS attempt, so a silent port costs one time-out in all.
    const auto preloginStart = Clock::now();
    PacketReader reader;
    PlainAnswer plain;
    if (!stream->sendAll(framePackets(kPacketPrelogin, buildPrelogin(Encryption::Off, 0)),
                         deadline)) {
        const Deadline quiet =
            options.tryStrict ? preloginStart + (deadline - preloginStart) / 2 : deadline;
        plain = readPlainAnswer(*stream, reader, quiet, deadline);
    }
    result.preloginTime = since(preloginStart);

    if (plain.kind == PlainAnswer::Kind::Other) {
        result.answer = ServerProbeResult::Answer::Other;
        result.otherAnswer = plain.other;
    } else if (plain.kind == PlainAnswer::Kind::Unfinished) {
        // Begun as TDS: not a strict server, which would wait for TLS.
        result.unfinished = plain.other;
    } else if (plain.kind == PlainAnswer::Kind::Prelogin) {
        result.answer = ServerProbeResult::Answer::SqlServer;
        result.prelogin = plain.prelogin;
        const auto encryption =
            plain.prelogin.encryption.value_or(static_cast<std::uint8_t>(Encryption::NotSupported));
        if (encryption == static_cast<std::uint8_t>(Encryption::Off) ||
            encryption == static_cast<std::uint8_t>(Encryption::On) ||
            encryption == static_cast<std::uint8_t>(Encryption::Required)) {
            result.tlsRan = true;
            const auto tlsStart = Clock::now();
            std::string why;
            if (const auto tls = TlsClient::create(tlsOptions(host, options, {}), why)) {
                handshakeInsideTds(*stream, *tls, deadline, result);
                result.tls = tls->facts();
            } else {
                result.tlsUnavailable = true;
                result.tlsError = why;
            }
            result.tlsTime = since(tlsStart);
        }
    } else if (options.tryStrict) {
        const auto strictStart = Clock::now();
        if (probeStrict(host, port, options, deadline, result)) {
            result.answer = result.prelogin ? ServerProbeResult::Answer::SqlServer
                                            : ServerProbeResult::Answer::Other;
            if (!result.prelogin) {
                result.otherAnswer = "TLS for TDS 8.0, but no PRELOGIN answer inside it";
            }
        } else {
            result.strictTime = since(strictStart);
        }
    }
    result.totalTime = since(start);
    return result;
}

} // namespace dbw::wire
