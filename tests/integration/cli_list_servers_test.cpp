// --list-servers from the command line without a display: what the listing tool, the SQL
// Server Browser and the local instance give, and listing tools that misbehave (names that
// control the terminal, endless output, a tool that never ends, one that looks for secrets).
#include "ChildProcess.h"
#include "CliSupport.h"
#include "DiscoveryFixtures.h"
#include "DroppedListener.h"
#include "FakeSqlBrowser.h"
#include "TdsServer.h"

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace dbw;
using namespace dbw::test::cli;

// The server search as the wizard's button runs it: the listing tool's names, the SQL Server
// Browser's instances and the local instance, each server once (the listing's "localhost" and
// "127.0.0.1" are one, which the Browser names too), in that order.
TEST(CommandLine, ListServersPrintsWhatTheSearchFinds) {
    const dbw::test::FakeSqlcmd sqlcmd;
    const dbw::test::FakeSqlBrowser browser;
    const dbw::test::FakeSqlservr sqlservr;
    const QList<std::pair<QString, QString>> environment = {
        {"DBWIZARD_BROWSE_TARGETS", QString::fromStdString(browser.target())}};
    const Outcome text = dbwizard({"--list-servers"}, {}, environment);
    EXPECT_EQ(text.status, 0) << describe(text);
    const QString local = "127.0.0.1:" + QString::fromStdString(sqlservr.port());
    EXPECT_EQ(text.out.split('\n', Qt::SkipEmptyParts),
              QStringList({"localhost", "localhost\\INST", local}))
        << describe(text);
    EXPECT_EQ(text.err, "") << "no progress line when standard error is not a terminal";

    const QJsonObject result = json(dbwizard({"--list-servers", "--json"}, {}, environment));
    EXPECT_EQ(result["servers"].toArray().size(), 3);
    EXPECT_EQ(result["servers"].toArray().last().toString(), local);
    const QJsonArray entries = result["entries"].toArray();
    ASSERT_EQ(entries.size(), 3);
    const QJsonArray both{"listing", "browser"};
    EXPECT_EQ(entries[0].toObject()["sources"].toArray(), both);
    EXPECT_EQ(entries[1].toObject()["sources"].toArray(), QJsonArray{"browser"});
    EXPECT_EQ(entries[2].toObject()["sources"].toArray(), QJsonArray{"local"});
}

// A search that finds nothing says what it asked and ends with 1, as --find-databases does.
TEST(CommandLine, ASearchThatFindsNothingSaysWhatItAskedAndEndsWithOne) {
    const dbw::test::FakeSqlcmd sqlcmd(0, "\r\nServers:\r\n");
    const dbw::test::FakeSqlBrowser browser("");
    const QString target = QString::fromStdString(browser.target());
    const QList<std::pair<QString, QString>> environment = {{"DBWIZARD_BROWSE_TARGETS", target}};
    const QString said = "dbwizard: No SQL Server was found. Asked: the listing tool (sqlcmd -Lc), "
                         "the SQL Server Browser (at " +
                         target +
                         "), and the instances running on this machine; none named a server.\n";
    for (const QStringList& arguments :
         {QStringList{"--list-servers"},
          QStringList{"--find-databases", "--erp", "--system", "pantheon"}}) {
        const Outcome r = dbwizard(arguments, {}, environment);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "") << describe(r);
        EXPECT_EQ(r.err, said) << describe(r);
    }
}

TEST(CommandLine, ListServersPrintsNoNameThatControlsTheTerminal) {
    // Clear the screen, set the title, one name on two lines, a C1 control sequence
    // introducer, a right-to-left override; among them two names as they should be.
    const dbw::test::FakeSqlcmd sqlcmd(dbw::test::FakeSqlcmd::Script{
        "printf 'Servers:\\r\\n  \"X\\033[2J\"\\r\\n  \"X\\033]0;TITLE\\007Y\"\\r\\n"
        "  \"ONE\\r\\nTWO\"\\r\\n  SQL1\\\\ERP\\r\\n  A\\302\\2332J\\r\\n"
        "  HOST\\342\\200\\256LQS\\r\\n  Ra\\304\\215uni\\r\\n'\n"});
    const Outcome r = dbwizard({"--list-servers"}, {}, kListingOnly);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, QString::fromUtf8("SQL1\\ERP\nRa\u010Duni\n")) << describe(r);
}

