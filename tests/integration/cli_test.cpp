// The built program run from the command line without a display (QT_QPA_PLATFORM unset,
// DISPLAY empty) against the real test servers: --write then --check on MariaDB and PostgreSQL,
// the file compared whole with the one the wizard writes for the same values and opened
// pre-filled by the wizard, a failed test that leaves the file alone, refusals with exit status
// 2, JSON output parsed back, --help and --version; and the same commands against the SQL Server
// stand-in through Qt's ODBC driver and FreeTDS, asserted on what the stand-in received.
#include "CommandLine.h"
#include "DiscoveryFixtures.h"
#include "DroppedListener.h"
#include "FakeSqlBrowser.h"
#include "ProgramRun.h"
#include "QtDataAccess.h"
#include "QtText.h"
#include "ScriptedDialogs.h"
#include "ServerEnvironment.h"
#include "TdsServer.h"
#include "TestSupport.h"
#include "catalogue/Catalogue.h"
#include "settings/IniFile.h"
#include "wizard/DBConnectForm.h"
#include "wizard/PageTexts.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace dbw;
using dbw::test::dbwizard;
using dbw::test::describe;
using dbw::test::json;
using dbw::test::Outcome;
using dbw::test::programEnvironment;
using dbw::test::RunAs;

namespace {

QString fact(const char* name) {
    return toQString(test::serverFact(name));
}

struct Saved {
    const char* label;
    QString section; // --erp or --ws
    int systemType;
    QString system;
    QString caption;
    QString server; // as given on the command line
    QString port;   // --port, when given
    QString portUsed;
    QString database;
    bool passwordOnStdin; // else in DBWIZARD_PASSWORD
};

std::vector<Saved> connections() {
    const QString mysqlPort = fact("DBWIZARD_MYSQL_PORT");
    const QString pgPort = fact("DBWIZARD_PG_PORT");
    return {
        {"MariaDB", "--ws", 1, "Magento", "MySQL", "127.0.0.1:" + mysqlPort, "", mysqlPort,
         "magento", true},
        {"PostgreSQL", "--erp", 0, "Other", "PostgreSQL", "127.0.0.1", pgPort, pgPort, "erp_demo",
         false},
    };
}

// The wizard's form model, as the window drives it, in the folder.
class Wizard {
public:
    explicit Wizard(const std::filesystem::path& folder, std::vector<Text> args = {})
        : form(library, dialogs, folder.u16string()) {
        args.insert(args.begin(), (folder / "dbwizard").u16string());
        form.FormCreate(args);
    }
    void next() {
        form.run([&] { form.WizardControl.press(wizard::WizardButton::Next); });
    }
    Text page() const { return form.WizardControl.activePage().name; }

    // The manual path through the credentials page to the status page, which writes the file.
    void save(const Saved& c, const QString& password) {
        form.RadioGroupAutoManual.setItemIndex(1);
        next();
        form.RadioGroupSystemType.setItemIndex(c.systemType);
        next();
        ASSERT_EQ(page(), wizard::WCP5Connect);
        form.ImageComboBoxSystem.ItemIndex =
            form.ImageComboBoxSystem.Items.indexOf(fromQString(c.system));
        form.ImageComboBoxSql.ItemIndex =
            form.ImageComboBoxSql.Items.indexOf(fromQString(c.caption));
        form.ComboBoxServer.setText(u"127.0.0.1");
        form.EditPort.setText(fromQString(c.portUsed));
        form.EditUser.setText(u"wizard");
        form.EditPassword.setText(fromQString(password));
        form.ComboBoxDB.setText(fromQString(c.database));
        next();
        next();
        ASSERT_EQ(page(), wizard::WCP7Status) << utf8FromText(form.HTMLReview.text);
        EXPECT_TRUE(dialogs.errors.empty());
    }

    sqldata::QtDataAccess library{5};
    test::ScriptedDialogs dialogs;
    wizard::DBConnectForm form;
};

QStringList writeArguments(const Saved& c, const QString& settings) {
    QStringList a{"--write",    c.section,  "--system",   c.system, "--provider",
                  c.caption,    "--server", c.server,     "--user", "wizard",
                  "--database", c.database, "--settings", settings};
    if (!c.port.isEmpty()) {
        a << "--port" << c.port;
    }
    return a;
}

Outcome write(const Saved& c, const QString& settings, const QString& password) {
    if (c.passwordOnStdin) {
        return dbwizard(writeArguments(c, settings), password + "\n");
    }
    return dbwizard(writeArguments(c, settings), {}, {{"DBWIZARD_PASSWORD", password}});
}

} // namespace

TEST(CommandLine, WriteThenCheckSetsUpTheConnectionsTheWizardWouldWrite) {
    test::TempDir cli;
    test::TempDir window;
    const QString settings = toQString((cli / "settings.ini").u16string());
    const QString password = fact("DBWIZARD_TEST_PASSWORD");

    for (const Saved& c : connections()) {
        SCOPED_TRACE(c.label);
        const Outcome w = write(c, settings, password);
        EXPECT_EQ(w.status, 0) << describe(w);
        EXPECT_TRUE(w.out.contains("connection tested: OK")) << describe(w);
        Wizard(window.path()).save(c, password);
        EXPECT_EQ(test::readBytes(cli / "settings.ini"), test::readBytes(window / "settings.ini"));
    }

    // Both sections, ERP first, proven; the password never printed.
    const Outcome check =
        dbwizard({"--check", "--settings-folder", toQString(cli.path().u16string())});
    EXPECT_EQ(check.status, 0) << describe(check);
    const QStringList lines = check.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << describe(check);
    EXPECT_TRUE(lines[0].startsWith("[ERPConnection] system \"Other\", provider \"PostgreSQL\""));
    EXPECT_TRUE(lines[0].contains(": OK, server version ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("[WSConnection] system \"Magento\", provider \"MySQL\""));
    EXPECT_TRUE(lines[1].contains("user \"wizard\": OK, server version "))
        << lines[1].toStdString();

    const QJsonObject checked = json(dbwizard({"--check", "--json", "--settings", settings}));
    EXPECT_TRUE(checked["ok"].toBool());
    const QJsonArray sections = checked["sections"].toArray();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0]["section"].toString(), "ERPConnection");
    EXPECT_EQ(sections[0]["port"].toInt(), fact("DBWIZARD_PG_PORT").toInt());
    EXPECT_EQ(sections[0]["status"].toString(), "OK");
    EXPECT_FALSE(sections[0]["serverVersion"].toString().isEmpty());
    EXPECT_EQ(sections[1]["database"].toString(), "magento");

    const Outcome show = dbwizard({"--show", "--ws", "--json", "--settings", settings});
    const QJsonObject shown = json(show)["sections"].toArray().at(0).toObject();
    EXPECT_EQ(shown["user"].toString(), "wizard");
    EXPECT_EQ(shown["password"].toString(), "***");
    EXPECT_EQ(shown["system"].toString(), "Magento");
    for (const Outcome& r : {check, show, dbwizard({"--show", "--settings", settings})}) {
        EXPECT_FALSE(r.out.contains(password) || r.err.contains(password)) << describe(r);
    }

    // The same file opens pre-filled in the wizard.
    Wizard again(cli.path(), {u"/WS"});
    EXPECT_EQ(again.page(), wizard::WCP5Connect);
    EXPECT_EQ(again.form.ImageComboBoxSystem.selectedText(), u"Magento");
    EXPECT_EQ(again.form.ImageComboBoxSql.selectedText(), u"MySQL");
    EXPECT_EQ(again.form.EditPassword.text(), fromQString(password));
    EXPECT_EQ(again.form.ComboBoxDB.text(), u"magento");
}

