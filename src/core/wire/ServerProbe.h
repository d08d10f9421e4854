// The wizard's own look at a SQL Server before it signs in: does the port answer as SQL
// Server, which version, what it says about encryption, whether it wants TDS 8.0 (strict)
// encryption, and the certificate it shows with the verdict on it. It never sends LOGIN7.
#pragma once

#include "system/TlsClient.h"
#include "wire/Prelogin.h"

#include <chrono>
#include <optional>
#include <string>

namespace dbw::wire {

struct ServerProbeOptions {
    // The name the certificate must hold; the host when empty.
    std::string serverName;
    TlsOptions::Trust trust = TlsOptions::Trust::SystemAuthorities;
    std::string pemFile; // with Trust::PemFile: a CA or the server's own certificate
    // Whether a server that does not answer a plain PRELOGIN is tried with TDS 8.0.
    bool tryStrict = true;
};

struct ServerProbeResult {
    enum class Reach {
        Reached,         // a TCP connection was made
        NameNotResolved, // the host name does not resolve
        Refused,         // nothing listens on the port
        NoAnswer,        // no answer to the connection within the time-out
        Failed,          // another network error (in reachError)
    };
    Reach reach = Reach::Failed;
    std::string reachError; // the system's words when not reached

    // After the connection: what answered.
    enum class Answer {
        Silent,    // the port accepted but nothing answered (or it closed without a word)
        SqlServer, // a PRELOGIN answer (plain, or inside TLS for a strict server)
        Other,     // something answered, but not as SQL Server
    };
    Answer answer = Answer::Silent;
    std::string otherAnswer; // with Other: what came back (printable, shortened), and why
    // With Silent: an answer begun as TDS and never finished, in words ("20 of the 200 bytes
    // its packet announces, then nothing more"); empty when nothing came at all.
    std::string unfinished;
    std::optional<PreloginAnswer> prelogin;
    bool strict = false; // the server wants TDS 8.0: TLS first, PRELOGIN inside it

    bool tlsRan = false; // a TLS handshake was attempted
    bool tlsDone = false;
    std::string tlsError;        // why the handshake failed (or TLS is not available here)
    bool tlsUnavailable = false; // this machine has no TLS for the probe: nothing was sent
    TlsFacts tls;

    std::chrono::milliseconds connectTime{0};  // of the first connection
    std::chrono::milliseconds preloginTime{0}; // the PRELOGIN in clear, sent and answered
    // The attempt with TLS first (TDS 8.0) after a PRELOGIN in clear that nothing answered.
    std::chrono::milliseconds strictTime{0};
    std::chrono::milliseconds tlsTime{0};
    std::chrono::milliseconds totalTime{0};
};

// Probes host:port within the timeout, everything included.
ServerProbeResult probeSqlServer(const std::string& host, int port,
                                 const ServerProbeOptions& options,
                                 std::chrono::milliseconds timeout);

} // namespace dbw::wire
