// TlsClient with OpenSSL memory BIOs. The peer's chain is checked by a verify callback that
// records every problem and lets the handshake go on, so an untrusted server is still seen.
#include "system/TlsClient.h"
#include "system/posix/OpenSsl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <ctime>

namespace dbw {

namespace {

using openssl::api; // every call below comes after TlsClient::create loaded the library

// Carries a TLS client session over plain byte strings and leaves the network to the caller.
// Received bytes go through feed into m_in, OpenSSL works on them, and drain collects from m_out
// what has to be sent. create builds the client with setUp; handshake is then called with each new
// batch of bytes until it leaves InProgress, and encrypt and decrypt work from Done on. Problems
// that onVerify finds gather in m_problems, and facts joins them with what certificateFacts reads.
// Done therefore does not mean trusted: facts has to be asked for that.
std::string lastOpenSslError(const char* fallback) {
    std::string text;
    // Takes the calling thread's errors oldest first until the queue is empty, so none stays
    // behind to be mistaken for the cause of a later failure.
    while (const unsigned long code = api().ERR_get_error()) {
        char buffer[256];
        api().ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text.empty() ? std::string(fallback) : text;
}

std::string nameText(const X509_NAME* name) {
    BIO* bio = api().BIO_new(api().BIO_s_mem());
    // The RFC 2253 form joins the parts with commas, as in CN=host,O=org. Clearing
    // ASN1_STRFLGS_ESC_MSB keeps bytes above 127 as they are instead of as backslash escapes, so
    // accented names stay readable.
    api().X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = api().BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    std::string text(data, static_cast<std::size_t>(length));
    api().BIO_free(bio);
    return text;
}

std::string timeText(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || api().ASN1_TIME_to_tm(time, &tm) != 1) {
        return {};
    }
    char buffer[64];
    // tm counts years from 1900 and months from 0, so 125 and 2 print as 2025-03. ASN1_TIME_to_tm
    // yields GMT, hence the Z.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

bool isIpAddress(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

CertificateFacts certificateFacts(X509* cert) {
    CertificateFacts facts;
    facts.subject = nameText(api().X509_get_subject_name(cert));
    facts.issuer = nameText(api().X509_get_issuer_name(cert));
    facts.notBefore = timeText(api().X509_get0_notBefore(cert));
    facts.notAfter = timeText(api().X509_get0_notAfter(cert));
    auto* names = static_cast<GENERAL_NAMES*>(
        api().X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    // Without this extension names is null; OPENSSL_sk_num then returns -1, the loop does not run,
    // and GENERAL_NAMES_free accepts the null.
    for (int i = 0; i < api().OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(names)); ++i) {
        const auto* name = static_cast<const GENERAL_NAME*>(
            api().OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(names), i));
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            // ASN.1 strings carry their own length and may hold a zero byte, which would cut the
            // name short if it were read as a C string.
            facts.dnsNames.emplace_back(
                reinterpret_cast<const char*>(api().ASN1_STRING_get0_data(dns)),
                static_cast<std::size_t>(api().ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const int length = api().ASN1_STRING_length(ip);
            char buffer[INET6_ADDRSTRLEN] = {};
            // Four bytes are IPv4 and sixteen IPv6: C0 A8 01 0A becomes 192.168.1.10. Other
            // lengths are skipped, as inet_ntop reads a fixed count whatever the entry holds.
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, api().ASN1_STRING_get0_data(ip), buffer,
                          sizeof buffer) != nullptr) {
                facts.ipAddresses.emplace_back(buffer);
            }
        }
    }
    api().GENERAL_NAMES_free(names);
    // Matching names do not prove who signed, so the signature must also verify with the
    // certificate's own key.
    facts.selfSigned = api().X509_check_issued(cert, cert) == X509_V_OK &&
                       api().X509_verify(cert, api().X509_get0_pubkey(cert)) == 1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (api().X509_digest(cert, api().EVP_sha256(), digest, &digestLength) == 1) {
        static const char hex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < digestLength; ++i) {
            facts.sha256 += hex[digest[i] >> 4];
            facts.sha256 += hex[digest[i] & 0xF];
        }
    }
    // The first call only measures. The second moves its pointer past the written bytes, so it
    // gets the separate out. When nothing can be encoded, der stays empty.
    const int derLength = api().i2d_X509(cert, nullptr);
    if (derLength > 0) {
        facts.der.resize(static_cast<std::size_t>(derLength));
        auto* out = reinterpret_cast<unsigned char*>(facts.der.data());
        api().i2d_X509(cert, &out);
    }
    return facts;
}

// Groups OpenSSL's codes by what is wrong. SelfSigned also covers a chain ending in an untrusted
// self-signed root, so it can be reported while certificateFacts finds the server's own
// certificate not self-signed.
TrustProblem problemOf(int verifyError) {
    switch (verifyError) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        return TrustProblem::UnknownIssuer;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return TrustProblem::SelfSigned;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return TrustProblem::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return TrustProblem::NotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return TrustProblem::NameMismatch;
    default:
        return TrustProblem::Other;
    }
}