TEST(CommandLine, AWrongPasswordFailsTheTestAndLeavesTheFileAsItWas) {
    test::TempDir cli;
    const QString settings = toQString((cli / "settings.ini").u16string());
    const Saved mariadb = connections()[0];
    ASSERT_EQ(write(mariadb, settings, fact("DBWIZARD_TEST_PASSWORD")).status, 0);
    const std::string before = test::readBytes(cli / "settings.ini");

    for (const Saved& c : connections()) {
        SCOPED_TRACE(c.label);
        const Outcome r = write(c, settings, "Wrong-Pass-7");
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_TRUE(r.err.contains("Error connecting to sql server: ")) << describe(r);
        EXPECT_TRUE(r.err.contains("nothing was written")) << describe(r);
        EXPECT_FALSE(r.out.contains("Wrong-Pass-7") || r.err.contains("Wrong-Pass-7"));
        EXPECT_EQ(test::readBytes(cli / "settings.ini"), before);
    }

    const QJsonObject failed = json(dbwizard(writeArguments(mariadb, settings) << "--json", {},
                                             {{"DBWIZARD_PASSWORD", "Wrong-Pass-7"}}));
    EXPECT_FALSE(failed["ok"].toBool());
    EXPECT_FALSE(failed["written"].toBool());
    EXPECT_TRUE(failed["message"].toString().contains("Access denied"));
    EXPECT_EQ(test::readBytes(cli / "settings.ini"), before);
}