TEST(CommandLine, ListServersCutsAListingToolThatPrintsWithoutEnd) {
    // About 2.7 MB of names: only the first MiB is read.
    const dbw::test::FakeSqlcmd sqlcmd(
        dbw::test::FakeSqlcmd::Script{"seq -f '  H%.0f' 1 300000\n"});
    const Outcome r = dbwizard({"--list-servers"}, {}, kListingOnly);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "dbwizard: The listing tool printed more than 1 MiB; the rest was dropped.\n");
    const QStringList names = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GT(names.size(), 100000);
    EXPECT_LT(names.size(), 1024 * 1024 / 5);
    for (qsizetype i = 0; i + 1 < names.size(); ++i) { // the last may be cut short
        ASSERT_EQ(names[i], "H" + QString::number(i + 1));
    }
}

TEST(CommandLine, AListingToolThatNeverEndsEndsWithTheProgram) {
    const dbw::test::TempDir dir;
    const std::string ids = (dir / "ids").string();
    // Its own id and a child's, then it waits for ever.
    const dbw::test::FakeSqlcmd sqlcmd(dbw::test::FakeSqlcmd::Script{
        "sleep 300 &\necho $$ $! > '" + ids + ".new'\nmv '" + ids + ".new' '" + ids + "'\nwait\n"});
    QProcess p;
    p.setProcessEnvironment(programEnvironment(kListingOnly));
    p.start(QStringLiteral(DBWIZARD_EXE), {"--list-servers"});
    ASSERT_TRUE(p.waitForStarted());
    for (int i = 0; i < 2000 && !std::filesystem::exists(ids); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(ids)) << "the listing tool did not start";
    p.kill();
    ASSERT_TRUE(p.waitForFinished());
    std::istringstream read(dbw::test::readBytes(ids));
    long tool = 0;
    long child = 0;
    read >> tool >> child;
    EXPECT_TRUE(dbw::test::processEnds(tool));
    EXPECT_TRUE(dbw::test::processEnds(child));
}

TEST(CommandLine, ThePasswordInTheEnvironmentReachesNoChild) {
    const dbw::test::TempDir dir;
    const std::string own = (dir / "own").string();
    const std::string program = (dir / "program").string();
    // The tool's environment, and the program's own as /proc shows it to its user.
    const dbw::test::FakeSqlcmd sqlcmd(dbw::test::FakeSqlcmd::Script{
        "env > '" + own +
        "'\np=$$\nwhile [ \"$p\" -gt 1 ]; do\n"
        "  [ \"$(cat /proc/$p/comm)\" = dbwizard ] && tr '\\000' '\\n' < /proc/$p/environ > '" +
        program + "'\n  p=$(awk '/^PPid:/ {print $2}' /proc/$p/status)\ndone\n" +
        "printf '\\r\\nServers:\\r\\n    db1\\r\\n'\n"});
    auto environment = kListingOnly;
    environment.emplaceBack("DBWIZARD_PASSWORD", "pw-for-nobody-else");
    environment.emplaceBack("DBWIZARD_INI_KEY", "key-for-nobody-else");
    const Outcome r = dbwizard({"--list-servers"}, {}, environment);
    EXPECT_EQ(r.status, 0) << describe(r);
    const std::string toolSaw = dbw::test::readBytes(own);
    const std::string programShows = dbw::test::readBytes(program);
    ASSERT_NE(toolSaw.find("DBWIZARD_BROWSE_TARGETS=none"), std::string::npos);
    ASSERT_NE(programShows.find("DBWIZARD_BROWSE_TARGETS=none"), std::string::npos);
    EXPECT_EQ(toolSaw.find("pw-for-nobody-else"), std::string::npos);
    EXPECT_EQ(toolSaw.find("key-for-nobody-else"), std::string::npos);
    EXPECT_EQ(programShows.find("pw-for-nobody-else"), std::string::npos);
}

// The test tree's fake Browser lists the instances and ports it is told, as one tries the
// search by hand: a named instance and a default instance on another port than 1433.
TEST(CommandLine, ListServersListsTheInstancesTheFakeBrowserIsTold) {
    const dbw::test::ChildProcess browser(
        {DBWIZARD_FAKE_SQL_BROWSER, "0", "SALES=14333", "localhost\\MSSQLSERVER=1533"});
    ASSERT_TRUE(browser.firstLine().rfind("127.0.0.1:", 0) == 0) << browser.firstLine();
    const Outcome r =
        dbwizard({"--list-servers"}, {},
                 {{"DBWIZARD_BROWSE_TARGETS", QString::fromStdString(browser.firstLine())}});
    const QStringList servers = r.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(servers.contains("localhost\\SALES")) << describe(r);
    EXPECT_TRUE(servers.contains("localhost:1533")) << describe(r);
    EXPECT_FALSE(servers.contains("localhost\\INST")) << describe(r);

    const dbw::test::ChildProcess refused({DBWIZARD_FAKE_SQL_BROWSER, "0", "SALES=port"});
    EXPECT_EQ(refused.firstLine(), "") << "an argument that names no instance is refused";
}

