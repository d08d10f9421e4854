// dbwizard --diagnose against loopback stand-ins: one table of failing and working
// connections, each with the verdicts of every step, the failing step's cause and the command
// it offers.
#include "DroppedListener.h"
#include "FakeSqlBrowser.h"
#include "FakedClock.h"
#include "HostileTdsServer.h"
#include "ProgramRun.h"
#include "TdsServer.h"

#include <QJsonArray>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>

namespace {

using dbw::test::dbwizard;

// A TCP listener on loopback that answers every connection as told: with `greeting` at once
// (another protocol), or by reading what comes and closing (a server that hangs up after
// PRELOGIN).
class ScriptedListener {
public:
    // The listener is ready before the constructor returns: the kernel queues connections from
    // listen() on, even if the thread has not yet run. A caller can therefore take port() and
    // connect at once.
    explicit ScriptedListener(std::string greeting) : m_greeting(std::move(greeting)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // One variable serves two calls: bind() reads it as the length of the address, and
        // getsockname() overwrites it with the length it wrote, so it can't be const.
        socklen_t size = sizeof a;
        // The port in the zeroed address is 0, which makes the system pick a free one;
        // getsockname() then tells which. The calls stop at the first that fails, and port() then
        // stays 0.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), size) == 0 && ::listen(m_fd, 16) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
            m_port = ntohs(a.sin_port);
        }
        // Started last, because serve() uses the descriptor and the greeting without a lock;
        // neither changes while the thread runs.
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the loop, join() waits until serve() has returned, and only
    // then is the descriptor closed. Closed earlier, its number could be reused while the thread
    // still polls it. The wait is about 50 ms when idle, and up to 2 s while a connected client
    // sends nothing.
    ~ScriptedListener() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    // Serves one connection at a time; others wait in the backlog of 16 until the current one is
    // closed.
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The wait is bounded so that m_stop is looked at again at least every 50 ms; a plain
            // accept() would block and the destructor's join() would never return. A time-out (0)
            // and an error (-1) both lead back to the flag.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) {
                continue;
            }
            // A greeting goes out without reading what the client sent. MSG_NOSIGNAL matters
            // because a client that has already gone would otherwise end the whole test program
            // with SIGPIPE.
            if (!m_greeting.empty()) {
                (void)::send(c, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
            } else {
                // Waits up to 2 s for the client's first bytes and reads them once, at most 512,
                // before closing. Closing with unread bytes would make TCP reset the connection,
                // which the client sees as an error instead of a plain end of stream.
                pollfd in{c, POLLIN, 0};
                char buffer[512];
                if (::poll(&in, 1, 2000) > 0) {
                    (void)::recv(c, buffer, sizeof buffer, 0);
                }
            }
            ::close(c);
        }
    }
    std::string m_greeting;
    int m_fd = -1;
    int m_port = 0;
    // Atomic because the destructor sets it on the test's thread while serve() reads it on its
    // own.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A UDP socket on loopback that never answers: a SQL Server Browser that is not running.
class SilentBrowser {
public:
    // Port 0 lets the system choose a free port. The socket stays bound but is never read, so
    // requests vanish without an answer; with no socket there, loopback would report the port as
    // unreachable at once, which is a different failure from silence.
    SilentBrowser() : m_socket(dbw::UdpSocket::open()) { m_socket->bind({dbw::kIpv4Loopback, 0}); }
    std::string target() const {
        return "127.0.0.1:" + std::to_string(m_socket->localEndpoint()->port);
    }

private:
    std::unique_ptr<dbw::UdpSocket> m_socket;
};

// An unset variable gives an empty string, the same as one set to nothing.
QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// Builds the JSON a TdsServer is started with. Both arguments are pasted in unescaped, so they
// must not contain quotes or backslashes: catalogue("required", "expired") ends in "encryption":
// "required", "certificate": "expired"}. The rows depend on these logins: "wizard" is denied
// "model", "off" is disabled, "clerk" owns nothing and "owner" owns "erp".
std::string catalogue(const std::string& encryption, const std::string& certificate) {
    return R"({"logins": [{"name": "wizard", "password": "pw", "denied": ["model"]},
                          {"name": "off", "password": "pw", "disabled": true},
                          {"name": "clerk", "password": "pw", "db_owner": []},
                          {"name": "owner", "password": "pw", "db_owner": ["erp"]}],
               "databases": [{"name": "master"}, {"name": "model"}, {"name": "erp"}],
               "encryption": ")" +
           encryption + R"(", "certificate": ")" + certificate + "\"}";
}

