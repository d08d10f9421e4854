// The SQL Server stand-in (tests/tools/tds_server.py) for one test: an instance of its own on a
// free loopback port with the catalogue the test gives (JSON text), and what it received, read
// back from its record as JSON objects (one per event; the record's format is described at the
// top of the script). Windows sign-in works when scripts/test-servers.sh has started the
// Kerberos realm: the instance registers its own service principals for its port. TLS works
// when the test certificates exist (DBWIZARD_TEST_CERTS, written by scripts/test-servers.sh): a
// catalogue's "encryption" and "certificate" choose what the instance does and presents, and
// certificatesDir() holds ca.pem and the certificates for the client side's checks.
//
//     DBWIZARD_REQUIRE_TDS_SERVER();
//     dbw::test::TdsServer server(R"({"logins": [{"name": "u", "password": "p"}]})");
//     ASSERT_TRUE(server.started()) << server.failure();
//     ... connect to server.host() / server.port() ...
//     for (const QJsonObject& login : server.events("login")) ...
//
// Needs Qt Core only (no QApplication) and POSIX (the tests that use it run where the test servers
// do). The process is stopped (SIGTERM) in the destructor.
#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace dbw::test {

// Where a stand-in listens: a loopback address and a port; port 0 is a free one.
struct TdsServerAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

class TdsServer {
public:
    // Why no stand-in can be started here (the environment of scripts/test-servers.sh is
    // missing), or nothing.
    static std::optional<std::string> unavailable() {
        for (const char* name : {"DBWIZARD_TDS_SERVER", "DBWIZARD_TDS_PYTHON"}) {
            const char* value = std::getenv(name);
            if (value == nullptr || *value == '\0') {
                return std::string(name) +
                       " is not set: run the tests with scripts/test.sh, which starts the test "
                       "servers (or load the env file of scripts/test-servers.sh).";
            }
        }
        return std::nullopt;
    }