// The domain's directory (the test realm's slapd) answers beside the Browser, its servers after
// the Browser's; a directory that refuses the Kerberos sign-in says so in one line, and the
// Browser's servers still come. --find-databases asks it the same way.
TEST(CommandLine, TheDirectoryAnswersBesideTheOtherSourcesOrSaysWhyNot) {
    const QString url = dbw::toQString(dbw::test::serverFact("DBWIZARD_LDAP_URL"));
    const QString refusing = dbw::toQString(dbw::test::serverFact("DBWIZARD_LDAP_REFUSING_URL"));
    const dbw::test::FakeSqlBrowser browser;
    const QList<std::pair<QString, QString>> environment = {
        {"DBWIZARD_BROWSE_TARGETS", QString::fromStdString(browser.target())}};
    const QStringList fromBrowser = {"localhost", "localhost\\INST"};

    const Outcome found = dbwizard({"--list-servers", "--directory", url}, {}, environment);
    EXPECT_EQ(found.status, 0) << describe(found);
    EXPECT_EQ(found.out.split('\n', Qt::SkipEmptyParts).mid(0, 8),
              fromBrowser +
                  QStringList({"sql01.dbwizard.test:1433", "sql02.dbwizard.test\\SALES",
                               "sql02.dbwizard.test:49721", "sql02.dbwizard.test:1433",
                               "sql03.dbwizard.test:1433", "sql03.dbwizard.test\\REPORTS"}))
        << describe(found);
    EXPECT_EQ(found.err, "") << describe(found);

    const QString refusal = "dbwizard: The domain's directory at " + refusing +
                            " was not searched: Invalid credentials (";
    const Outcome refused = dbwizard({"--list-servers", "--directory", refusing}, {}, environment);
    EXPECT_EQ(refused.status, 0) << describe(refused);
    EXPECT_EQ(refused.out.split('\n', Qt::SkipEmptyParts).mid(0, 2), fromBrowser)
        << describe(refused);
    EXPECT_TRUE(refused.err.startsWith(refusal)) << describe(refused);
    EXPECT_EQ(refused.err.count('\n'), 1) << describe(refused);

    const dbw::test::FakeSqlBrowser silentBrowser("");
    const Outcome walk =
        dbwizard({"--find-databases", "--erp", "--system", "pantheon", "--directory", refusing}, {},
                 {{"DBWIZARD_BROWSE_TARGETS", QString::fromStdString(silentBrowser.target())}});
    EXPECT_EQ(walk.status, 1) << describe(walk);
    EXPECT_TRUE(walk.err.startsWith(refusal)) << describe(walk);
    EXPECT_TRUE(walk.err.endsWith(", the domain's directory (at " + refusing +
                                  "), and the instances running on this machine; none named a "
                                  "server.\n"))
        << describe(walk);

    const Outcome address =
        dbwizard({"--list-servers", "--directory", "ldap://127.0.0.1"}, {}, environment);
    EXPECT_EQ(address.status, 2) << describe(address);
    EXPECT_TRUE(address.err.contains("names an address")) << describe(address);
}

