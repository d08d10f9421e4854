// The built program in the ways operators found it wanting: commands that connect end within
// their time-outs whatever the driver does, plain output that cannot drive a terminal, and the
// command line's own words.
#include "DroppedListener.h"
#include "FakeSqlBrowser.h"
#include "ProgramRun.h"
#include "TdsServer.h"
#include "cipher/ValueCipher.h"
#include "settings/IniKey.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

namespace {

// ESC starting a title sequence, BEL, a right-to-left override and a zero-width space.
const QString kHostile = QStringLiteral("a\x1b]0;t\x07"
                                        "b\u202Ec\u200Bd");
const QString kHostileEscaped = QStringLiteral("a\\x1b]0;t\\x07b\\u202ec\\u200bd");

bool drivesTheTerminal(const QString& text) {
    for (const QChar c : text) {
        if (c == QChar(0x1b) || c == QChar(0x07) || c == QChar(0x202E) || c == QChar(0x200B)) {
            return true;
        }
    }
    return false;
}

QString encrypted(const QString& value) {
    return QString::fromStdU16String(dbw::fEncryptValue(value.toStdU16String(), dbw::c_ini_key()));
}

// Every text value of a JSON document, joined.
QString jsonTexts(const QJsonValue& value) {
    if (value.isString()) {
        return value.toString() + QLatin1Char('\n');
    }
    QString all;
    if (value.isArray()) {
        for (const auto& v : value.toArray()) {
            all += jsonTexts(v);
        }
    } else if (value.isObject()) {
        for (const auto& v : value.toObject()) {
            all += jsonTexts(v);
        }
    }
    return all;
}

} // namespace