TEST(CommandLine, WrongUsageAndDamagedFilesEndWithStatusTwoAndAClearMessage) {
    test::TempDir folder;
    const QString damaged = toQString((folder / "damaged.ini").u16string());
    const QString plainPassword = toQString((folder / "plain.ini").u16string());
    test::writeBytes(folder / "damaged.ini", std::string("\x7f"
                                                         "ELF\x02\x01\x01\0\0\0",
                                                         10));
    test::writeBytes(folder / "plain.ini",
                     "[ERPConnection]\r\nSQLProvider=MySQL\r\nSQLPassw=secret\r\n");
    const QString appConf = toQString((folder / "app.conf").u16string());
    const std::string appConfBytes = "DB_HOST=10.0.0.5\nLOG_LEVEL=debug\n";
    test::writeBytes(folder / "app.conf", appConfBytes);
    const QStringList writeWs{"--write", "--ws",   "--system",   "Magento",
                              "--user",  "wizard", "--database", "magento"};
    const QStringList magento{"--write",    "--ws",
                              "--server",   "127.0.0.1",
                              "--user",     "wizard",
                              "--database", "magento",
                              "--settings", toQString((folder / "settings.ini").u16string())};
    struct Case {
        const char* label;
        QStringList arguments;
        const char* message;
    };
    const Case cases[] = {
        {"password option",
         QStringList(magento) << "--system"
                              << "Magento"
                              << "--password"
                              << "Secret-9",
         "A password is never taken from the command line"},
        {"password=", {"--check", "--password=Secret-9"}, "standard input"},
        {"unknown system",
         QStringList(magento) << "--system"
                              << "Shopify",
         "Unknown web store \"Shopify\". Valid names: Magento, ShopaMine, PrestaShop, OpenCart, "
         "VirtueMart, Other."},
        {"unknown option", {"--chek"}, "Unknown option 'chek'."},
        {"database search for a system outside SQL Server",
         {"--find-databases", "--erp", "--system", "vasco"},
         "Vasco keeps its data in Firebird/InterBase: the search for databases (Windows sign-in "
         "or a SQL login) works only with SQL Server."},
        {"database search for an unknown system",
         {"--find-databases", "--erp", "--system", "Nowhere"},
         "Unknown ERP system \"Nowhere\"."},
        {"two commands", {"--check", "--show"}, "Give only one of --check and --show."},
        {"option of another command",
         {"--check", "--system", "SAP"},
         "--system cannot be used with --check."},
        {"window switch", {"/ERP", "--check"}, "cannot be combined with options"},
        {"damaged file", {"--check", "--settings", damaged}, "holds no connection section"},
        {"plain password",
         {"--show", "--settings", plainPassword},
         "SQLPassw does not decrypt with the settings key"},
        {"missing file",
         {"--check", "--settings-folder", toQString(folder.path().u16string())},
         "Cannot open file"},
        {"missing window folder", {"--settings-folder", damaged + "-nowhere"}, "is not a folder"},
        {"not a settings file",
         QStringList(writeWs) << "--server"
                              << "127.0.0.1"
                              << "--settings" << appConf,
         "is not a settings file (line 1 is not a [section], a key=value entry inside a section, a "
         "comment or blank); it was left as it is."},
        {"server that reads back otherwise",
         QStringList(writeWs) << "--server"
                              << "\"a:b\":5"
                              << "--settings" << toQString((folder / "settings.ini").u16string()),
         "cannot be stored: its host \"a:b\" holds a \":\""},
        {"device", {"--show", "--settings", "/dev/zero"}, "It is not a regular file."},
    };
    for (const Case& c : cases) {
        const Outcome r = dbwizard(c.arguments, "Secret-9\n");
        EXPECT_EQ(r.status, 2) << c.label << "\n" << describe(r);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << c.label << "\n" << describe(r);
        EXPECT_FALSE(r.out.contains("Secret-9") || r.err.contains("Secret-9")) << c.label;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini"));
    EXPECT_EQ(test::readBytes(folder / "app.conf"), appConfBytes);

    const QJsonObject error = json(dbwizard({"--show", "--json", "--settings", damaged}));
    EXPECT_EQ(error["exitStatus"].toInt(), 2);
    EXPECT_TRUE(error["error"].toString().contains("holds no connection section"));
}

namespace {

// Runs the program with arguments given as bytes (QProcess would pass them as text), the
// password in the environment; returns the exit status and standard output.
std::pair<int, std::string> dbwizardWithBytes(const std::vector<std::string>& arguments) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return {-1, ""};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(channel[1], 1);
        ::close(channel[0]);
        ::close(channel[1]);
        ::unsetenv("QT_QPA_PLATFORM");
        ::setenv("DISPLAY", "", 1);
        ::setenv("DBWIZARD_PASSWORD", "Secret-9", 1);
        std::vector<char*> argv{const_cast<char*>(DBWIZARD_EXE)};
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(DBWIZARD_EXE, argv.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

} // namespace

TEST(CommandLine, FileNamesThatAreNotUtf8ReachTheSystemUnchanged) {
    test::TempDir folder;
    const std::filesystem::path site = folder / "caf\xE9";
    std::filesystem::create_directory(site);
    const auto [written, said] = dbwizardWithBytes(
        {"--write", "--ws", "--system", "Magento", "--server", "127.0.0.1", "--user", "wizard",
         "--database", "magento", "--no-test", "--settings-folder", site.string()});
    EXPECT_EQ(written, 0) << said;
    EXPECT_NE(said.find("Written to \"" + (site / "settings.ini").string() + "\""),
              std::string::npos)
        << said;
    ASSERT_TRUE(std::filesystem::exists(site / "settings.ini"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
    const std::string file = (folder / "r\xE9sum\xE9.ini").string();
    std::filesystem::copy_file(site / "settings.ini", file);
    const auto [shown, text] = dbwizardWithBytes({"--show", "--settings", file});
    EXPECT_EQ(shown, 0) << text;
    EXPECT_NE(text.find("SQLDB=magento"), std::string::npos) << text;
}

TEST(CommandLine, ListDatabasesPrintsTheServersDatabases) {
    const QString server = "127.0.0.1:" + fact("DBWIZARD_MYSQL_PORT");
    const QString password = fact("DBWIZARD_TEST_PASSWORD");
    const Outcome text = dbwizard(
        {"--list-databases", "--provider", "MySQL", "--server", server, "--user", "wizard"},
        password + "\n");
    EXPECT_EQ(text.status, 0) << describe(text);
    const QStringList names = text.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(names.contains("magento") && names.contains("prestashop")) << describe(text);

    const Outcome failed = dbwizard({"--list-databases", "--provider", "MySQL", "--server", server,
                                     "--user", "wizard", "--json"},
                                    "Wrong-Pass-7\n");
    EXPECT_EQ(failed.status, 1) << describe(failed);
    const QJsonObject result = json(failed);
    EXPECT_FALSE(result["ok"].toBool());
    EXPECT_TRUE(result["message"].toString().startsWith("Error getting a list of databases: "));
    EXPECT_TRUE(result["databases"].toArray().isEmpty());
}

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

// Listing tools that misbehave. Nobody else is asked (no Browser, no sqlservr runs).
const QList<std::pair<QString, QString>> kListingOnly = {{"DBWIZARD_BROWSE_TARGETS", "none"}};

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
        program + "'\n  p=$(awk '/^PPid:/ {print $2}' /proc/$p/status)\ndone\n"});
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

TEST(CommandLine, HelpAndVersion) {
    const Outcome help = dbwizard({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--check", "--write", "--show", "--list-databases", "--list-servers",
                               "--json", "--settings-folder", "DBWIZARD_PASSWORD"}) {
        EXPECT_TRUE(help.out.contains(option)) << option;
    }
    const Outcome version = dbwizard({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, QStringLiteral("dbwizard " DBWIZARD_VERSION "\n"));
    EXPECT_EQ(json(dbwizard({"--version", "--json"}))["version"].toString(), DBWIZARD_VERSION);
}

namespace {

const char kSqlServerVersion[] = "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\tOct  8 "
                                 "2022 00:00:00 \n\tDeveloper Edition (64-bit) on Linux";

struct Login {
    const char* label;
    QString user;
    QString password;
};

// Names and passwords that a connection string or a settings file could bend.
std::vector<Login> awkwardLogins() {
    QString longPassword;
    for (int i = 0; longPassword.size() < 128; ++i) {
        longPassword += QStringLiteral("Ab;9}=č ").at(i % 8);
    }
    return {
        {"semicolon", "semi;colon", "pa;ss;"},
        {"closing brace", "brace}user", "}pass}"},
        {"opening brace", "{open", "{pass{"},
        {"doubled braces", "dbl}}user", "x}}y}}"},
        {"equals sign", "eq=user", "=a=b="},
        {"apostrophe", "o'brien", "it's'"},
        {"double quote", "q\"user\"", "\"quoted\""},
        {"blanks at both ends", "  spaced  ", "  blank ends  "},
        {"non-ASCII", QString::fromUtf8("uporabnik_ščž"), QString::fromUtf8("Geslo-čćžšđ-日本-€")},
        {"128 characters", QString(128, QLatin1Char('u')), longPassword},
        {"empty password", "nopass", ""},
    };
}

// A stand-in whose SQL logins are the given ones, besides the operator's Windows login; it
// records passwords in clear.
std::string sqlServerCatalogue(const std::vector<Login>& logins, const QStringList& databases) {
    QJsonArray list;
    for (const Login& l : logins) {
        list.append(QJsonObject{{"name", l.user}, {"password", l.password}});
    }
    list.append(QJsonObject{{"name", "DBWIZARD\\operator"},
                            {"windows", dbw::test::TdsServer::operatorPrincipal()}});
    QJsonArray names;
    for (const QString& name : databases) {
        names.append(QJsonObject{{"name", name}});
    }
    const QJsonObject catalogue{{"record_passwords", true},
                                {"version", kSqlServerVersion},
                                {"logins", list},
                                {"databases", names}};
    return QJsonDocument(catalogue).toJson().toStdString();
}

// The events the stand-in recorded after the first `from`.
std::vector<QJsonObject> since(const dbw::test::TdsServer& server, std::size_t from,
                               const QString& name) {
    std::vector<QJsonObject> all = server.events();
    std::vector<QJsonObject> out;
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i]["event"].toString() == name) {
            out.push_back(all[i]);
        }
    }
    return out;
}

QStringList sqlServerWrite(const dbw::test::TdsServer& server, const Login& l,
                           const QString& settings) {
    return {"--write",    "--erp",
            "--system",   "Pantheon",
            "--provider", "Microsoft SQL Server",
            "--server",   QStringLiteral("127.0.0.1:%1").arg(server.port()),
            "--user",     l.user,
            "--database", "PANTHEON_DEMO",
            "--settings", settings};
}

} // namespace

