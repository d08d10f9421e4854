// TlsClient with Schannel through SSPI. The server's certificate is not checked by Schannel
// (manual validation): the chain, its dates and the name are checked here afterwards with
// CryptoAPI, so an untrusted server completes the handshake and is still described.
#include "system/TlsClient.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
// Winsock first (it brings windows.h), then CryptoAPI, then SSPI.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>
// clang-format on

namespace dbw {

namespace {

// Not in every SDK's headers.
constexpr unsigned long kAttrApplicationProtocol = 35; // SECPKG_ATTR_APPLICATION_PROTOCOL
struct ApplicationProtocol {                           // SecPkgContext_ApplicationProtocol
    unsigned long status;                              // 1: success
    unsigned long extension;
    unsigned char size;
    unsigned char id[255];
};

std::string systemMessage(long code) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    std::string text = length != 0 ? std::string(buffer, length) : std::string("Error ") + hex;
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return out;
}

std::string nameText(CERT_NAME_BLOB* name) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    const DWORD size = ::CertNameToStrA(X509_ASN_ENCODING, name, type, nullptr, 0);
    std::string text(size, '\0');
    ::CertNameToStrA(X509_ASN_ENCODING, name, type, text.data(), size);
    text.resize(text.empty() ? 0 : text.size() - 1);
    return text;
}

std::string timeText(const FILETIME& time) {
    SYSTEMTIME t{};
    ::FileTimeToSystemTime(&time, &t);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond);
    return buffer;
}

std::string ipText(const CRYPT_DATA_BLOB& blob) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (blob.cbData == 4) {
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", blob.pbData[0], blob.pbData[1],
                      blob.pbData[2], blob.pbData[3]);
    } else if (blob.cbData == 16) {
        ::inet_ntop(AF_INET6, blob.pbData, buffer, sizeof buffer);
    }
    return buffer;
}

CertificateFacts certificateFacts(PCCERT_CONTEXT cert) {
    CertificateFacts facts;
    CERT_INFO* info = cert->pCertInfo;
    facts.subject = nameText(&info->Subject);
    facts.issuer = nameText(&info->Issuer);
    facts.notBefore = timeText(info->NotBefore);
    facts.notAfter = timeText(info->NotAfter);
    if (const CERT_EXTENSION* extension =
            ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension)) {
        CERT_ALT_NAME_INFO* names = nullptr;
        DWORD size = 0;
        if (::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                  extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                                  &size)) {
            for (DWORD i = 0; i < names->cAltEntry; ++i) {
                const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
                if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
                    facts.dnsNames.push_back(narrow(entry.pwszDNSName));
                } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
                    facts.ipAddresses.push_back(ipText(entry.IPAddress));
                }
            }
            ::LocalFree(names);
        }
    }
    facts.selfSigned =
        ::CertCompareCertificateName(X509_ASN_ENCODING, &info->Subject, &info->Issuer) &&
        ::CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, cert->pbCertEncoded,
                                          cert->cbCertEncoded, &info->SubjectPublicKeyInfo);
    BYTE digest[32];
    DWORD digestSize = sizeof digest;
    if (::CryptHashCertificate(0, CALG_SHA_256, 0, cert->pbCertEncoded, cert->cbCertEncoded, digest,
                               &digestSize)) {
        static const char hex[] = "0123456789abcdef";
        for (DWORD i = 0; i < digestSize; ++i) {
            facts.sha256 += hex[digest[i] >> 4];
            facts.sha256 += hex[digest[i] & 0xF];
        }
    }
    facts.der.assign(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    return facts;
}