class OpenSslTlsClient final : public TlsClient {
public:
    OpenSslTlsClient() = default;
    ~OpenSslTlsClient() override {
        api().SSL_free(m_ssl); // frees both BIOs
        api().SSL_CTX_free(m_context);
    }
    // m_ssl stores this object's address for onVerify, and the destructor frees the pointers; a
    // copy would free them twice.
    OpenSslTlsClient(const OpenSslTlsClient&) = delete;
    OpenSslTlsClient& operator=(const OpenSslTlsClient&) = delete;

    bool setUp(const TlsOptions& options, std::string& error) {
        m_context = api().SSL_CTX_new(api().TLS_client_method());
        if (m_context == nullptr) {
            error = lastOpenSslError("cannot create a TLS context");
            return false;
        }
        if (options.maxVersion == TlsOptions::MaxVersion::Tls12) {
            api().SSL_CTX_ctrl(m_context, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr);
        }
        if (options.trust == TlsOptions::Trust::PemFile) {
            if (api().SSL_CTX_load_verify_locations(m_context, options.pemFile.c_str(), nullptr) !=
                1) {
                error = "cannot read the certificates of " + options.pemFile + ": " +
                        lastOpenSslError("no certificate in it");
                return false;
            }
            // The file may hold the server's own certificate rather than its authority's.
            api().X509_VERIFY_PARAM_set_flags(api().SSL_CTX_get0_param(m_context),
                                              X509_V_FLAG_PARTIAL_CHAIN);
        } else if (api().SSL_CTX_set_default_verify_paths(m_context) != 1) {
            error = lastOpenSslError("cannot load the system's certificate authorities");
            return false;
        }
        api().SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, &OpenSslTlsClient::onVerify);
        // SSL_new copies the context's verify settings, so the trust flags and the callback have
        // to be set before it.
        m_ssl = api().SSL_new(m_context);
        if (m_ssl == nullptr) {
            error = lastOpenSslError("cannot create a TLS connection");
            return false;
        }
        // onVerify is a static function and finds its client through this slot, so the slot must
        // be filled before the handshake starts.
        api().SSL_set_ex_data(m_ssl, exIndex(), this);
        if (!options.serverName.empty()) {
            X509_VERIFY_PARAM* param = api().SSL_get0_param(m_ssl);
            // An address is compared with the certificate's IP entries and gets no SNI, which is
            // defined for host names only. A host name is both sent as SNI and checked. An empty
            // server name sets up neither.
            if (isIpAddress(options.serverName)) {
                api().X509_VERIFY_PARAM_set1_ip_asc(param, options.serverName.c_str());
            } else {
                api().SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                               const_cast<char*>(options.serverName.c_str()));
                api().X509_VERIFY_PARAM_set1_host(param, options.serverName.c_str(), 0);
            }
        }
        if (!options.alpn.empty() && options.alpn.size() < 256) {
            // ALPN's wire form puts a length byte before the name: h2 becomes 02 68 32. The length
            // must fit in that byte, so a name of 256 bytes or more is not offered.
            std::string wire(1, static_cast<char>(options.alpn.size()));
            wire += options.alpn;
            api().SSL_set_alpn_protos(m_ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                                      static_cast<unsigned int>(wire.size()));
        }
        m_in = api().BIO_new(api().BIO_s_mem());
        m_out = api().BIO_new(api().BIO_s_mem());
        // From here m_ssl owns both BIOs; m_in and m_out are just borrowed for feed and drain.
        api().SSL_set_bio(m_ssl, m_in, m_out);
        api().SSL_set_connect_state(m_ssl);
        return true;
    }

    // A first call with nothing received yields the ClientHello. Once the state is Done or Failed,
    // received is not taken in, so later bytes have to go to decrypt.
    State handshake(std::string_view received, std::string& toSend) override {
        if (m_state != State::InProgress) {
            return m_state;
        }
        feed(received);
        // SSL_get_error also looks at the thread's error queue, so an old entry would turn a mere
        // wait for input into a failure. encrypt and decrypt clear it for the same reason.
        api().ERR_clear_error();
        const int result = api().SSL_do_handshake(m_ssl);
        if (result == 1) {
            m_state = State::Done;
        } else {
            const int error = api().SSL_get_error(m_ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                m_state = State::Failed;
                m_failure =
                    lastOpenSslError(error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN
                                         ? "the server ended the handshake"
                                         : "the handshake failed");
            }
        }
        // Done after a failure too, so that an alert OpenSSL has written can still be sent to the
        // server.
        drain(toSend);
        return m_state;
    }

    std::string failure() const override { return m_failure; }

    TlsFacts facts() const override {
        TlsFacts facts;
        facts.problems = m_problems;
        facts.problemText = m_problemText;
        if (m_state == State::Done) {
            facts.protocol = api().SSL_get_version(m_ssl);
            facts.cipher = api().SSL_CIPHER_get_name(api().SSL_get_current_cipher(m_ssl));
            const unsigned char* alpn = nullptr;
            unsigned int alpnLength = 0;
            api().SSL_get0_alpn_selected(m_ssl, &alpn, &alpnLength);
            facts.alpn.assign(reinterpret_cast<const char*>(alpn), alpnLength);
        }
        // Borrowed from m_ssl, so it is not freed here. It is asked for in every state, unlike the
        // protocol and cipher, which are settled once the handshake is done.
        if (X509* cert = api().SSL_get0_peer_certificate(m_ssl)) {
            facts.hasCertificate = true;
            facts.certificate = certificateFacts(cert);
        }
        facts.trusted = m_state == State::Done && facts.hasCertificate && m_problems.empty();
        return facts;
    }

    bool encrypt(std::string_view plain, std::string& toSend) override {
        if (m_state != State::Done) {
            return false;
        }
        api().ERR_clear_error();
        // SSL_write is not defined for zero bytes. An empty plain skips it and just collects what
        // m_out already holds, such as a reply OpenSSL wrote during decrypt.
        if (!plain.empty() &&
            api().SSL_write(m_ssl, plain.data(), static_cast<int>(plain.size())) <= 0) {
            m_failure = lastOpenSslError("cannot encrypt");
            return false;
        }
        drain(toSend);
        return true;
    }

    bool decrypt(std::string_view received, std::string& plain) override {
        if (m_state != State::Done) {
            return false;
        }
        feed(received);
        // One batch may hold several records, so this reads until OpenSSL wants more input; a
        // partial record waits for the next call. Text decrypted before a failure stays in plain
        // although the result is false.
        for (;;) {
            char buffer[16384];
            api().ERR_clear_error();
            const int got = api().SSL_read(m_ssl, buffer, sizeof buffer);
            if (got > 0) {
                plain.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            const int error = api().SSL_get_error(m_ssl, got);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                return true;
            }
            m_failure = lastOpenSslError(error == SSL_ERROR_ZERO_RETURN
                                             ? "the server closed the TLS connection"
                                             : "cannot decrypt");
            return false;
        }
    }