// Every user name and password reaches SQL Server byte for byte, from --write (the test
// connection) and again from --check (read back from the file), and the file holds them
// exactly; a server that knows another password fails the check.
TEST(CommandLine, SqlServerWriteAndCheckCarryUserAndPasswordByteForByte) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const std::vector<Login> logins = awkwardLogins();
    const dbw::test::TdsServer server(sqlServerCatalogue(logins, {"master", "PANTHEON_DEMO"}));
    ASSERT_TRUE(server.started()) << server.failure();
    test::TempDir folder;

    const auto expectSignedIn = [&](std::size_t from, const Login& l) {
        const auto logins = since(server, from, "login");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0]["kind"].toString(), "sql");
        EXPECT_EQ(logins[0]["user"].toString().toStdString(), l.user.toStdString());
        EXPECT_EQ(logins[0]["password_hex"].toString().toStdString(),
                  dbw::test::TdsServer::passwordHex(l.password).toStdString());
        EXPECT_EQ(logins[0]["outcome"].toString(), "ok");
        QStringList batches;
        for (const QJsonObject& b : since(server, from, "batch")) {
            batches << b["text"].toString();
        }
        EXPECT_TRUE(batches.contains("USE [PANTHEON_DEMO]")) << batches.join(" | ").toStdString();
    };

    for (const Login& l : logins) {
        SCOPED_TRACE(l.label);
        const QString file = toQString((folder / (std::string(l.label) + ".ini")).u16string());
        std::size_t from = server.events().size();
        const Outcome w = dbwizard(sqlServerWrite(server, l, file), l.password + "\n");
        EXPECT_EQ(w.status, 0) << describe(w);
        expectSignedIn(from, l);
        if (!QFileInfo::exists(file)) {
            ADD_FAILURE() << "nothing written";
            continue;
        }
        const auto saved = [&](const char16_t* key) {
            return utf8FromText(fReadINI(fromQString(file), u"ERPConnection", key, true));
        };
        EXPECT_EQ(saved(u"SQLUser"), l.user.toStdString());
        EXPECT_EQ(saved(u"SQLPassw"), l.password.toStdString());

        from = server.events().size();
        const Outcome check = dbwizard({"--check", "--settings", file});
        EXPECT_EQ(check.status, 0) << describe(check);
        const QString line = QStringLiteral("[ERPConnection] system \"Pantheon\", provider \"SQL "
                                            "Server\", server \"127.0.0.1\", port %1, database "
                                            "\"PANTHEON_DEMO\", user \"%2\": OK, server version "
                                            "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)\n")
                                 .arg(server.port())
                                 .arg(l.user);
        EXPECT_EQ(check.out.toStdString(), line.toStdString());
        expectSignedIn(from, l);
        if (!l.password.isEmpty()) {
            EXPECT_FALSE(w.out.contains(l.password) || w.err.contains(l.password) ||
                         check.out.contains(l.password) || check.err.contains(l.password));
        }
    }

    // The same user on a server that knows another password: the check fails, and the server
    // received the file's password unchanged.
    const Login saved{"saved", "semi;colon", "Saved-Pass-7"};
    const dbw::test::TdsServer other(
        sqlServerCatalogue({{"other", saved.user, "Other-Pass-8"}}, {"master", "PANTHEON_DEMO"}));
    ASSERT_TRUE(other.started()) << other.failure();
    const QString file = toQString((folder / "other.ini").u16string());
    ASSERT_EQ(
        dbwizard(sqlServerWrite(other, saved, file) << "--no-test", saved.password + "\n").status,
        0);
    const Outcome check = dbwizard({"--check", "--erp", "--settings", file});
    EXPECT_EQ(check.status, 1) << describe(check);
    EXPECT_TRUE(check.out.startsWith("[ERPConnection] system \"Pantheon\"")) << describe(check);
    EXPECT_TRUE(check.out.contains(": Failed: Error connecting to sql server: "))
        << describe(check);
    EXPECT_TRUE(check.out.contains("Login failed for user 'semi;colon'")) << describe(check);
    EXPECT_FALSE(check.out.contains(saved.password) || check.err.contains(saved.password));
    const auto attempts = other.events("login");
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0]["outcome"].toString(), "failed");
    EXPECT_EQ(attempts[0]["password_hex"].toString(),
              dbw::test::TdsServer::passwordHex(saved.password));
}

// FreeTDS ends a braced value at the first "};": such a password is refused before any
// connection is made. The driver, not the command, cannot carry it (Microsoft's driver can), so
// it is a failed connection test (status 1), not wrong usage.
TEST(CommandLine, SqlServerPasswordTheDriverCannotCarryIsRefusedBeforeConnecting) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const Login login{"brace-semicolon", "wizard", "Se};cret-42"};
    const dbw::test::TdsServer server(sqlServerCatalogue({login}, {"master", "PANTHEON_DEMO"}));
    ASSERT_TRUE(server.started()) << server.failure();
    test::TempDir folder;
    const QString file = toQString((folder / "settings.ini").u16string());

    const Outcome r = dbwizard(sqlServerWrite(server, login, file), login.password + "\n");
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(r.err.contains("The password cannot be passed to the ODBC driver: it holds "
                               "\"};\", which the FreeTDS driver takes as the end of the value."))
        << describe(r);
    EXPECT_TRUE(r.err.contains("nothing was written")) << describe(r);
    EXPECT_FALSE(r.out.contains(login.password) || r.err.contains(login.password));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(server.events("connect").empty());
}