// One row of the table. Rows are initialised by position, so a new field belongs at the end with a
// default; put in the middle, it would shift the values of the rows already there.
struct Scenario {
    const char* name;
    // The servers the scenario needs, and its arguments (PORT: the listener's or stand-in's).
    enum Target {
        // Starts nothing and leaves the port empty, so a row with this target must not use PORT in
        // its arguments.
        None,
        Closed,
        Silent,
        Other,
        HangUp,
        Tds,
        TdsWithoutPrincipal, // a stand-in for which the realm has no service principal
        // A server that already runs, its port taken from the environment, as for MySql and
        // Postgres below; the test neither starts nor stops it.
        SharedTds,
        MySql,
        Postgres,
        Hostile, // tests/tools/hostile_tds_server, its mode in `encryption`
    } target;
    const char* encryption; // of the stand-in; with "" the default (Hostile: the mode)
    const char* certificate;
    // PORT is replaced wherever it occurs within an argument, while USER and CA count only as a
    // whole argument.
    QStringList arguments;
    // PASSWORD stands for the test servers' own password from the environment; an empty one means
    // that none is handed to the program.
    QString password;
    // One letter for each step, in this order. "PSPPSFNN" reads: name passed, instance skipped,
    // tcp and greeting passed, tls skipped, sign-in failed, database and rights not reached.
    const char* verdicts; // name instance tcp greeting tls sign-in database rights: P F N S
    // Compared as a part of the text, so "" fits whatever the cause is, also the absent one of a
    // row where nothing fails.
    const char* cause;    // words of the failing step's cause
    const char* command;  // words of its command ("" when none)
    QList<std::pair<QString, QString>> environment = {};
    bool silentBrowser = false;
    bool listingBrowser = false;
};

// N is also the answer for a word not listed here and for a step without a verdict, so such a step
// shows up as a mismatch wherever another letter is expected.
char letter(const QString& verdict) {
    return verdict == "passed" ? 'P' : verdict == "failed" ? 'F' : verdict == "skipped" ? 'S' : 'N';
}