// Names from a settings file or a server reach plain output escaped by one rule (control
// characters as \xHH, bidirectional controls and invisible characters as \uHHHH); JSON keeps
// them exact.
TEST(CommandLineFaults, PlainOutputShowsNoCharacterThatDrivesOrReordersTheTerminal) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const QString database = QStringLiteral("shop") + kHostile;
    const TdsServer server(
        QJsonDocument(
            QJsonObject{{"logins", QJsonArray{QJsonObject{{"name", "shop"}, {"password", "pw"}}}},
                        {"databases", QJsonArray{QJsonObject{{"name", "master"}},
                                                 QJsonObject{{"name", database}}}}})
            .toJson()
            .toStdString());
    ASSERT_TRUE(server.started()) << server.failure();
    QTemporaryDir folder;
    const QString settings = folder.filePath(QStringLiteral("settings.ini"));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString text =
        QStringLiteral("[ERPConnection]\r\nSQLProvider=MySQL\r\nERP=Other\r\nSQLServer=127.0.0.1"
                       "\r\nSQLServerPort=%1\r\nSQLUser=%2\r\nSQLPassw=%3\r\nSQLDB=%4\r\n\r\n"
                       "[WSConnection]\r\nSQLProvider=MySQL\r\nWS=Magento\r\nSQLServer=%5\r\n"
                       "SQLServerPort=3306\r\nSQLUser=%3\r\nSQLPassw=%3\r\nSQLDB=shop\r\n\r\n")
            .arg(closedLoopbackPort())
            .arg(encrypted(QStringLiteral("user") + kHostile), encrypted(QStringLiteral("pw")),
                 database, QStringLiteral("db") + kHostile);
    file.write(text.toUtf8());
    file.close();

    struct Case {
        QStringList arguments;
        int occurrences; // of the escaped text in the plain output
    };
    const Case cases[] = {
        {{"--show", "--settings", settings}, 3},
        {{"--check", "--erp", "--settings", settings}, 2},
        {{"--list-databases", "--provider", "SQL Server", "--server",
          QStringLiteral("127.0.0.1:%1").arg(server.port()), "--user", "shop"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome plain = dbwizard(c.arguments, QStringLiteral("pw\n"));
        EXPECT_FALSE(drivesTheTerminal(plain.out + plain.err)) << describe(plain);
        EXPECT_EQ(plain.out.count(kHostileEscaped), c.occurrences) << describe(plain);
        const Outcome exact = dbwizard(c.arguments + QStringList{"--json"}, QStringLiteral("pw\n"));
        EXPECT_EQ(exact.out.count(kHostile), 0) << "JSON escapes control characters itself";
        EXPECT_EQ(jsonTexts(json(exact)).count(kHostile), c.occurrences) << describe(exact);
    }
}

// A word with one dash is an unknown option, not a reason to open the window (which, without
// a display, blamed the display); two commands in one run are refused, --help and --version
// among them. Each mistake gets one line and status 2; a value may still begin with a dash.
TEST(CommandLineFaults, SingleDashWordsAndSecondCommandsAreMistakes) {
    struct Case {
        QStringList arguments;
        QString message;
    };
    const Case cases[] = {
        {{"-check"}, QStringLiteral("Unknown option \"-check\".")},
        {{"/ERP", "-list-servers"}, QStringLiteral("Unknown option \"-list-servers\".")},
        {{"--show", "-json"}, QStringLiteral("Unknown option \"-json\".")},
        {{"--version", "--check"}, QStringLiteral("Give only one of --version and --check.")},
        {{"--list-servers", "--help"},
         QStringLiteral("Give only one of --help and --list-servers.")},
        {{"-h", "-v"}, QStringLiteral("Give only one of --help and --version.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome r = dbwizard(c.arguments);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("dbwizard: ") + c.message)) << describe(r);
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << describe(r);
        EXPECT_TRUE(r.out.isEmpty()) << describe(r);
    }
    QTemporaryDir folder;
    const Outcome dashValue =
        dbwizard({"--write", "--ws", "--system", "Magento", "--server", "db.local", "--user", "-x",
                  "--database", "shop", "--no-test", "--settings",
                  folder.filePath(QStringLiteral("settings.ini"))},
                 QStringLiteral("pw\n"));
    EXPECT_EQ(dashValue.status, 0) << describe(dashValue);
}

// A name's bytes as a printf format: every byte beyond ASCII as an octal escape.
QByteArray octal(const QByteArray& bytes) {
    QByteArray s;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        s += b < 0x80 ? QByteArray(1, c) : "\\" + QByteArray::number(b, 8);
    }
    return s;
}

// A settings file whose name is not UTF-8: --json gives its name as text a JSON reader keeps
// (U+FFFD for the byte) and the exact name as Base64 bytes beside it; no lone surrogate is
// written, in a path or in a message.
TEST(CommandLineFaults, JsonGivesANameThatIsNotUtf8InAFormReadersKeep) {
    const TempDir folder; // removes names that Qt cannot
    const QByteArray dir = QByteArray::fromStdString(folder.path().string());
    const QByteArray path = dir + "/caf\xE9.ini";
    const QByteArray missing = dir + "/r\xE9sum\xE9.ini";
    struct Case {
        const char* arguments; // $1: the file's name
        QByteArray file;
        bool written; // the document names the file ("settings", "settingsBytes")
    };
    const Case cases[] = {
        {"--write --ws --system Magento --server 127.0.0.1 --user u --database shop --no-test "
         "--json --settings \"$1\"",
         path, true},
        {"--show --json --settings \"$1\"", path, true},
        {"--show --json --settings \"$1\"", missing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Through the shell, which passes the name's bytes as they are.
        QProcess p;
        p.setProcessEnvironment(programEnvironment({{"DBWIZARD_PASSWORD", "pw"}}));
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("set -- \"$(printf \"$1\")\"; exec \"$0\" ") +
                     QString::fromLatin1(c.arguments),
                 QStringLiteral(DBWIZARD_EXE), QString::fromLatin1(octal(c.file))});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_FALSE(out.contains("\\udc")) << out.toStdString();
        const QJsonObject doc = QJsonDocument::fromJson(out).object();
        EXPECT_FALSE(doc.isEmpty()) << out.toStdString();
        if (c.written) {
            EXPECT_EQ(doc["settings"].toString(), QString::fromUtf8(dir + "/caf\xEF\xBF\xBD.ini"));
            EXPECT_EQ(QByteArray::fromBase64(doc["settingsBytes"].toString().toLatin1()), c.file);
        } else {
            EXPECT_TRUE(doc["error"].toString().contains(QStringLiteral("r\uFFFDsum\uFFFD.ini")))
                << out.toStdString();
        }
    }
}