    // Why Windows sign-in cannot be tested here (no test realm, or no operator signed in).
    static std::optional<std::string> kerberosUnavailable() {
        for (const char* name :
             {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME", "DBWIZARD_KRB5_OPERATOR"}) {
            const char* value = std::getenv(name);
            if (value == nullptr || *value == '\0') {
                return std::string(name) +
                       " is not set: run the tests with scripts/test.sh, which starts the test "
                       "Kerberos realm.";
            }
        }
        return unavailable();
    }

    // How the record writes a password ("password_hex"): its UTF-16LE bytes in hex, as LOGIN7
    // carries them.
    static QString passwordHex(const QString& text) {
        QByteArray bytes;
        for (const QChar c : text) {
            bytes.append(static_cast<char>(c.unicode() & 0xFF));
            bytes.append(static_cast<char>(c.unicode() >> 8));
        }
        return QString::fromLatin1(bytes.toHex());
    }

    // The folder of the test CA and server certificates (DBWIZARD_TEST_CERTS), or an empty path
    // where scripts/test-servers.sh has not made them.
    static std::filesystem::path certificatesDir() {
        const char* value = std::getenv("DBWIZARD_TEST_CERTS");
        return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
    }

    // The operator's principal in the test realm (operator@REALM).
    static QString operatorPrincipal() {
        return QString::fromLocal8Bit(qgetenv("DBWIZARD_KRB5_OPERATOR"));
    }

    // Whether the test realm has this principal (kadmin.local, as the instances register them).
    static bool realmKnows(const std::string& principal) {
        const std::string command = "kadmin.local -q 'getprinc " + principal + "' 2>&1";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                output += buffer;
            }
            ::pclose(pipe);
        }
        return output.find("Principal: " + principal) != std::string::npos;
    }

    // Whether the instance registers its service principals (and accepts Windows sign-in);
    // without, the realm knows no service for its port (unless an earlier instance on that
    // port registered one: principals are never removed).
    enum class Kerberos { On, Off };

    using Address = TdsServerAddress;

    explicit TdsServer(const std::string& catalogueJson, Kerberos kerberos = Kerberos::On,
                       Address address = {})
        : m_kerberos(kerberos), m_address(std::move(address)) {
        if (const auto why = unavailable()) {
            m_failure = *why;
            return;
        }
        writeBytes(m_dir / "catalogue.json", catalogueJson);
        start();
    }

    ~TdsServer() { stop(); }
    TdsServer(const TdsServer&) = delete;
    TdsServer& operator=(const TdsServer&) = delete;

    bool started() const { return m_port != 0; }
    // Why the instance did not start (with its output).
    const std::string& failure() const { return m_failure; }

    QString host() const { return QString::fromStdString(m_address.host); }
    int port() const { return m_port; }

    // Every event recorded so far, in order; with a name, only the events of that name.
    std::vector<QJsonObject> events(const QString& name = {}) const {
        std::vector<QJsonObject> out;
        for (const QByteArray& line :
             QByteArray::fromStdString(readBytes(recordPath())).split('\n')) {
            if (line.trimmed().isEmpty()) {
                continue;
            }
            QJsonParseError error{};
            const QJsonObject event = QJsonDocument::fromJson(line, &error).object();
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            if (name.isEmpty() || event.value(QStringLiteral("event")).toString() == name) {
                out.push_back(event);
            }
        }
        return out;
    }

    std::filesystem::path recordPath() const { return m_dir / "record.jsonl"; }

    // Ends the instance now (the destructor does it otherwise).
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    void start() {
        const std::string python = std::getenv("DBWIZARD_TDS_PYTHON");
        const std::string script = std::getenv("DBWIZARD_TDS_SERVER");
        const std::string catalogue = (m_dir / "catalogue.json").string();
        const std::string record = recordPath().string();
        const std::string portFile = (m_dir / "port").string();
        const std::string keytab = (m_dir / "keytab").string();
        const std::string log = (m_dir / "server.log").string();
        std::vector<std::string> args = {python,
                                         script,
                                         "--catalogue",
                                         catalogue,
                                         "--record",
                                         record,
                                         "--port-file",
                                         portFile,
                                         "--exit-with-parent",
                                         "--host",
                                         m_address.host,
                                         "--port",
                                         std::to_string(m_address.port)};
        if (m_kerberos == Kerberos::On && !kerberosUnavailable()) {
            args.insert(args.end(), {"--keytab", keytab});
        }
        if (const std::filesystem::path certificates = certificatesDir(); !certificates.empty()) {
            args.insert(args.end(), {"--certificates", certificates.string()});
        }
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const int rc = posix_spawn(&m_pid, python.c_str(), &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (rc != 0) {
            m_pid = -1;
            m_failure = "cannot run " + python + ": " + std::strerror(rc);
            return;
        }
        // It writes the port file once it listens (its service principals registered first).
        for (int i = 0; i < 1200; ++i) {
            const std::string text = readBytes(portFile);
            if (!text.empty() && text.back() == '\n') {
                m_port = std::atoi(text.c_str());
                return;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        m_failure = "the SQL Server stand-in did not start: " + readBytes(log);
    }

    Kerberos m_kerberos;
    Address m_address;
    TempDir m_dir;
    std::string m_failure;
    int m_port = 0;
    pid_t m_pid = -1;
};

} // namespace dbw::test

// Fails the test, with the reason, where no stand-in can be started (the test servers of
// scripts/test-servers.sh are not up): a test that cannot run must not pass.
#define DBWIZARD_REQUIRE_TDS_SERVER()                                                              \
    if (const auto why_ = ::dbw::test::TdsServer::unavailable()) {                                 \
        GTEST_FAIL() << *why_;                                                                     \
    }

// Fails the test where Windows sign-in against a stand-in cannot be tested.
#define DBWIZARD_REQUIRE_KERBEROS()                                                                \
    if (const auto why_ = ::dbw::test::TdsServer::kerberosUnavailable()) {                         \
        GTEST_FAIL() << *why_;                                                                     \
    }
