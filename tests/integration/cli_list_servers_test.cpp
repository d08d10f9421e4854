// --list-servers from the command line without a display: what the listing tool, the SQL
// Server Browser and the local instance give, and listing tools that misbehave (names that
// control the terminal, endless output, a tool that never ends, one that looks for secrets).
#include "ChildProcess.h"
#include "CliSupport.h"
#include "DiscoveryFixtures.h"
#include "FakeSqlBrowser.h"

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace dbw;
using namespace dbw::test::cli;

// The server search as the wizard's button runs it: the listing tool's names, the SQL Server
// Browser's instances and the local instance, each once, in that order.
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
              QStringList({"localhost", "127.0.0.1", "localhost\\INST", local}))
        << describe(text);
    EXPECT_EQ(text.err, "") << "no progress line when standard error is not a terminal";

    const QJsonObject result = json(dbwizard({"--list-servers", "--json"}, {}, environment));
    EXPECT_EQ(result["servers"].toArray().size(), 4);
    EXPECT_EQ(result["servers"].toArray().last().toString(), local);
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