// The databases of the catalogue, signed in with a SQL login (password on standard input) and
// with the operator's Kerberos ticket; without a ticket the message ends with the hint.
TEST(CommandLine, SqlServerListDatabasesWithSqlAndWindowsSignIn) {
    DBWIZARD_REQUIRE_KERBEROS();
    const Login login{"sql", "lister", "List;Pass}9"};
    const QStringList databases{"master", "tempdb", "PANTHEON_DEMO", QString::fromUtf8("Šola")};
    const dbw::test::TdsServer server(sqlServerCatalogue({login}, databases));
    ASSERT_TRUE(server.started()) << server.failure();
    const QStringList list{"--list-databases", "--provider", "Microsoft SQL Server", "--server",
                           QStringLiteral("127.0.0.1:%1").arg(server.port())};
    QStringList expected = databases;
    expected.sort(Qt::CaseInsensitive);

    const Outcome sql =
        dbwizard(QStringList(list) << "--user" << login.user, login.password + "\n");
    EXPECT_EQ(sql.status, 0) << describe(sql);
    QStringList names = sql.out.split('\n', Qt::SkipEmptyParts);
    names.sort(Qt::CaseInsensitive);
    EXPECT_EQ(names.join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_FALSE(sql.out.contains(login.password) || sql.err.contains(login.password));

    const Outcome windows = dbwizard(list);
    EXPECT_EQ(windows.status, 0) << describe(windows);
    names = windows.out.split('\n', Qt::SkipEmptyParts);
    names.sort(Qt::CaseInsensitive);
    EXPECT_EQ(names.join(" | ").toStdString(), expected.join(" | ").toStdString());

    const auto logins = server.events("login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0]["kind"].toString(), "sql");
    EXPECT_EQ(logins[0]["user"].toString(), login.user);
    EXPECT_EQ(logins[0]["password_hex"].toString(),
              dbw::test::TdsServer::passwordHex(login.password));
    EXPECT_EQ(logins[1]["kind"].toString(), "windows");
    EXPECT_EQ(logins[1]["principal"].toString(), dbw::test::TdsServer::operatorPrincipal());
    for (const QJsonObject& l : logins) {
        EXPECT_EQ(l["outcome"].toString(), "ok");
    }

    // A missing cache, and an empty cache file, on which libkrb5 1.20 may crash inside the
    // driver's gss_init_sec_context (krb5_free_principal under krb5_cccol_have_content): the
    // program reads the cache first and says what is wrong.
    test::TempDir noTicket;
    test::writeBytes(noTicket / "empty", "");
    for (const char* cache : {"ccache", "empty"}) {
        SCOPED_TRACE(cache);
        const Outcome r = dbwizard(
            list, {}, {{"KRB5CCNAME", toQString(u"FILE:" + (noTicket / cache).u16string())}});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_TRUE(r.err.startsWith("dbwizard: Error getting a list of databases: "))
            << describe(r);
        EXPECT_TRUE(r.err.contains("No Kerberos ticket for Windows sign-in (")) << describe(r);
        EXPECT_TRUE(r.err.endsWith("): sign in with kinit, or use a SQL login.\n")) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.contains(login.password));
    }
    EXPECT_EQ(server.events("login").size(), 2u) << "no sign-in without a ticket";
}

// The window's automatic walk without the window: the listing tool names the stand-in, every
// database is opened with the operator's Kerberos ticket (or a SQL login), the Pantheon ones
// are printed and the refusal goes to standard error; a walk that finds nothing ends with 1.
TEST(CommandLine, FindDatabasesWalksTheSearchedServersAsTheWindowDoes) {
    DBWIZARD_REQUIRE_KERBEROS();
    const Login login{"sql", "finder", "Find;Pass}7"};
    const auto pantheon = [](const char* name, const char* company, const char* lastLogin) {
        return QJsonObject{
            {"name", name},
            {"pantheon", QJsonObject{{"company", company}, {"last_login", lastLogin}}}};
    };
    const QJsonObject catalogue{
        {"record_passwords", true},
        {"logins", QJsonArray{QJsonObject{{"name", "DBWIZARD\\operator"},
                                          {"windows", dbw::test::TdsServer::operatorPrincipal()},
                                          {"denied", QJsonArray{"model"}}},
                              QJsonObject{{"name", login.user}, {"password", login.password}}}},
        {"databases", QJsonArray{pantheon("ERP_A", "A d.o.o.", "2024-03-01 10:15:00"),
                                 QJsonObject{{"name", "master"}}, QJsonObject{{"name", "model"}},
                                 pantheon("PA\tB", "B\nd.o.o.", "2024-02-29 23:59:00"),
                                 QJsonObject{{"name", "tempdb"}}}}};
    const dbw::test::TdsServer server(QJsonDocument(catalogue).toJson().toStdString());
    ASSERT_TRUE(server.started()) << server.failure();
    const std::string port = std::to_string(server.port());
    const dbw::test::FakeSqlcmd listing(0, "\r\nServers:\r\n    localhost:" + port + "\r\n");
    const QStringList find{"--find-databases", "--erp", "--system", "pantheon"};
    const QString lastLoginA =
        "Last login = " + QLocale().toString(QDate(2024, 3, 1), QLocale::ShortFormat);
    const QString lastLoginB =
        "Last login = " + QLocale().toString(QDate(2024, 2, 29), QLocale::ShortFormat);
    const QString rows = QStringLiteral("A d.o.o.\tlocalhost\t%1\tERP_A\t%2\n"
                                        "B\\nd.o.o.\tlocalhost\t%1\tPA\\tB\t%3\n")
                             .arg(QString::fromStdString(port), lastLoginA, lastLoginB);

    const Outcome windows = dbwizard(find, {}, kListingOnly);
    EXPECT_EQ(windows.status, 0) << describe(windows);
    EXPECT_EQ(windows.out.toStdString(), rows.toStdString());
    EXPECT_TRUE(windows.err.startsWith("Error connecting to database model:Error connecting to "
                                       "database: "))
        << describe(windows);
    EXPECT_EQ(windows.err.count('\n'), 1) << describe(windows);

    const Outcome asJson = dbwizard(QStringList(find) << "--json", {}, kListingOnly);
    EXPECT_EQ(asJson.status, 0) << describe(asJson);
    const QJsonArray found = QJsonDocument::fromJson(asJson.out.toUtf8()).array();
    ASSERT_EQ(found.size(), 2) << describe(asJson);
    EXPECT_EQ(found[1].toObject(), (QJsonObject{{"company", "B\nd.o.o."},
                                                {"server", "localhost"},
                                                {"port", QString::fromStdString(port)},
                                                {"database", "PA\tB"},
                                                {"info", lastLoginB}}));

    const auto windowsLogins = server.events("login");
    ASSERT_FALSE(windowsLogins.empty());
    for (const QJsonObject& l : windowsLogins) {
        EXPECT_EQ(l["kind"].toString(), "windows");
        EXPECT_EQ(l["principal"].toString(), dbw::test::TdsServer::operatorPrincipal());
    }

    // A SQL login opens model too (it is not refused), but model holds no Pantheon tables.
    std::size_t from = server.events().size();
    const Outcome sql =
        dbwizard(QStringList(find) << "--user" << login.user, login.password + "\n", kListingOnly);
    EXPECT_EQ(sql.status, 0) << describe(sql);
    EXPECT_EQ(sql.out.toStdString(), rows.toStdString());
    EXPECT_EQ(sql.err, "") << describe(sql);
    const auto sqlLogins = since(server, from, "login");
    ASSERT_EQ(sqlLogins.size(), 1u);
    EXPECT_EQ(sqlLogins[0]["kind"].toString(), "sql");
    EXPECT_EQ(sqlLogins[0]["user"].toString(), login.user);
    EXPECT_EQ(sqlLogins[0]["password_hex"].toString(),
              dbw::test::TdsServer::passwordHex(login.password));

    // Nothing found: a wrong password, and the walk says why.
    from = server.events().size();
    const Outcome none = dbwizard(QStringList(find) << "--user" << login.user << "--json",
                                  QStringLiteral("Wrong-1\n"), kListingOnly);
    EXPECT_EQ(none.status, 1) << describe(none);
    EXPECT_EQ(QJsonDocument::fromJson(none.out.toUtf8()).array(), QJsonArray()) << describe(none);
    EXPECT_TRUE(none.err.startsWith(
        QString::fromStdString("Error connecting to server localhost:" + port + " - ")))
        << describe(none);
    EXPECT_TRUE(none.err.contains("Login failed for user 'finder'")) << describe(none);
    EXPECT_TRUE(none.err.contains("(why: sign-in: The server refused the sign-in of \"finder\": "
                                  "the user name or the password is wrong.)"))
        << describe(none);
    EXPECT_EQ(since(server, from, "login").size(), 1u);
    for (const Outcome& r : {windows, asJson, sql, none}) {
        EXPECT_FALSE(r.out.contains(login.password) || r.err.contains(login.password));
    }
}

// The walk's connections take --connect-timeout: servers that accept and never answer cost
// about one time-out together, not the default 15 s. The bound is generous (three time-outs):
// it catches the wrong time-out, not a slow machine.
TEST(CommandLine, FindDatabasesGivesSilentServersTheConnectTimeout) {
    DBWIZARD_REQUIRE_KERBEROS();
    const QJsonObject catalogue{
        {"logins", QJsonArray{QJsonObject{{"name", "DBWIZARD\\operator"},
                                          {"windows", dbw::test::TdsServer::operatorPrincipal()}}}},
        {"databases", QJsonArray{QJsonObject{{"name", "master"}},
                                 QJsonObject{{"name", "PA_LATE"},
                                             {"pantheon", QJsonObject{{"company", "Late d.o.o."},
                                                                      {"last_login",
                                                                       "2024-03-01 10:00:00"}}}}}}};
    const dbw::test::TdsServer server(QJsonDocument(catalogue).toJson().toStdString());
    ASSERT_TRUE(server.started()) << server.failure();
    constexpr int kSilent = 4;
    constexpr int kTimeoutSeconds = 2;
    std::vector<std::unique_ptr<dbw::test::DroppedListener>> silent;
    std::string listing = "\r\nServers:\r\n";
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<dbw::test::DroppedListener>());
        ASSERT_NE(silent.back()->port(), 0);
        listing += "    localhost:" + std::to_string(silent.back()->port()) + "\r\n";
    }
    listing += "    localhost:" + std::to_string(server.port()) + "\r\n";
    const dbw::test::FakeSqlcmd sqlcmd(0, listing);

    QElapsedTimer wall;
    wall.start();
    const Outcome r = dbwizard({"--find-databases", "--erp", "--system", "pantheon",
                                "--connect-timeout", QString::number(kTimeoutSeconds)},
                               {}, kListingOnly);
    const qint64 ms = wall.elapsed();
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(r.out.contains("\tPA_LATE\t")) << describe(r);
    EXPECT_EQ(r.err.count("Error connecting to server localhost:"), kSilent) << describe(r);
    // Each line says why.
    EXPECT_EQ(r.err.count(" accepts connections, but nothing answers within 2 s: it is not SQL "
                          "Server, or the server is not ready.)"),
              kSilent)
        << describe(r);
    EXPECT_LT(ms, 3 * kTimeoutSeconds * 1000)
        << "the silent servers were given longer than " << kTimeoutSeconds << " s\n"
        << describe(r);
}

