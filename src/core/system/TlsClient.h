// A TLS client over memory buffers: the caller carries the bytes (inside TDS packets, or on
// the stream as they are), and learns what the server showed: protocol, cipher, ALPN, its
// certificate and whether that certificate is trusted for the expected name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbw {

struct TlsOptions {
    // The name the certificate must hold (also sent as SNI unless it is an IP address).
    std::string serverName;
    // The ALPN protocol offered (e.g. "tds/8.0"); none when empty.
    std::string alpn;
    // What the certificate is checked against: the system's authorities, or a PEM file
    // holding a certificate authority or the server's own certificate (pinned).
    enum class Trust { SystemAuthorities, PemFile };
    Trust trust = Trust::SystemAuthorities;
    std::string pemFile;
    // The newest protocol offered.
    enum class MaxVersion { Any, Tls12 };
    MaxVersion maxVersion = MaxVersion::Any;
};

struct CertificateFacts {
    std::string subject; // "CN=localhost,O=..." (RFC 2253 order)
    std::string issuer;
    std::vector<std::string> dnsNames;    // subject alternative names of type DNS
    std::vector<std::string> ipAddresses; // ... and of type IP ("127.0.0.1", "::1")
    std::string notBefore;                // ISO 8601 UTC, "2026-01-31T12:00:00Z"
    std::string notAfter;
    bool selfSigned = false;
    std::string sha256; // fingerprint of the DER bytes, lower-case hex
    std::string der;
};

// Why a certificate is not trusted, first reason first.
enum class TrustProblem {
    None,
    UnknownIssuer, // issued by an authority the trust source does not hold
    SelfSigned,    // its own issuer, and not the pinned one
    Expired,
    NotYetValid,
    NameMismatch, // valid, but not for the expected name
    Other,
};

struct TlsFacts {
    std::string protocol; // "TLSv1.3"
    std::string cipher;
    std::string alpn; // the protocol the server chose; empty when none
    bool hasCertificate = false;
    CertificateFacts certificate;
    bool trusted = false;
    std::vector<TrustProblem> problems; // every distinct problem found; empty when trusted
    std::string problemText;            // the TLS library's own words for the first one
    TrustProblem problem() const { return problems.empty() ? TrustProblem::None : problems[0]; }
};

const char* trustProblemName(TrustProblem problem);

class TlsClient {
public:
    // A client for one connection; nothing, with the reason, where TLS is not available here
    // or the trust source cannot be read.
    static std::unique_ptr<TlsClient> create(const TlsOptions& options, std::string& error);
    virtual ~TlsClient() = default;

    enum class State { InProgress, Done, Failed };
    // Takes the bytes received from the server (none to start) and appends the bytes to send
    // to `toSend` (send them even when the state is Failed: they may carry an alert). An
    // untrusted certificate does not stop the handshake; facts() tells.
    virtual State handshake(std::string_view received, std::string& toSend) = 0;
    // Why the handshake failed (after Failed).
    virtual std::string failure() const = 0;
    // What the handshake showed so far (complete once it is Done).
    virtual TlsFacts facts() const = 0;

    // After the handshake: the records carrying `plain`, appended to `toSend`.
    virtual bool encrypt(std::string_view plain, std::string& toSend) = 0;
    // After the handshake: takes received records and appends the data they carry to `plain`
    // (nothing while a record is incomplete). False on a failure or an alert (see failure()).
    virtual bool decrypt(std::string_view received, std::string& plain) = 0;
};

} // namespace dbw
