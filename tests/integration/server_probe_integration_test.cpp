// The server probe against the SQL Server stand-in on loopback: every encryption mode with each
// test certificate and trust source, and the ports that are not SQL Server (closed, silent,
// speaking something else). Nothing leaves the machine.
#include "TdsServer.h"
#include "wire/ServerProbe.h"

#include <QJsonObject>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace dbw;
using namespace dbw::wire;
using dbw::test::TdsServer;
using std::chrono::milliseconds;
using Answer = ServerProbeResult::Answer;

namespace {

constexpr milliseconds kTimeout{10000};

// A loopback listener of the test's own: silent (the system accepts, nobody reads), or one
// that answers the first connection with the given bytes and closes it.
class Listener {
public:
    explicit Listener(std::string answer = {}) : m_answer(std::move(answer)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        if (!m_answer.empty()) {
            m_thread = std::thread([this] { answerOne(); });
        }
    }
    ~Listener() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        closeListening();
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return m_port; }
    void closeListening() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    void answerOne() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                (void)::send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
                ::close(client);
                return;
            }
        }
    }

    std::string m_answer;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The stand-in writes its record as it goes: once it has recorded the end of every
// connection, the record is complete.
void waitForDisconnects(const TdsServer& server) {
    for (int i = 0; i < 200; ++i) {
        if (server.events("disconnect").size() >= server.events("connect").size()) {
            return;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
}

enum class TrustSource { System, TestCa, Pinned };

struct Case {
    const char* name;
    const char* encryption;  // the stand-in's mode
    const char* certificate; // the certificate it presents
    TrustSource trust;
    const char* serverName; // expected name; empty: the host (127.0.0.1)
    // Expected:
    int answer; // the PRELOGIN answer's encryption byte
    bool strict;
    bool tls;              // a handshake completed
    const char* subjectCn; // a part of the subject
    bool selfSigned;
    const char* dnsName;  // the certificate's DNS name, or ""
    TrustProblem problem; // None: trusted
};

const Case kCases[] = {
    {"no encryption", "not_supported", "fallback", TrustSource::TestCa, "", 2, false, false, "",
     false, "", TrustProblem::None},
    {"off, CA-issued, trusted by IP", "off", "localhost", TrustSource::TestCa, "", 0, false, true,
     "CN=localhost", false, "localhost", TrustProblem::None},
    {"on, CA-issued, trusted by name", "on", "localhost", TrustSource::TestCa, "localhost", 1,
     false, true, "CN=localhost", false, "localhost", TrustProblem::None},
    {"on, CA-issued, system CAs do not know it", "on", "localhost", TrustSource::System, "", 1,
     false, true, "CN=localhost", false, "localhost", TrustProblem::UnknownIssuer},
    {"required, fallback certificate", "required", "fallback", TrustSource::TestCa, "", 3, false,
     true, "CN=SSL_Self_Signed_Fallback", true, "", TrustProblem::SelfSigned},
    {"required, other name", "required", "other-name", TrustSource::TestCa, "", 3, false, true,
     "sql.other.test", false, "sql.other.test", TrustProblem::NameMismatch},
    {"on, expired", "on", "expired", TrustSource::TestCa, "", 1, false, true, "CN=localhost", false,
     "localhost", TrustProblem::Expired},
    {"on, self-signed and pinned", "on", "localhost-self", TrustSource::Pinned, "", 1, false, true,
     "CN=localhost", true, "localhost", TrustProblem::None},
    {"strict, CA-issued", "strict", "localhost", TrustSource::TestCa, "", 2, true, true,
     "CN=localhost", false, "localhost", TrustProblem::None},
    {"strict, fallback certificate", "strict", "fallback", TrustSource::TestCa, "", 2, true, true,
     "CN=SSL_Self_Signed_Fallback", true, "", TrustProblem::SelfSigned},
};

} // namespace

TEST(ServerProbe, StandInModesAndCertificates) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const std::filesystem::path certificates = TdsServer::certificatesDir();
    ASSERT_FALSE(certificates.empty()) << "DBWIZARD_TEST_CERTS is not set";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TdsServer server(std::string(R"({"encryption": ")") + c.encryption +
                         R"(", "certificate": ")" + c.certificate + R"("})");
        ASSERT_TRUE(server.started()) << server.failure();
        ServerProbeOptions options;
        options.serverName = c.serverName;
        if (c.trust != TrustSource::System) {
            options.trust = TlsOptions::Trust::PemFile;
            options.pemFile = (certificates / (c.trust == TrustSource::TestCa
                                                   ? std::string("ca.pem")
                                                   : std::string(c.certificate) + ".pem"))
                                  .string();
        }
        const ServerProbeResult r =
            probeSqlServer(server.host().toStdString(), server.port(), options, kTimeout);

        EXPECT_EQ(r.reach, ServerProbeResult::Reach::Reached) << r.reachError;
        EXPECT_EQ(r.answer, Answer::SqlServer) << r.otherAnswer;
        ASSERT_TRUE(r.prelogin);
        EXPECT_EQ(r.prelogin->encryption, c.answer);
        EXPECT_EQ(r.strict, c.strict);
        EXPECT_EQ(r.tlsDone, c.tls) << r.tlsError;
        if (c.tls) {
            const CertificateFacts& cert = r.tls.certificate;
            EXPECT_EQ(r.tls.alpn, c.strict ? "tds/8.0" : "");
            EXPECT_NE(cert.subject.find(c.subjectCn), std::string::npos) << cert.subject;
            EXPECT_EQ(cert.selfSigned, c.selfSigned);
            EXPECT_EQ(cert.dnsNames, *c.dnsName ? std::vector<std::string>{c.dnsName}
                                                : std::vector<std::string>{});
            EXPECT_EQ(cert.sha256.size(), 64u);
            EXPECT_FALSE(cert.der.empty());
            EXPECT_LT(cert.notBefore, cert.notAfter);
            EXPECT_EQ(r.tls.trusted, c.problem == TrustProblem::None) << r.tls.problemText;
            EXPECT_EQ(r.tls.problem(), c.problem)
                << trustProblemName(r.tls.problem()) << ": " << r.tls.problemText;
            // The stand-in saw the handshake complete, and with the protocol the probe reports.
            waitForDisconnects(server);
            const auto tls = server.events("tls");
            ASSERT_EQ(tls.size(), 1u);
            EXPECT_EQ(tls[0].value("protocol").toString().toStdString(), r.tls.protocol);
        }
        // Never a sign-in.
        waitForDisconnects(server);
        EXPECT_TRUE(server.events("login").empty());
    }
}