// The certificates of a PEM file in a memory store; nothing when there is none.
HCERTSTORE readPemFile(const std::string& path, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + path;
        return nullptr;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1 << 20)) {
        text.append(buffer, got);
    }
    std::fclose(file);
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    int count = 0;
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        const std::size_t stop = text.find(end, at);
        if (stop == std::string::npos) {
            break;
        }
        const std::string block = text.substr(at, stop + end.size() - at);
        DWORD size = 0;
        if (::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                   CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            std::string der(size, '\0');
            ::CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                   CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                   &size, nullptr, nullptr);
            if (::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                   reinterpret_cast<const BYTE*>(der.data()), size,
                                                   CERT_STORE_ADD_ALWAYS, nullptr)) {
                ++count;
            }
        }
        at = stop;
    }
    if (count == 0) {
        ::CertCloseStore(store, 0);
        error = "no certificate in " + path;
        return nullptr;
    }
    return store;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A DNS name against a certificate's name: equal ignoring case, or a wildcard standing for the
// whole leftmost label ("*.example.test" holds "db.example.test", not "example.test").
bool dnsMatches(const std::string& pattern, const std::string& name) {
    const std::string p = lower(pattern);
    const std::string n = lower(name);
    if (p.size() > 2 && p.compare(0, 2, "*.") == 0) {
        const std::size_t dot = n.find('.');
        return dot != std::string::npos && dot > 0 && n.substr(dot) == p.substr(1);
    }
    return p == n;
}

// Whether the certificate is for the name: an IP address against its IP names, a host name
// against its DNS names (the subject's CN only when it has none). Done here rather than by
// the SSL chain policy, which does not take IP addresses everywhere.
bool matchesName(const CertificateFacts& cert, const std::string& name) {
    unsigned char wanted[16];
    const bool v4 = ::inet_pton(AF_INET, name.c_str(), wanted) == 1;
    if (v4 || ::inet_pton(AF_INET6, name.c_str(), wanted) == 1) {
        for (const std::string& ip : cert.ipAddresses) {
            unsigned char held[16];
            if (::inet_pton(v4 ? AF_INET : AF_INET6, ip.c_str(), held) == 1 &&
                std::equal(wanted, wanted + (v4 ? 4 : 16), held)) {
                return true;
            }
        }
        return false;
    }
    if (!cert.dnsNames.empty()) {
        return std::any_of(cert.dnsNames.begin(), cert.dnsNames.end(),
                           [&](const std::string& dns) { return dnsMatches(dns, name); });
    }
    const std::size_t cn = cert.subject.find("CN=");
    if (cn == std::string::npos) {
        return false;
    }
    const std::size_t end = cert.subject.find(',', cn);
    return dnsMatches(cert.subject.substr(cn + 3, end == std::string::npos ? end : end - cn - 3),
                      name);
}

void addProblem(TlsFacts& facts, TrustProblem problem, const std::string& text) {
    if (std::find(facts.problems.begin(), facts.problems.end(), problem) == facts.problems.end()) {
        if (facts.problems.empty()) {
            facts.problemText = text;
        }
        facts.problems.push_back(problem);
    }
}

