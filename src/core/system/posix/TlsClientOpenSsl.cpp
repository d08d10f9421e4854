// TlsClient with OpenSSL memory BIOs. The peer's chain is checked by a verify callback that
// records every problem and lets the handshake go on, so an untrusted server is still seen.
#include "system/TlsClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace dbw {

namespace {

std::string lastOpenSslError(const char* fallback) {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text.empty() ? std::string(fallback) : text;
}

std::string nameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

std::string timeText(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        return {};
    }
    char buffer[64];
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
    facts.subject = nameText(X509_get_subject_name(cert));
    facts.issuer = nameText(X509_get_issuer_name(cert));
    facts.notBefore = timeText(X509_get0_notBefore(cert));
    facts.notAfter = timeText(X509_get0_notAfter(cert));
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            facts.dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                        static_cast<std::size_t>(ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const int length = ASN1_STRING_length(ip);
            char buffer[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), buffer,
                          sizeof buffer) != nullptr) {
                facts.ipAddresses.emplace_back(buffer);
            }
        }
    }
    GENERAL_NAMES_free(names);
    facts.selfSigned = X509_check_issued(cert, cert) == X509_V_OK &&
                       X509_verify(cert, X509_get0_pubkey(cert)) == 1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &digestLength) == 1) {
        static const char hex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < digestLength; ++i) {
            facts.sha256 += hex[digest[i] >> 4];
            facts.sha256 += hex[digest[i] & 0xF];
        }
    }
    const int derLength = i2d_X509(cert, nullptr);
    if (derLength > 0) {
        facts.der.resize(static_cast<std::size_t>(derLength));
        auto* out = reinterpret_cast<unsigned char*>(facts.der.data());
        i2d_X509(cert, &out);
    }
    return facts;
}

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
        SSL_free(m_ssl); // frees both BIOs
        SSL_CTX_free(m_context);
    }
    OpenSslTlsClient(const OpenSslTlsClient&) = delete;
    OpenSslTlsClient& operator=(const OpenSslTlsClient&) = delete;

    bool setUp(const TlsOptions& options, std::string& error) {
        m_context = SSL_CTX_new(TLS_client_method());
        if (m_context == nullptr) {
            error = lastOpenSslError("cannot create a TLS context");
            return false;
        }
        if (options.maxVersion == TlsOptions::MaxVersion::Tls12) {
            SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
        }
        if (options.trust == TlsOptions::Trust::PemFile) {
            if (SSL_CTX_load_verify_locations(m_context, options.pemFile.c_str(), nullptr) != 1) {
                error = "cannot read the certificates of " + options.pemFile + ": " +
                        lastOpenSslError("no certificate in it");
                return false;
            }
            // The file may hold the server's own certificate rather than its authority's.
            X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(m_context), X509_V_FLAG_PARTIAL_CHAIN);
        } else if (SSL_CTX_set_default_verify_paths(m_context) != 1) {
            error = lastOpenSslError("cannot load the system's certificate authorities");
            return false;
        }
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, &OpenSslTlsClient::onVerify);
        m_ssl = SSL_new(m_context);
        if (m_ssl == nullptr) {
            error = lastOpenSslError("cannot create a TLS connection");
            return false;
        }
        SSL_set_ex_data(m_ssl, exIndex(), this);
        if (!options.serverName.empty()) {
            X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
            if (isIpAddress(options.serverName)) {
                X509_VERIFY_PARAM_set1_ip_asc(param, options.serverName.c_str());
            } else {
                SSL_set_tlsext_host_name(m_ssl, options.serverName.c_str());
                X509_VERIFY_PARAM_set1_host(param, options.serverName.c_str(), 0);
            }
        }
        if (!options.alpn.empty() && options.alpn.size() < 256) {
            std::string wire(1, static_cast<char>(options.alpn.size()));
            wire += options.alpn;
            SSL_set_alpn_protos(m_ssl, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned int>(wire.size()));
        }
        m_in = BIO_new(BIO_s_mem());
        m_out = BIO_new(BIO_s_mem());
        SSL_set_bio(m_ssl, m_in, m_out);
        SSL_set_connect_state(m_ssl);
        return true;
    }

    State handshake(std::string_view received, std::string& toSend) override {
        if (m_state != State::InProgress) {
            return m_state;
        }
        feed(received);
        ERR_clear_error();
        const int result = SSL_do_handshake(m_ssl);
        if (result == 1) {
            m_state = State::Done;
        } else {
            const int error = SSL_get_error(m_ssl, result);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                m_state = State::Failed;
                m_failure =
                    lastOpenSslError(error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN
                                         ? "the server ended the handshake"
                                         : "the handshake failed");
            }
        }
        drain(toSend);
        return m_state;
    }

    std::string failure() const override { return m_failure; }

    TlsFacts facts() const override {
        TlsFacts facts;
        facts.problems = m_problems;
        facts.problemText = m_problemText;
        if (m_state == State::Done) {
            facts.protocol = SSL_get_version(m_ssl);
            facts.cipher = SSL_get_cipher_name(m_ssl);
            const unsigned char* alpn = nullptr;
            unsigned int alpnLength = 0;
            SSL_get0_alpn_selected(m_ssl, &alpn, &alpnLength);
            facts.alpn.assign(reinterpret_cast<const char*>(alpn), alpnLength);
        }
        if (X509* cert = SSL_get0_peer_certificate(m_ssl)) {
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
        ERR_clear_error();
        if (!plain.empty() && SSL_write(m_ssl, plain.data(), static_cast<int>(plain.size())) <= 0) {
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
        for (;;) {
            char buffer[16384];
            ERR_clear_error();
            const int got = SSL_read(m_ssl, buffer, sizeof buffer);
            if (got > 0) {
                plain.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            const int error = SSL_get_error(m_ssl, got);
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
        static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }

    // Records what is wrong with the chain and goes on: the facts are wanted either way.
    static int onVerify(int ok, X509_STORE_CTX* store) {
        if (ok == 0) {
            auto* ssl = static_cast<SSL*>(
                X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
            auto* self = static_cast<OpenSslTlsClient*>(SSL_get_ex_data(ssl, exIndex()));
            const int error = X509_STORE_CTX_get_error(store);
            const TrustProblem problem = problemOf(error);
            if (std::find(self->m_problems.begin(), self->m_problems.end(), problem) ==
                self->m_problems.end()) {
                if (self->m_problems.empty()) {
                    self->m_problemText = X509_verify_cert_error_string(error);
                }
                self->m_problems.push_back(problem);
            }
        }
        return 1;
    }

    void feed(std::string_view received) {
        if (!received.empty()) {
            BIO_write(m_in, received.data(), static_cast<int>(received.size()));
        }
    }

    void drain(std::string& toSend) {
        char buffer[16384];
        int got = 0;
        while ((got = BIO_read(m_out, buffer, sizeof buffer)) > 0) {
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
    auto client = std::make_unique<OpenSslTlsClient>();
    if (!client->setUp(options, error)) {
        return nullptr;
    }
    return client;
}

} // namespace dbw