// An address range over loopback: stand-ins answer PRELOGIN on 127.0.0.41:1433 and on
// 127.0.0.43:14333 (a port --scan-port names), a Browser alone answers on 127.0.0.42 (no TCP),
// a listener that never speaks holds 127.0.0.44:1433, and the other addresses refuse. The
// listing names 127.0.0.41 too: that is one server, found by two sources.
TEST(CommandLine, ListServersScansAnAddressRangeAndMergesWhatItFinds) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const std::string catalogue = R"({"logins": []})";
    const dbw::test::TdsServer first(catalogue, dbw::test::TdsServer::Kerberos::Off,
                                     {"127.0.0.41", 1433});
    ASSERT_TRUE(first.started()) << first.failure();
    const dbw::test::TdsServer other(catalogue, dbw::test::TdsServer::Kerberos::Off,
                                     {"127.0.0.43", 14333});
    ASSERT_TRUE(other.started()) << other.failure();
    const dbw::test::FakeSqlBrowser browser(
        "ServerName;DBHOST;InstanceName;INST;IsClustered;No;Version;16.0.1000.6;tcp;50123;;", 1434,
        false, *parseIpv4(u"127.0.0.42"));
    const dbw::test::DroppedListener silent("127.0.0.44", 1433);
    ASSERT_NE(silent.port(), 0);
    const dbw::test::FakeSqlcmd sqlcmd(0, "\r\nServers:\r\n    127.0.0.41\r\n");

    const QStringList arguments{"--list-servers",
                                "--from",
                                "listing,scan",
                                "--scan",
                                "127.0.0.40-127.0.0.47,127.0.0.41/32",
                                "--scan-port",
                                "14333",
                                "--connect-timeout",
                                "2"};
    const auto start = std::chrono::steady_clock::now();
    const Outcome text = dbwizard(arguments, {}, kListingOnly);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(text.status, 0) << describe(text);
    EXPECT_EQ(text.out, "127.0.0.41\n127.0.0.42\\INST\n127.0.0.43:14333\n") << describe(text);

    const QJsonObject result = json(dbwizard(QStringList(arguments) << "--json", {}, kListingOnly));
    const QJsonArray entries = result["entries"].toArray();
    ASSERT_EQ(entries.size(), 3) << QJsonDocument(result).toJson().toStdString();
    const struct {
        const char* server;
        QStringList sources;
        const char* version; // "": not probed
        int instancePort;    // 0: none
    } expected[] = {
        {"127.0.0.41", {"listing", "scan"}, "15.0.2000", 0},
        {"127.0.0.42\\INST", {"scan"}, "", 50123},
        {"127.0.0.43:14333", {"scan"}, "15.0.2000", 0},
    };
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonObject e = entries[i].toObject();
        SCOPED_TRACE(expected[i].server);
        EXPECT_EQ(e["server"].toString(), expected[i].server);
        QStringList sources;
        for (const auto& v : e["sources"].toArray()) {
            sources << v.toString();
        }
        EXPECT_EQ(sources, expected[i].sources);
        EXPECT_EQ(e["version"].toString(), expected[i].version);
        EXPECT_EQ(e.contains("version"), *expected[i].version != '\0');
        EXPECT_EQ(e.contains("encryption"), *expected[i].version != '\0');
        EXPECT_EQ(e["instancePort"].toInt(), expected[i].instancePort);
    }
}

// A scan that finds nothing says what it asked, as every search does.
TEST(CommandLine, AScanThatFindsNothingSaysWhatItAsked) {
    const Outcome r = dbwizard({"--list-servers", "--from", "scan", "--scan", "127.0.0.60/30",
                                "--scan-port", "14333", "--connect-timeout", "1"},
                               {}, kListingOnly);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dbwizard: No SQL Server was found. Asked: the 2 addresses of 127.0.0.60/30 "
                     "(SQL Server Browser and TCP 1433, 14333); none named a server.\n");
}

// A range is asked only when named, and never past its bound unless the operator allows more.
TEST(CommandLine, AScanRangeIsCheckedBeforeAnythingIsAsked) {
    const struct {
        QStringList arguments;
        const char* said;
    } cases[] = {
        {{"--scan", "127.0.0.0/21"},
         "--scan: The address range holds 2046 addresses, more than the 1024 a scan asks at most "
         "(--scan-limit allows more)."},
        {{"--scan", "127.0.0.1,,127.0.0.2"}, "an empty item"},
        {{"--scan", "127.0.0.9-127.0.0.1"}, "the first address is above the last"},
        {{"--scan", "db1.example"}, "is not an IPv4 address"},
        {{"--scan", "224.0.0.1"}, "multicast"},
        {{"--from", "scan"}, "--from names scan: give the range with --scan."},
        {{"--from", "listing", "--scan", "127.0.0.1"}, "--scan needs scan among the sources"},
        {{"--from", "listing,ldap"}, "\"ldap\" is not a source"},
        {{"--from", "listing", "--directory", "ldap://localhost:1"},
         "--directory needs directory among the sources of --from."},
        {{"--scan-port", "1434"}, "take effect with --scan"},
        {{"--scan", "127.0.0.1", "--scan-port", "0"}, "--scan-port: the port \"0\""},
        {{"--scan", "127.0.0.1", "--scan-limit", "0"}, "--scan-limit takes a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome r = dbwizard(QStringList{"--list-servers"} + c.arguments, {}, kListingOnly);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_TRUE(r.err.contains(c.said)) << describe(r);
        EXPECT_EQ(r.out, "");
    }
}
