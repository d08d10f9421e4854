// The built program in the ways operators found it wanting: commands that connect end within
// their time-outs whatever the driver does, plain output that cannot drive a terminal, and the
// command line's own words.
#include "DroppedListener.h"
#include "FakeSqlBrowser.h"
#include "ProgramRun.h"
#include "TdsServer.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dbw::test;

namespace {

// A run that connects may take its time-out and the watchdog's grace (5 s) after it; three
// times that is a hang.
constexpr int kTimeout = 1;
constexpr qint64 kHangMilliseconds = 3 * (kTimeout + 5) * 1000;

struct Timed {
    Outcome outcome;
    qint64 milliseconds = 0;
};

Timed timedRun(const QStringList& arguments, const QString& input = QStringLiteral("pw\n"),
               const QList<std::pair<QString, QString>>& environment = {}) {
    QElapsedTimer clock;
    clock.start();
    Outcome r = dbwizard(arguments, input, environment);
    return {r, clock.elapsed()};
}

} // namespace

// The ODBC provider through FreeTDS against a server that takes the connection and never
// answers: --list-databases, a tested --write and --check of the saved section end with the
// time-out. A string that says nothing of the protocol gets the driver's own time-out; one
// that leaves the protocol to FreeTDS ("auto", whose fallback login keeps no time-out) is
// stopped from outside, with a message that names the time-out.
TEST(CommandLineFaults, OdbcConnectionsEndWithTheConnectTimeout) {
    const DroppedListener silent;
    ASSERT_NE(silent.port(), 0);
    const QString timeout = QString::number(kTimeout);
    struct Case {
        const char* protocol; // appended to the connection string
        const char* expected; // in the output
    };
    const Case cases[] = {
        {"", "Timeout expired"},
        {"TDS_Version=auto;", "did not end within its connect time-out of 1 s"},
    };
    for (const Case& c : cases) {
        const QString server = QStringLiteral("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;%2")
                                   .arg(silent.port())
                                   .arg(QLatin1String(c.protocol));
        QTemporaryDir folder;
        const QString settings = folder.filePath(QStringLiteral("settings.ini"));
        const QStringList section{"--erp",    "--system",   "Other",  "--provider", "ODBC",
                                  "--server", server,       "--user", "u",          "--database",
                                  "erp",      "--settings", settings};
        ASSERT_EQ(dbwizard(QStringList{"--write", "--no-test"} + section, "pw\n").status, 0);
        const QStringList runs[] = {
            {"--list-databases", "--provider", "ODBC", "--server", server, "--user", "u"},
            QStringList{"--write"} + section,
            {"--check", "--settings", settings},
        };
        for (const QStringList& run : runs) {
            const Timed t = timedRun(run + QStringList{"--connect-timeout", timeout});
            SCOPED_TRACE(run.join(' ').toStdString());
            EXPECT_EQ(t.outcome.status, 1) << describe(t.outcome);
            EXPECT_TRUE((t.outcome.out + t.outcome.err).contains(QLatin1String(c.expected)))
                << describe(t.outcome);
            EXPECT_LT(t.milliseconds, kHangMilliseconds);
        }
    }
}

// A named instance's port is asked of the SQL Server Browser within the connect time-out: one
// that the Browser names is reached at its port; one whose Browser never answers ends the
// command within the time-out, saying what was asked of whom (the drivers' own look-up takes
// 16 s).
TEST(CommandLineFaults, ANamedInstanceIsLookedUpWithinTheConnectTimeout) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const TdsServer server(
        R"({"logins": [{"name": "shop", "password": "pw"}],
            "databases": [{"name": "master"}, {"name": "shopdb"}]})");
    ASSERT_TRUE(server.started()) << server.failure();
    const FakeSqlBrowser browser("ServerName;localhost;InstanceName;SHOP;IsClustered;No;"
                                 "Version;16.0.1000.6;tcp;" +
                                 std::to_string(server.port()) + ";;");
    const auto silentBrowser = dbw::UdpSocket::open();
    ASSERT_TRUE(silentBrowser && silentBrowser->bind({dbw::kIpv4Loopback, 0}));
    const QString silent = QStringLiteral("127.0.0.1:%1").arg(silentBrowser->localEndpoint()->port);
    struct Case {
        QString server;
        QString browser;
        int status;
        QString expected;
    };
    const QString answering = QString::fromStdString(browser.target());
    const Case cases[] = {
        {QStringLiteral("localhost\\shop"), answering, 0, QStringLiteral("shopdb")},
        {QStringLiteral("localhost\\NOPE"), answering, 1,
         QStringLiteral("did not give the port of the instance \"NOPE\" within the connect "
                        "time-out of 2 s")},
        {QStringLiteral("127.0.0.1\\SHOP"), silent, 1,
         QStringLiteral("SQL Server Browser of \"127.0.0.1\" (UDP port %1)")
             .arg(silentBrowser->localEndpoint()->port)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.toStdString() + " " + c.browser.toStdString());
        QElapsedTimer clock;
        clock.start();
        const Outcome r = dbwizard({"--list-databases", "--provider", "SQL Server", "--server",
                                    c.server, "--user", "shop", "--connect-timeout", "2"},
                                   QStringLiteral("pw\n"),
                                   {{QStringLiteral("DBWIZARD_BROWSE_TARGETS"), c.browser}});
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_TRUE((r.out + r.err).contains(c.expected)) << describe(r);
        EXPECT_LT(clock.elapsed(), 3 * 2000);
    }
}
