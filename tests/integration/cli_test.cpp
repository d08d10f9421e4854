// The built program run from the command line without a display (QT_QPA_PLATFORM unset,
// DISPLAY empty) against the real test servers: --write then --check on MariaDB and PostgreSQL,
// the file compared whole with the one the wizard writes for the same values and opened
// pre-filled by the wizard, a failed test that leaves the file alone, refusals with exit status
// 2, JSON output parsed back, --help and --version.
#include "DiscoveryFixtures.h"
#include "FakeSqlBrowser.h"
#include "QtDataAccess.h"
#include "QtText.h"
#include "ScriptedDialogs.h"
#include "ServerEnvironment.h"
#include "TestSupport.h"
#include "wizard/DBConnectForm.h"
#include "wizard/PageTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace dbw;

namespace {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program with the arguments, standard input (closed after the text) and extra
// environment variables; no display and no password variable unless given.
QProcessEnvironment programEnvironment(const QList<std::pair<QString, QString>>& environment) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBWIZARD_PASSWORD"));
    env.insert(QStringLiteral("DISPLAY"), QString());
    for (const auto& [name, value] : environment) {
        env.insert(name, value);
    }
    return env;
}

Outcome dbwizard(const QStringList& arguments, const QString& input = {},
                 const QList<std::pair<QString, QString>>& environment = {}) {
    QProcess p;
    p.setProcessEnvironment(programEnvironment(environment));
    p.start(QStringLiteral(DBWIZARD_EXE), arguments);
    EXPECT_TRUE(p.waitForStarted());
    p.write(input.toUtf8());
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120000));
    Outcome r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

std::string describe(const Outcome& r) {
    return "status " + std::to_string(r.status) + "\nstdout: " + r.out.toStdString() +
           "\nstderr: " + r.err.toStdString();
}

QJsonObject json(const Outcome& r) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << describe(r);
    return doc.object();
}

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
    };
    for (const Case& c : cases) {
        const Outcome r = dbwizard(c.arguments, "Secret-9\n");
        EXPECT_EQ(r.status, 2) << c.label << "\n" << describe(r);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << c.label << "\n" << describe(r);
        EXPECT_FALSE(r.out.contains("Secret-9") || r.err.contains("Secret-9")) << c.label;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini"));

    const QJsonObject error = json(dbwizard({"--show", "--json", "--settings", damaged}));
    EXPECT_EQ(error["exitStatus"].toInt(), 2);
    EXPECT_TRUE(error["error"].toString().contains("holds no connection section"));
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