// Runs dbwizard once per row: starts what the row needs, fills the placeholders in its arguments,
// then compares the JSON answer with the row. A failed EXPECT lets the following rows run; a
// failed ASSERT ends the whole test.
TEST(Diagnose, SaysWhichStepFailsAndWhy) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    DBWIZARD_REQUIRE_KERBEROS();
    const QString sql = QStringLiteral("SQL Server");
    const QString emptyCache = QString::fromStdString(
        (std::filesystem::temp_directory_path() / "dbw-diag-empty-cc").string());
    // Opening the stream creates the file, or empties one left by an earlier run, so the cache
    // named in KRB5CCNAME exists but holds no ticket.
    std::ofstream(emptyCache.toStdString()).close();
    // Declared before the table because the row with the skewed clock is built from its path, and
    // it must last until that row has run.
    const dbw::test::TempDir skewed;
    // Rows that name a port expect S for the instance step, as there is no instance to look up;
    // the two rows with a named instance and no port expect that step to fail.
    const std::vector<Scenario> scenarios{
        {"unresolvable name",
         Scenario::None,
         "",
         "",
         {"--provider", sql, "--server", "db.invalid", "--user", "wizard"},
         "pw",
         "FNNNNNNN",
         "does not resolve",
         "nslookup db.invalid"},
        {"closed port",
         Scenario::Closed,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1", "--port", "PORT", "--user", "wizard"},
         "pw",
         "PSFNNNNN",
         "the connection was refused",
         ""},
        {"silent listener",
         Scenario::Silent,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard"},
         "pw",
         "PSPFNNNN",
         "nothing answers within 2 s",
         ""},
        {"another protocol",
         Scenario::Other,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard"},
         "pw",
         "PSPFNNNN",
         "answers, but not as SQL Server",
         ""},
        {"hangs up after PRELOGIN",
         Scenario::HangUp,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard"},
         "pw",
         "PSPFNNNN",
         "closes them without a word",
         ""},
        {"answer that stops after 20 of 200 bytes",
         Scenario::Hostile,
         "partial-answer",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard"},
         "pw",
         "PSPFNNNN",
         "began an answer as SQL Server, but did not finish it within 2 s (20 of the 200 bytes",
         ""},
        {"encryption on, then no TLS handshake",
         Scenario::Hostile,
         "garbage-handshake",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard"},
         "pw",
         "PSPPFNNN",
         "The TLS handshake with the server failed",
         ""},
        {"encryption on, then no TLS handshake, certificate trusted",
         Scenario::Hostile,
         "garbage-handshake",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard", "--encrypt",
          "mandatory", "--trust-server-certificate"},
         "pw",
         "PSPPFNNN",
         "The TLS handshake with the server failed",
         ""},
        {"Browser silent",
         Scenario::None,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1\\INST", "--user", "wizard"},
         "pw",
         "PFNNNNNN",
         "does not answer",
         "net start SQLBrowser",
         {},
         true},
        {"instance not listed",
         Scenario::None,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1\\NOTHERE", "--user", "wizard"},
         "pw",
         "PFNNNNNN",
         "does not list the instance NOTHERE",
         "net start MSSQL$NOTHERE",
         {},
         false,
         true},
        {"self-signed certificate",
         Scenario::Tds,
         "required",
         "fallback",
         {"--provider", sql, "--server", "localhost:PORT", "--user", "wizard", "--encrypt",
          "mandatory"},
         "pw",
         "PSPPFNNN",
         "is self-signed",
         ""},
        {"certificate for another name",
         Scenario::Tds,
         "required",
         "other-name",
         {"--provider", sql, "--server", "localhost:PORT", "--user", "wizard", "--encrypt",
          "mandatory", "--server-certificate", "CA"},
         "pw",
         "PSPPFNNN",
         "is for sql.other.test, not for \"localhost\"",
         ""},
        {"expired certificate",
         Scenario::Tds,
         "required",
         "expired",
         {"--provider", sql, "--server", "localhost:PORT", "--user", "wizard", "--encrypt",
          "mandatory", "--server-certificate", "CA"},
         "pw",
         "PSPPFNNN",
         "expired on",
         ""},
        // A date verdict is this machine's clock against the certificate: it says what the
        // clock reads, and the valid certificate looks expired, or not yet valid.
        {"valid certificate, clock 20 years ahead",
         Scenario::Tds,
         "required",
         "localhost",
         {"--provider", sql, "--server", "localhost:PORT", "--user", "wizard", "--encrypt",
          "mandatory", "--server-certificate", "CA"},
         "pw",
         "PSPPFNNN",
         "expired on ",
         "",
         dbw::test::fakedClock("+20y")},
        {"valid certificate, clock 20 years behind",
         Scenario::Tds,
         "required",
         "localhost",
         {"--provider", sql, "--server", "localhost:PORT", "--user", "wizard", "--encrypt",
          "mandatory", "--server-certificate", "CA"},
         "pw",
         "PSPPFNNN",
         "is not valid before ",
         "",
         dbw::test::fakedClock("-20y")},
        {"wrong password",
         Scenario::Tds,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard", "--database", "erp"},
         "wrong",
         "PSPPSFNN",
         "the user name or the password is wrong",
         "ALTER LOGIN [wizard] WITH PASSWORD"},
        {"database the login may not open",
         Scenario::Tds,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard", "--database",
          "model"},
         "pw",
         "PSPPSPFN",
         "may sign in, but may not open the database \"model\"",
         "USE [model]; CREATE USER [wizard] FOR LOGIN [wizard];"},
        {"database that does not exist",
         Scenario::Tds,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard", "--database",
          "nosuch"},
         "pw",
         "PSPPSPFN",
         "does not exist",
         ""},
        {"disabled login",
         Scenario::Tds,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "off", "--database", "erp"},
         "pw",
         "PSPPSFNN",
         "is disabled",
         "ALTER LOGIN [off] ENABLE;"},
        {"working SQL login",
         Scenario::Tds,
         "",
         "",
         {"--provider", sql, "--server", "127.0.0.1:PORT", "--user", "wizard", "--database", "erp"},
         "pw",
         "PSPPSPPS",
         "",
         ""},
        {"login that does not own the ERP's database",
         Scenario::Tds,
         "",
         "",
         {"--erp", "--provider", sql, "--server", "127.0.0.1:PORT", "--user", "clerk", "--database",
          "erp"},
         "pw",
         "PSPPSPPF",
         "is not an owner (db_owner) of \"erp\"",
         "USE [erp]; ALTER ROLE db_owner ADD MEMBER [clerk];"},
        {"owner of the ERP's database",
         Scenario::Tds,
         "",
         "",
         {"--erp", "--provider", sql, "--server", "127.0.0.1:PORT", "--user", "owner", "--database",
          "erp"},
         "pw",
         "PSPPSPPP",
         "",
         ""},
        {"Windows sign-in without a ticket",
         Scenario::SharedTds,
         "",
         "",
         {"--provider", sql, "--server", "localhost:PORT", "--database", "master"},
         "",
         "PSPPSFNN",
         "No Kerberos ticket",
         "kinit",
         {{"KRB5CCNAME", "FILE:" + emptyCache}}},
        {"Windows sign-in",
         Scenario::SharedTds,
         "",
         "",
         {"--provider", sql, "--server", "localhost:PORT", "--database", "master"},
         "",
         "PSPPSPPS",
         "",
         ""},
        {"Windows sign-in to a server whose service principal the KDC does not know",
         Scenario::TdsWithoutPrincipal,
         "",
         "",
         {"--provider", sql, "--server", "localhost:PORT", "--database", "master"},
         "",
         "PSPPSFNN",
         "its service principal name must be registered",
         "setspn -S MSSQLSvc/localhost:"},
        {"Windows sign-in with the clock 2 hours ahead of the KDC's",
         Scenario::SharedTds,
         "",
         "",
         {"--provider", sql, "--server", "localhost:PORT", "--database", "master"},
         "",
         "PSPPSFNN",
         "this machine's clock and the domain controller's differ by more than Kerberos allows",
         "timedatectl set-ntp true",
         dbw::test::skewedClock(skewed.path())},
        {"MySQL wrong password",
         Scenario::MySql,
         "",
         "",
         {"--provider", "MySQL", "--server", "127.0.0.1:PORT", "--user", "USER", "--database", "x"},
         "wrong",
         "PSPPSFNN",
         "the user name or the password is wrong",
         "ALTER USER"},
        {"MySQL unknown database",
         Scenario::MySql,
         "",
         "",
         {"--provider", "MySQL", "--server", "127.0.0.1:PORT", "--user", "USER", "--database",
          "nosuch"},
         "PASSWORD",
         "PSPPSPFN",
         "does not exist",
         ""},
        {"PostgreSQL wrong password",
         Scenario::Postgres,
         "",
         "",
         {"--provider", "PostgreSQL", "--server", "127.0.0.1:PORT", "--user", "USER", "--database",
          "x"},
         "wrong",
         "PSPPSFNN",
         "the user name or the password is wrong",
         "ALTER ROLE"},
        {"PostgreSQL unknown database",
         Scenario::Postgres,
         "",
         "",
         {"--provider", "PostgreSQL", "--server", "127.0.0.1:PORT", "--user", "USER", "--database",
          "nosuch"},
         "PASSWORD",
         "PSPPSPFN",
         "does not exist",
         ""},
    };
    for (const Scenario& s : scenarios) {
        // Adds the row's name to the message of a check that fails within this pass, as the checks
        // themselves are the same for all rows.
        SCOPED_TRACE(s.name);
        std::optional<dbw::test::HostileTdsServer> hostile;
        std::optional<dbw::test::TdsServer> tds;
        std::optional<ScriptedListener> listener;
        std::optional<dbw::test::DroppedListener> dropped;
        std::optional<SilentBrowser> silentBrowser;
        std::optional<dbw::test::FakeSqlBrowser> browser;
        QString port;
        switch (s.target) {
        case Scenario::Closed:
            port = QString::number(dbw::test::closedLoopbackPort());
            break;
        case Scenario::Silent:
            dropped.emplace();
            port = QString::number(dropped->port());
            break;
        case Scenario::Other:
            // The banner of an SSH server: something listens and speaks, but not the protocol
            // asked for. The connection therefore passes and the greeting fails.
            listener.emplace("SSH-2.0-OpenSSH_9.2p1\r\n");
            port = QString::number(listener->port());
            break;
        case Scenario::HangUp:
            // The empty greeting selects the other branch of serve(): read once, then close
            // without a word.
            listener.emplace("");
            port = QString::number(listener->port());
            break;
        case Scenario::Tds:
            // A row's "" becomes a server without encryption and with the "fallback" certificate.
            // The expired row gives catalogue("required", "expired"), the wrong password row
            // catalogue("not_supported", "fallback").
            tds.emplace(catalogue(*s.encryption ? s.encryption : "not_supported",
                                  *s.certificate ? s.certificate : "fallback"));
            ASSERT_TRUE(tds->started()) << tds->failure();
            port = QString::number(tds->port());
            break;
        case Scenario::TdsWithoutPrincipal:
            // No principal from an earlier instance on the same port either.
            for (int attempt = 0; attempt < 5; ++attempt) {
                tds.emplace(catalogue("not_supported", "fallback"),
                            dbw::test::TdsServer::Kerberos::Off);
                ASSERT_TRUE(tds->started()) << tds->failure();
                // The principal's name contains the port, so one left in the realm by a server
                // that had this port before would let the sign-in succeed and spoil the row. Such
                // a port is given up and another server is tried, five at most.
                if (!dbw::test::TdsServer::realmKnows("MSSQLSvc/localhost:" +
                                                      std::to_string(tds->port()))) {
                    // Leaves only the for loop, with the server kept in tds; the break at the end
                    // of the case leaves the switch.
                    break;
                }
                // Empties the optional as well as ending the server, so that after five rejected
                // ports the assertion below finds nothing and stops the test.
                tds.reset();
            }
            ASSERT_TRUE(tds) << "every port tried has a service principal";
            port = QString::number(tds->port());
            break;
        case Scenario::SharedTds:
            port = env("DBWIZARD_TDS_PORT");
            break;
        case Scenario::MySql:
            port = env("DBWIZARD_MYSQL_PORT");
            break;
        case Scenario::Postgres:
            port = env("DBWIZARD_PG_PORT");
            break;
        case Scenario::Hostile:
            // Here the field holds the server's mode, such as "partial-answer", and not an
            // encryption setting.
            hostile.emplace(s.encryption);
            port = QString::number(hostile->port());
            break;
        case Scenario::None:
            break;
        }
        auto environment = s.environment;
        if (s.silentBrowser) {
            silentBrowser.emplace();
            environment.append(
                {"DBWIZARD_BROWSE_TARGETS", QString::fromStdString(silentBrowser->target())});
        }
        if (s.listingBrowser) {
            browser.emplace();
            environment.append(
                {"DBWIZARD_BROWSE_TARGETS", QString::fromStdString(browser->target())});
        }
        // The 2 s are part of what is expected: the causes say "within 2 s", and the check of the
        // silent listener's time below counts on them. Change them together.
        QStringList arguments{"--diagnose", "--json", "--connect-timeout", "2"};
        // Taken by value, since the placeholders are replaced in the argument itself while the row
        // stays as it is.
        for (QString a : s.arguments) {
            a.replace("PORT", port);
            if (a == "USER") {
                a = env("DBWIZARD_TEST_USER");
            } else if (a == "CA") {
                a = QString::fromStdString(
                    (dbw::test::TdsServer::certificatesDir() / "ca.pem").string());
            }
            arguments << a;
        }
        const QString password =
            s.password == "PASSWORD" ? env("DBWIZARD_TEST_PASSWORD") : s.password;
        // The newline ends the password as a typed line would. A row without one passes a null
        // string and not an empty line.
        const auto r =
            dbwizard(arguments, password.isEmpty() ? QString() : password + "\n", environment);
        const QJsonObject doc = dbw::test::json(r);
        std::string verdicts;
        QJsonObject failed;
        for (const auto& v : doc["steps"].toArray()) {
            const QJsonObject step = v.toObject();
            verdicts += letter(step["verdict"].toString());
            // Keeps the first failed step only, since cause, command and facts are checked against
            // the one that stopped the diagnosis. If none failed, the object stays empty and its
            // fields read as empty strings.
            if (failed.isEmpty() && step["verdict"].toString() == "failed") {
                failed = step;
            }
        }
        // Comparing the whole string also checks the number and the order of the steps: a missing
        // or additional one changes its length.
        EXPECT_EQ(verdicts, s.verdicts) << dbw::test::describe(r);
        // Worked out from the expected verdicts, not the received ones, so that exit status and
        // "ok" are tested on their own. Skipped steps do no harm: "PSPPSPPS" expects status 0,
        // "PSPPSPPF" status 1.
        const bool ok = std::string(s.verdicts).find('F') == std::string::npos;
        EXPECT_EQ(r.status, ok ? 0 : 1) << dbw::test::describe(r);
        EXPECT_EQ(doc["ok"].toBool(), ok);
        EXPECT_TRUE(failed["cause"].toString().contains(QString::fromUtf8(s.cause)))
            << failed["cause"].toString().toStdString();
        // A failed step without this fact, or no failed step, gives an empty string, and the
        // checks on dates are passed over.
        const QString trusted = failed["facts"].toObject()["trusted"].toString();
        if (trusted == "no (expired)" || trusted == "no (not yet valid)") {
            // A date verdict names this machine's clock, and the advice both causes.
            EXPECT_TRUE(failed["cause"].toString().contains("; this machine's clock reads "))
                << failed["cause"].toString().toStdString();
            const QString fix = failed["fix"].toString();
            // The != between the two contains() calls binds tighter than && and acts as an
            // exclusive or: the advice must offer either to reissue the certificate or to renew
            // it, not both and not neither.
            EXPECT_TRUE(fix.startsWith("Either ") && fix.contains("this machine's clock is") &&
                        fix.contains("or reissue it") != fix.contains("renew it"))
                << fix.toStdString();
        }
        // An empty command in the row means that nothing is checked, not that the program must
        // offer none.
        if (*s.command != '\0') {
            EXPECT_TRUE(failed["command"].toString().contains(QString::fromUtf8(s.command)))
                << failed["command"].toString().toStdString();
        }
        if (s.target == Scenario::Silent) {
            // The time the greeting took is the time-out it waited, both attempts said.
            const QJsonObject facts = doc["steps"].toArray()[3].toObject()["facts"].toObject();
            // The part before the space is the number, here 2003. The limit of 1800 leaves 200 ms
            // of slack below the 2 s time-out, and a missing or unreadable time becomes 0 and
            // fails.
            const QString time = facts["time"].toString(); // "2003 ms"
            EXPECT_GE(time.section(' ', 0, 0).toInt(), 1800) << time.toStdString();
            EXPECT_TRUE(facts["waited"].toString().contains("for one to TLS first"));
        }
        // The password must not come back in the output: neither "pw" as a quoted JSON value in
        // out, nor "wrong" at the end of a line in err.
        EXPECT_FALSE(r.out.contains(QStringLiteral("\"pw\"")) || r.err.contains("wrong\n"));
        // Prints one line per row, also when all is well, so the log shows the cause as the
        // operator would read it. The pointer from constData() is valid here because the temporary
        // byte array lives until the printf call is complete.
        std::printf("[ %s ] %s\n", s.name,
                    failed.isEmpty()
                        ? "ok"
                        : (failed["step"].toString() + ": " + failed["cause"].toString())
                              .toUtf8()
                              .constData());
    }
}

} // namespace