// The chain (issuer), the dates and the name, in that order.
void judge(PCCERT_CONTEXT cert, HCERTSTORE pinned, const std::string& serverName, TlsFacts& facts) {
    HCERTSTORE extra = cert->hCertStore;
    HCERTSTORE collection = nullptr;
    if (pinned != nullptr) {
        collection = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
        ::CertAddStoreToCollection(collection, cert->hCertStore, 0, 0);
        ::CertAddStoreToCollection(collection, pinned, 0, 0);
        extra = collection;
    }
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, cert, nullptr, extra, &chainPara, 0, nullptr, &chain)) {
        addProblem(facts, TrustProblem::Other, systemMessage(static_cast<long>(::GetLastError())));
    } else {
        bool trusted = false;
        if (pinned != nullptr) {
            // Trusted when the certificate or one of its issuers is in the file.
            const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
            for (DWORD i = 0; i < simple->cElement && !trusted; ++i) {
                PCCERT_CONTEXT element = simple->rgpElement[i]->pCertContext;
                PCCERT_CONTEXT found = ::CertFindCertificateInStore(
                    pinned, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, element, nullptr);
                if (found != nullptr) {
                    trusted = true;
                    ::CertFreeCertificateContext(found);
                }
            }
        } else {
            trusted = (chain->TrustStatus.dwErrorStatus &
                       (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0;
        }
        if (!trusted) {
            if (facts.certificate.selfSigned) {
                addProblem(facts, TrustProblem::SelfSigned,
                           "the certificate is self-signed and not trusted");
            } else {
                addProblem(facts, TrustProblem::UnknownIssuer,
                           systemMessage(static_cast<long>(CERT_E_UNTRUSTEDROOT)));
            }
        }
        ::CertFreeCertificateChain(chain);
    }
    if (!serverName.empty() && !matchesName(facts.certificate, serverName)) {
        addProblem(facts, TrustProblem::NameMismatch,
                   "the certificate is not for " + serverName + " (" +
                       systemMessage(static_cast<long>(CERT_E_CN_NO_MATCH)) + ")");
    }
    const LONG time = ::CertVerifyTimeValidity(nullptr, cert->pCertInfo);
    if (time > 0) {
        addProblem(facts, TrustProblem::Expired, systemMessage(static_cast<long>(CERT_E_EXPIRED)));
    } else if (time < 0) {
        addProblem(facts, TrustProblem::NotYetValid, "the certificate is not yet valid");
    }
    if (collection != nullptr) {
        ::CertCloseStore(collection, 0);
    }
}

std::string protocolName(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_3_CLIENT) {
        return "TLSv1.3";
    }
    if (protocol & SP_PROT_TLS1_2_CLIENT) {
        return "TLSv1.2";
    }
    if (protocol & SP_PROT_TLS1_1_CLIENT) {
        return "TLSv1.1";
    }
    if (protocol & SP_PROT_TLS1_0_CLIENT) {
        return "TLSv1";
    }
    return "unknown";
}

class SchannelTlsClient final : public TlsClient {
public:
    SchannelTlsClient() = default;
    ~SchannelTlsClient() override {
        if (m_hasContext) {
            ::DeleteSecurityContext(&m_context);
        }
        if (m_hasCredentials) {
            ::FreeCredentialsHandle(&m_credentials);
        }
        if (m_pinned != nullptr) {
            ::CertCloseStore(m_pinned, 0);
        }
    }
    SchannelTlsClient(const SchannelTlsClient&) = delete;
    SchannelTlsClient& operator=(const SchannelTlsClient&) = delete;