// -h and -v are --help and --version; a run that needs the window says, without a display,
// that it needs one and what works without it, instead of Qt aborting.
TEST(CommandLine, ShortOptionsAndRunsThatNeedTheWindowWithoutADisplay) {
    test::TempDir folder;
    const Outcome help = dbwizard({"-h"});
    EXPECT_EQ(help.status, 0) << describe(help);
    EXPECT_EQ(help.out, dbwizard({"--help"}).out);
    const Outcome version = dbwizard({"-v"});
    EXPECT_EQ(version.status, 0) << describe(version);
    EXPECT_EQ(version.out, QStringLiteral("dbwizard " DBWIZARD_VERSION "\n"));

    for (const QStringList& arguments :
         {QStringList{}, QStringList{"/ERP"},
          QStringList{"--settings-folder", toQString(folder.path().u16string())}}) {
        const Outcome r = dbwizard(arguments);
        EXPECT_EQ(r.status, 2) << arguments.join(' ').toStdString() << "\n" << describe(r);
        EXPECT_EQ(r.err.count('\n'), 1) << describe(r);
        EXPECT_TRUE(r.err.startsWith("dbwizard: the wizard's window needs a display"))
            << describe(r);
        for (const char* command : {"--check", "--write", "--show", "--find-databases"}) {
            EXPECT_TRUE(r.err.contains(command)) << command << "\n" << describe(r);
        }
    }
}

// --help in at most 80 columns, grouped, with the valid names, the environment and the exit
// statuses; a wrong option gets one line that points to --help.
TEST(CommandLine, HelpIsGroupedNarrowAndCompleteAndMistakesGetOneLine) {
    const Outcome help = dbwizard({"--help"});
    ASSERT_EQ(help.status, 0);
    for (const QString& line : help.out.split('\n')) {
        EXPECT_LE(line.size(), 80) << line.toStdString();
    }
    QStringList expected{"Commands",          "Connection:",          "Files:",
                         "Output:",           "Environment:",         "Exit status:",
                         "DBWIZARD_PASSWORD", "DBWIZARD_INI_KEY",     "--connect-timeout SECONDS",
                         "[IPv6 address]",    "Microsoft SQL Server", "PostgreSQL",
                         "ShopaMine"};
    for (const Text& name : Catalogue::build().ListERP) {
        expected << toQString(name);
    }
    const QString flat = QString(help.out).replace(QRegularExpression("\\s+"), " ");
    for (const QString& word : expected) {
        EXPECT_TRUE(flat.contains(word)) << word.toStdString();
    }

    for (const QStringList& wrong :
         {QStringList{"--chek"}, QStringList{"--help-all"}, QStringList{"--show", "--nope"}}) {
        const Outcome r = dbwizard(wrong);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_EQ(r.out, "") << describe(r);
        EXPECT_EQ(r.err.count('\n'), 1) << describe(r);
        EXPECT_TRUE(r.err.contains("Unknown option") && r.err.contains("dbwizard --help"))
            << describe(r);
    }
}