private:
    static int exIndex() {
        static const int index = api().CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr,
                                                               nullptr, nullptr, nullptr);
        return index;
    }

    // Records what is wrong with the chain and goes on: the facts are wanted either way.
    static int onVerify(int ok, X509_STORE_CTX* store) {
        if (ok == 0) {
            auto* ssl = static_cast<SSL*>(api().X509_STORE_CTX_get_ex_data(
                store, api().SSL_get_ex_data_X509_STORE_CTX_idx()));
            auto* self = static_cast<OpenSslTlsClient*>(api().SSL_get_ex_data(ssl, exIndex()));
            const int error = api().X509_STORE_CTX_get_error(store);
            const TrustProblem problem = problemOf(error);
            // OpenSSL can report several codes for one cause: a missing local issuer and an
            // unverifiable leaf signature both become UnknownIssuer and are stored once.
            // m_problemText keeps the words of the first code.
            if (std::find(self->m_problems.begin(), self->m_problems.end(), problem) ==
                self->m_problems.end()) {
                if (self->m_problems.empty()) {
                    self->m_problemText = api().X509_verify_cert_error_string(error);
                }
                self->m_problems.push_back(problem);
            }
        }
        // Returning 0 would make OpenSSL abort the handshake at the first problem.
        return 1;
    }

    void feed(std::string_view received) {
        if (!received.empty()) {
            api().BIO_write(m_in, received.data(), static_cast<int>(received.size()));
        }
    }

    void drain(std::string& toSend) {
        char buffer[16384];
        int got = 0;
        while ((got = api().BIO_read(m_out, buffer, sizeof buffer)) > 0) {
            toSend.append(buffer, static_cast<std::size_t>(got));
        }
    }

    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;
    BIO* m_out = nullptr;
    State m_state = State::InProgress;
    std::string m_failure;
    std::vector<TrustProblem> m_problems;
    std::string m_problemText;
};

} // namespace

std::unique_ptr<TlsClient> TlsClient::create(const TlsOptions& options, std::string& error) {
    if (openssl::load(error) == nullptr) {
        return nullptr;
    }
    auto client = std::make_unique<OpenSslTlsClient>();
    // On failure the half-built client is destroyed here; its destructor copes because SSL_free
    // and SSL_CTX_free accept null.
    if (!client->setUp(options, error)) {
        return nullptr;
    }
    return client;
}

} // namespace dbw