    bool setUp(const TlsOptions& options, std::string& error) {
        m_options = options;
        if (options.trust == TlsOptions::Trust::PemFile) {
            m_pinned = readPemFile(options.pemFile, error);
            if (m_pinned == nullptr) {
                return false;
            }
        }
        SCHANNEL_CRED credentials{};
        credentials.dwVersion = SCHANNEL_CRED_VERSION;
        credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        if (options.maxVersion == TlsOptions::MaxVersion::Tls12) {
            credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        }
        char package[] = UNISP_NAME_A;
        TimeStamp expiry{};
        const SECURITY_STATUS status =
            ::AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                        &credentials, nullptr, nullptr, &m_credentials, &expiry);
        if (status != SEC_E_OK) {
            error = "Schannel: " + systemMessage(status);
            return false;
        }
        m_hasCredentials = true;
        return true;
    }

    State handshake(std::string_view received, std::string& toSend) override {
        if (m_state != State::InProgress) {
            return m_state;
        }
        m_in.append(received);
        for (;;) {
            if (m_hasContext && m_in.empty()) {
                return m_state;
            }
            const SECURITY_STATUS status = step(toSend);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                return m_state;
            }
            if (status == SEC_E_OK) {
                m_state = State::Done;
                collectFacts();
                return m_state;
            }
            if (status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
                m_state = State::Failed;
                m_failure = "Schannel: " + systemMessage(status);
                collectCertificate();
                return m_state;
            }
        }
    }

    std::string failure() const override { return m_failure; }
    TlsFacts facts() const override { return m_facts; }

    bool encrypt(std::string_view plain, std::string& toSend) override {
        if (m_state != State::Done) {
            return false;
        }
        while (!plain.empty()) {
            const std::size_t size = std::min<std::size_t>(plain.size(), m_sizes.cbMaximumMessage);
            std::string message(m_sizes.cbHeader + size + m_sizes.cbTrailer, '\0');
            std::copy_n(plain.data(), size, message.data() + m_sizes.cbHeader);
            SecBuffer buffers[4] = {{m_sizes.cbHeader, SECBUFFER_STREAM_HEADER, message.data()},
                                    {static_cast<unsigned long>(size), SECBUFFER_DATA,
                                     message.data() + m_sizes.cbHeader},
                                    {m_sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                                     message.data() + m_sizes.cbHeader + size},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = ::EncryptMessage(&m_context, 0, &description, 0);
            if (status != SEC_E_OK) {
                m_failure = "Schannel: " + systemMessage(status);
                return false;
            }
            for (int i = 0; i < 3; ++i) {
                toSend.append(static_cast<const char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
            }
            plain.remove_prefix(size);
        }
        return true;
    }

    bool decrypt(std::string_view received, std::string& plain) override {
        if (m_state != State::Done) {
            return false;
        }
        m_in.append(received);
        while (!m_in.empty()) {
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(m_in.size()), SECBUFFER_DATA, m_in.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = ::DecryptMessage(&m_context, &description, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                return true;
            }
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
                m_failure = status == SEC_I_CONTEXT_EXPIRED
                                ? std::string("the server closed the TLS connection")
                                : "Schannel: " + systemMessage(status);
                return false;
            }
            std::string extra;
            for (const SecBuffer& b : buffers) {
                if (b.BufferType == SECBUFFER_DATA) {
                    plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
                } else if (b.BufferType == SECBUFFER_EXTRA) {
                    extra.assign(m_in.data() + m_in.size() - b.cbBuffer, b.cbBuffer);
                }
            }
            m_in = std::move(extra);
            if (status == SEC_I_RENEGOTIATE) {
                // A TLS 1.3 message after the handshake (a session ticket): Schannel takes it
                // through the handshake call, which has nothing to send back here.
                std::string ignored;
                if (step(ignored) != SEC_E_OK) {
                    return true;
                }
            }
        }
        return true;
    }

private:
    // One InitializeSecurityContext call on the bytes received so far.
    SECURITY_STATUS step(std::string& toSend) {
        std::string alpn;
        SecBuffer inBuffers[2] = {
            {static_cast<unsigned long>(m_in.size()), SECBUFFER_TOKEN, m_in.data()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in{SECBUFFER_VERSION, 2, inBuffers};
        if (!m_hasContext && !m_options.alpn.empty() && m_options.alpn.size() < 256) {
            // SEC_APPLICATION_PROTOCOLS with one ALPN list of one protocol.
            const std::size_t listSize = 1 + m_options.alpn.size();
            alpn.assign(offsetof(SEC_APPLICATION_PROTOCOLS, ProtocolLists) +
                            offsetof(SEC_APPLICATION_PROTOCOL_LIST, ProtocolList) + listSize,
                        '\0');
            auto* protocols = reinterpret_cast<SEC_APPLICATION_PROTOCOLS*>(alpn.data());
            protocols->ProtocolListsSize = static_cast<unsigned long>(
                offsetof(SEC_APPLICATION_PROTOCOL_LIST, ProtocolList) + listSize);
            protocols->ProtocolLists[0].ProtoNegoExt = SecApplicationProtocolNegotiationExt_ALPN;
            protocols->ProtocolLists[0].ProtocolListSize = static_cast<unsigned short>(listSize);
            protocols->ProtocolLists[0].ProtocolList[0] =
                static_cast<unsigned char>(m_options.alpn.size());
            std::copy(m_options.alpn.begin(), m_options.alpn.end(),
                      reinterpret_cast<char*>(protocols->ProtocolLists[0].ProtocolList) + 1);
            inBuffers[0] = {static_cast<unsigned long>(alpn.size()),
                            SECBUFFER_APPLICATION_PROTOCOLS, alpn.data()};
            in.cBuffers = 1;
        }
        SecBuffer outBuffers[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc out{SECBUFFER_VERSION, 1, outBuffers};
        const unsigned long flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                    ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                    ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                    ISC_REQ_MANUAL_CRED_VALIDATION;
        std::string target = m_options.serverName;
        unsigned long attributes = 0;
        TimeStamp expiry{};
        const bool first = !m_hasContext;
        const SECURITY_STATUS status = ::InitializeSecurityContextA(
            &m_credentials, first ? nullptr : &m_context, target.empty() ? nullptr : target.data(),
            flags, 0, 0, first && in.cBuffers == 2 ? nullptr : &in, 0, &m_context, &out,
            &attributes, &expiry);
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK ||
                      status == SEC_I_INCOMPLETE_CREDENTIALS)) {
            m_hasContext = true;
        }
        if (outBuffers[0].pvBuffer != nullptr) {
            toSend.append(static_cast<const char*>(outBuffers[0].pvBuffer), outBuffers[0].cbBuffer);
            ::FreeContextBuffer(outBuffers[0].pvBuffer);
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE || first) {
            return status;
        }
        if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0) {
            m_in.erase(0, m_in.size() - inBuffers[1].cbBuffer);
        } else {
            m_in.clear();
        }
        return status;
    }

    void collectCertificate() {
        PCCERT_CONTEXT cert = nullptr;
        if (!m_hasContext ||
            ::QueryContextAttributesA(&m_context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) !=
                SEC_E_OK ||
            cert == nullptr) {
            return;
        }
        m_facts.hasCertificate = true;
        m_facts.certificate = certificateFacts(cert);
        judge(cert, m_pinned, m_options.serverName, m_facts);
        ::CertFreeCertificateContext(cert);
    }

    void collectFacts() {
        collectCertificate();
        m_facts.trusted = m_facts.hasCertificate && m_facts.problems.empty();
        SecPkgContext_ConnectionInfo connection{};
        if (::QueryContextAttributesA(&m_context, SECPKG_ATTR_CONNECTION_INFO, &connection) ==
            SEC_E_OK) {
            m_facts.protocol = protocolName(connection.dwProtocol);
            char cipher[64];
            std::snprintf(cipher, sizeof cipher, "ALG_ID 0x%04X, %lu bits",
                          static_cast<unsigned>(connection.aiCipher),
                          static_cast<unsigned long>(connection.dwCipherStrength));
            m_facts.cipher = cipher;
        }
        SecPkgContext_CipherInfo cipher{};
        cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
        if (::QueryContextAttributesA(&m_context, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK &&
            cipher.szCipherSuite[0] != 0) {
            m_facts.cipher = narrow(cipher.szCipherSuite);
        }
        ApplicationProtocol alpn{};
        if (!m_options.alpn.empty() &&
            ::QueryContextAttributesA(&m_context, kAttrApplicationProtocol, &alpn) == SEC_E_OK &&
            alpn.status == 1) {
            m_facts.alpn.assign(reinterpret_cast<const char*>(alpn.id), alpn.size);
        }
        ::QueryContextAttributesA(&m_context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
    }

    TlsOptions m_options;
    HCERTSTORE m_pinned = nullptr;
    CredHandle m_credentials{};
    CtxtHandle m_context{};
    bool m_hasCredentials = false;
    bool m_hasContext = false;
    State m_state = State::InProgress;
    std::string m_in;
    std::string m_failure;
    TlsFacts m_facts;
    SecPkgContext_StreamSizes m_sizes{};
};

} // namespace

std::unique_ptr<TlsClient> TlsClient::create(const TlsOptions& options, std::string& error) {
    auto client = std::make_unique<SchannelTlsClient>();
    if (!client->setUp(options, error)) {
        return nullptr;
    }
    return client;
}

} // namespace dbw