// Ports outside 1-65535 and malformed servers are refused before a password is asked for, a
// connection tried or a file written; every other argument is checked before the password.
TEST(CommandLine, ArgumentsAreCheckedBeforeThePasswordIsAskedFor) {
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    const QString mysql = "127.0.0.1:" + fact("DBWIZARD_MYSQL_PORT");
    const QStringList magento{"--write", "--ws",       "--system", "Magento",    "--user",
                              "wizard",  "--database", "magento",  "--settings", settings};
    struct Case {
        QStringList arguments;
        const char* message;
    };
    const Case cases[] = {
        {QStringList(magento) << "--server"
                              << "127.0.0.1"
                              << "--port"
                              << "70000",
         "The port \"70000\" is not a port number (1 to 65535)."},
        {QStringList(magento) << "--server"
                              << "127.0.0.1"
                              << "--port"
                              << "65536",
         "\"65536\" is not a port number"},
        {QStringList(magento) << "--server"
                              << "127.0.0.1"
                              << "--port"
                              << "-1",
         "\"-1\" is not a port number"},
        {QStringList(magento) << "--server"
                              << "127.0.0.1:0"
                              << "--no-test",
         "\"0\" is not a port number"},
        {QStringList(magento) << "--server"
                              << "127.0.0.1:99999",
         "\"99999\" is not a port"},
        {QStringList(magento) << "--server" << mysql << "--provider"
                              << "Nope",
         "Unknown provider \"Nope\""},
        {QStringList(magento) << "--server" << mysql << "--system"
                              << "Shopify",
         "--system is given twice"},
        {QStringList{"--write", "--ws", "--system", "Shopify", "--server", mysql, "--user", "w",
                     "--database", "d", "--settings", settings},
         "Unknown web store \"Shopify\""},
        {QStringList(magento) << "--server" << mysql << "--connect-timeout"
                              << "0",
         "--connect-timeout takes whole seconds from 1 to 3600"},
        {{"--list-databases", "--provider", "MySQL", "--server", mysql, "--user", "wizard",
          "--port", "70000"},
         "\"70000\" is not a port number"},
        {{"--list-databases", "--provider", "Nope", "--server", mysql, "--user", "wizard"},
         "Unknown provider"},
        {{"--check", "--settings", settings, "--connect-timeout", "soon"},
         "--connect-timeout takes whole seconds"},
    };
    for (const Case& c : cases) {
        // No password on standard input: asking for it would end with "No password".
        const Outcome r = dbwizard(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments.join(' ').toStdString() << "\n" << describe(r);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message)))
            << c.arguments.join(' ').toStdString() << "\n"
            << describe(r);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini"));
}

// IPv6 literals: bracketed with a port, or bare, are the host (and the port); the file keeps
// them so that --show and the wizard read them back the same.
TEST(CommandLine, IPv6ServersAreSavedAsHostAndPort) {
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    const QStringList write{"--write",   "--ws",       "--system",   "Magento",
                            "--user",    "wizard",     "--database", "magento",
                            "--no-test", "--settings", settings,     "--server"};
    struct Case {
        QString server;
        QString host;
        int port;
    };
    for (const Case& c : {Case{"[::1]:3306", "::1", 3306}, Case{"::1", "::1", 0},
                          Case{"[fe80::1%eth0]", "fe80::1%eth0", 0},
                          Case{"[2001:db8::7]:5432", "2001:db8::7", 5432}}) {
        const Outcome w = dbwizard(QStringList(write) << c.server, "pw\n");
        ASSERT_EQ(w.status, 0) << describe(w);
        EXPECT_EQ(toQString(fReadINI(fromQString(settings), u"WSConnection", u"SQLServer", false)),
                  c.host);
        const QJsonObject shown =
            json(dbwizard({"--show", "--json", "--settings", settings}))["sections"]
                .toArray()
                .at(0)
                .toObject();
        EXPECT_EQ(shown["server"].toString(), c.host) << c.server.toStdString();
        EXPECT_EQ(shown["port"].toInt(), c.port) << c.server.toStdString();
    }
}