TEST(ServerProbe, PortsThatAreNotSqlServer) {
    {
        SCOPED_TRACE("closed port");
        Listener closed;
        const int port = closed.port();
        closed.closeListening();
        const auto r = probeSqlServer("127.0.0.1", port, {}, kTimeout);
        EXPECT_EQ(r.reach, ServerProbeResult::Reach::Refused);
        EXPECT_FALSE(r.reachError.empty());
        EXPECT_LT(r.totalTime, kTimeout);
    }
    {
        SCOPED_TRACE("speaks something else");
        Listener http("HTTP/1.1 400 Bad Request\r\n\r\n");
        const auto r = probeSqlServer("localhost", http.port(), {}, kTimeout);
        EXPECT_EQ(r.reach, ServerProbeResult::Reach::Reached);
        EXPECT_EQ(r.answer, Answer::Other);
        EXPECT_NE(r.otherAnswer.find("HTTP/1.1 400"), std::string::npos) << r.otherAnswer;
        EXPECT_FALSE(r.prelogin);
        EXPECT_FALSE(r.tlsRan);
    }
    {
        SCOPED_TRACE("silent: one time-out in all, the strict attempt included");
        Listener silent;
        const milliseconds timeout{1500};
        const auto r = probeSqlServer("127.0.0.1", silent.port(), {}, timeout);
        EXPECT_EQ(r.reach, ServerProbeResult::Reach::Reached);
        EXPECT_EQ(r.answer, Answer::Silent);
        EXPECT_FALSE(r.prelogin);
        EXPECT_FALSE(r.strict);
        EXPECT_LT(r.totalTime, 2 * timeout);
    }
}
