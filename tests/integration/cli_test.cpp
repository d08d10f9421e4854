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
#include <sys/wait.h>
#include <unistd.h>

using namespace dbw;

namespace {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Runs the program with the arguments, standard input (closed after the text) and extra
// environment variables; no display and no password variable unless given.
Outcome dbwizard(const QStringList& arguments, const QString& input = {},
                 const QList<std::pair<QString, QString>>& environment = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBWIZARD_PASSWORD"));
    env.insert(QStringLiteral("DISPLAY"), QString());
    for (const auto& [name, value] : environment) {
        env.insert(name, value);
    }
    QProcess p;
    p.setProcessEnvironment(env);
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
         "is not a settings file (it has no [section]); it was left as it is."},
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