namespace {

// A port on loopback that takes connections and never answers (as a firewall that drops them
// looks to a client waiting for the server's greeting).
class SilentServer {
public:
    SilentServer() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(m_socket, 8) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~SilentServer() { ::close(m_socket); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A loopback port nothing listens on.
int closedPort() {
    const SilentServer taken;
    return taken.port();
}

} // namespace

// --connect-timeout reaches the driver: a server that never answers ends the check with the
// driver's time-out, and the run ends.
TEST(CommandLine, ConnectTimeoutEndsAConnectionThatNeverAnswers) {
    const SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    ASSERT_EQ(dbwizard({"--write", "--erp", "--system", "Other", "--provider", "PostgreSQL",
                        "--server", QStringLiteral("127.0.0.1:%1").arg(silent.port()), "--user",
                        "wizard", "--database", "erp_demo", "--no-test", "--settings", settings},
                       "pw\n")
                  .status,
              0);
    const Outcome r = dbwizard({"--check", "--settings", settings, "--connect-timeout", "1"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(r.out.contains(": Failed: ") && r.out.contains("timeout")) << describe(r);
}

// Output contracts: a full standard output fails the run; a driver message of several lines
// stays on its section's line; a failed --write reports what was asked for; the file is read
// once.
TEST(CommandLine, OutputIsWholeOneLineASectionAndTheFileIsReadOnce) {
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    const QString pgClosed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    ASSERT_EQ(dbwizard({"--write", "--erp", "--system", "Other", "--provider", "PostgreSQL",
                        "--server", pgClosed, "--user", "wizard", "--database", "erp_demo",
                        "--no-test", "--settings", settings},
                       "pw\n")
                  .status,
              0);

    for (const QStringList& arguments :
         {QStringList{"--show", "--settings", settings}, QStringList{"--help"},
          QStringList{"--show", "--json", "--settings", settings}}) {
        const Outcome full = dbwizard(arguments, {}, {}, RunAs{.standardOutputFile = "/dev/full"});
        EXPECT_NE(full.status, 0) << describe(full);
        EXPECT_TRUE(full.err.contains("cannot write to standard output: No space left on device"))
            << describe(full);
    }

    // PostgreSQL's refusal spans lines ("... Connection refused\n\tIs the server running ...").
    const Outcome check = dbwizard({"--check", "--settings", settings});
    EXPECT_EQ(check.status, 1) << describe(check);
    EXPECT_EQ(check.out.count('\n'), 1) << describe(check);
    EXPECT_TRUE(check.out.contains("Is the server running")) << describe(check);

    const QJsonObject failed =
        json(dbwizard({"--write", "--ws", "--system", "Magento", "--server", pgClosed, "--user",
                       "shop", "--database", "magento_live", "--settings", settings, "--json"},
                      "pw\n"));
    EXPECT_FALSE(failed["written"].toBool());
    EXPECT_EQ(failed["database"].toString(), "magento_live");
    EXPECT_EQ(failed["user"].toString(), "shop");
    EXPECT_EQ(failed["server"].toString(), "127.0.0.1");

    // Every open of the file, as inotify reports it.
    const int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (folder / "settings.ini").c_str(), IN_OPEN), 0);
    for (const QStringList& arguments : {QStringList{"--show", "--settings", settings},
                                         QStringList{"--check", "--erp", "--settings", settings}}) {
        ASSERT_NE(dbwizard(arguments).status, 2);
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                p += sizeof(inotify_event) + event->len;
            }
        }
        EXPECT_EQ(opens, 1) << arguments.join(' ').toStdString();
    }
    ::close(watch);
}

// The program's folder is the default place of settings.ini only where it may hold one: a
// system folder, or one the user may not write, needs --settings or --settings-folder.
TEST(CommandLine, ProgramFolderThatCannotHoldTheSettingsNeedsAnOption) {
    for (const char* system : {"/usr/bin", "/usr/bin/", "/bin", "/usr/local/bin", "/usr/sbin"}) {
        if (QFileInfo::exists(system)) {
            EXPECT_TRUE(app::programFolderRefusal(system).contains("is a system folder")) << system;
        }
    }
    test::TempDir folder;
    EXPECT_EQ(app::programFolderRefusal(toQString(folder.path().u16string())), "");

    // The program copied into a folder of its own: its settings.ini is the default there,
    // until the folder may not be written.
    const std::filesystem::path bin = folder / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(DBWIZARD_EXE, bin / "dbwizard");
    const RunAs copied{.program = toQString((bin / "dbwizard").u16string()), .asNobody = true};
    const QStringList write{"--write", "--ws",   "--system",   "Magento", "--server", "127.0.0.1",
                            "--user",  "wizard", "--database", "magento", "--no-test"};
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    const Outcome beside = dbwizard(write, "pw\n", {}, RunAs{.program = copied.program});
    EXPECT_EQ(beside.status, 0) << describe(beside);
    EXPECT_TRUE(std::filesystem::exists(bin / "settings.ini"));
    std::filesystem::remove(bin / "settings.ini");

    std::filesystem::permissions(
        bin, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                 std::filesystem::perms::others_exec);
    for (const QStringList& arguments : {write, QStringList{"--show"}, QStringList{"--check"}}) {
        const Outcome r = dbwizard(arguments, "pw\n", {}, copied);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_TRUE(r.err.contains("may not be written, so it cannot hold the settings file: "
                                   "give --settings FILE or --settings-folder DIR."))
            << describe(r);
    }
    EXPECT_FALSE(std::filesystem::exists(bin / "settings.ini"));
}

// --check fails when any section fails, not only the last; --write refuses a server that
// opens without the database; a password piped with a CR LF line end (as Windows pipes send
// it) is the password.
TEST(CommandLine, CheckFailsOnAnySectionWriteNeedsTheDatabaseAndCrLfPasswordsWork) {
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    const QString password = fact("DBWIZARD_TEST_PASSWORD");
    const std::vector<Saved> both = connections();
    const Saved& mariadb = both[0];
    const Saved& postgres = both[1];

    const Outcome crlf = dbwizard(writeArguments(mariadb, settings), password + "\r\n");
    EXPECT_EQ(crlf.status, 0) << describe(crlf);
    const std::string before = test::readBytes(folder / "settings.ini");

    Saved missing = mariadb;
    missing.database = "no_such_database";
    const Outcome noDatabase = write(missing, settings, password);
    EXPECT_EQ(noDatabase.status, 1) << describe(noDatabase);
    EXPECT_TRUE(noDatabase.err.contains("nothing was written")) << describe(noDatabase);
    EXPECT_EQ(test::readBytes(folder / "settings.ini"), before);

    // ERP (checked first) fails, the web store passes.
    ASSERT_EQ(dbwizard(writeArguments(postgres, settings) << "--no-test", "Wrong-Pass-7\n").status,
              0);
    const Outcome check = dbwizard({"--check", "--settings", settings});
    EXPECT_EQ(check.status, 1) << describe(check);
    const QStringList lines = check.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << describe(check);
    EXPECT_TRUE(lines[0].startsWith("[ERPConnection]") && lines[0].contains(": Failed: "));
    EXPECT_TRUE(lines[1].startsWith("[WSConnection]") && lines[1].contains(": OK"));
    EXPECT_FALSE(json(dbwizard({"--check", "--json", "--settings", settings}))["ok"].toBool());
}

// Database names that hold line breaks stay one name a line in plain output.
TEST(CommandLine, SqlServerDatabaseNamesWithLineBreaksAreEscaped) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const Login login{"sql", "lister", "List-Pass-9"};
    const QStringList databases{"master", "two\nlines", "tab\there"};
    const dbw::test::TdsServer server(sqlServerCatalogue({login}, databases));
    ASSERT_TRUE(server.started()) << server.failure();
    const Outcome r =
        dbwizard({"--list-databases", "--provider", "Microsoft SQL Server", "--server",
                  QStringLiteral("127.0.0.1:%1").arg(server.port()), "--user", login.user},
                 login.password + "\n");
    EXPECT_EQ(r.status, 0) << describe(r);
    QStringList names = r.out.split('\n', Qt::SkipEmptyParts);
    names.sort();
    EXPECT_EQ(names, QStringList({"master", "tab\\there", "two\\nlines"})) << describe(r);
}
