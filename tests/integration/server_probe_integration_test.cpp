// The server probe against the SQL Server stand-in on loopback: every encryption mode with each
// test certificate and trust source; and against a server that misbehaves on purpose (ports
// that are not SQL Server: tests/unit/server_probe_test.cpp). Nothing leaves the machine.
#include "HostileTdsServer.h"
#include "TdsServer.h"
#include "wire/ServerProbe.h"

#include <QJsonObject>
#include <gtest/gtest.h>
#include <thread>

using namespace dbw;
using namespace dbw::wire;
using dbw::test::TdsServer;
using std::chrono::milliseconds;
using Answer = ServerProbeResult::Answer;

namespace {

constexpr milliseconds kTimeout{10000};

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

// A server that keeps sending, stops halfway or answers in pieces: the probe ends within its
// time-out (with a margin, the bound is no benchmark) and says what it saw.
TEST(ServerProbe, HostileServers) {
    struct Hostile {
        const char* mode;
        Answer answer;
        bool tlsRan;
        const char* said; // words of otherAnswer, tlsError or unfinished, as fits
    };
    const Hostile cases[] = {
        {"endless-packets", Answer::Other, false, "longer than 4096 bytes"},
        {"endless-04", Answer::Other, false, "longer than 4096 bytes"},
        {"endless-handshake", Answer::SqlServer, true, "longer than 262144 bytes"},
        {"garbage-handshake", Answer::SqlServer, true, ""},
        {"split-answer", Answer::SqlServer, false, ""},
        {"partial-answer", Answer::Silent, false,
         "20 of the 200 bytes its packet announces, then nothing more until the time-out"},
    };
    constexpr milliseconds kShort{3000};
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.mode);
        const dbw::test::HostileTdsServer server(c.mode, 15);
        const auto start = std::chrono::steady_clock::now();
        const ServerProbeResult r = probeSqlServer("127.0.0.1", server.port(), {}, kShort);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * kShort);
        EXPECT_EQ(r.reach, ServerProbeResult::Reach::Reached) << r.reachError;
        EXPECT_EQ(r.answer, c.answer) << r.otherAnswer;
        EXPECT_EQ(r.tlsRan, c.tlsRan);
        EXPECT_FALSE(r.tlsDone);
        const std::string said = r.otherAnswer + r.tlsError + r.unfinished;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.tlsRan) {
            EXPECT_FALSE(r.tlsError.empty());
        }
        if (c.answer == Answer::SqlServer) {
            ASSERT_TRUE(r.prelogin);
            EXPECT_EQ(r.prelogin->version(), "15.0.2000");
        }
    }
}
