// --write (and --check and --show of what it wrote) from the command line without a display:
// on MariaDB and PostgreSQL the file compared whole with the one the wizard writes for the same
// values and opened pre-filled by the wizard, a failed test that leaves the file alone, file
// names as bytes, IPv6 servers, the program's folder as the default place; against the SQL
// Server stand-in through Qt's ODBC driver and FreeTDS, asserted on what the stand-in received.
#include "CliSupport.h"
#include "CommandLine.h"
#include "QtDataAccess.h"
#include "ScriptedDialogs.h"
#include "settings/IniFile.h"
#include "wizard/DBConnectForm.h"
#include "wizard/PageTexts.h"

#include <QFileInfo>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace dbw;
using namespace dbw::test::cli;

namespace {

// The wizard's form model, as the window drives it, in the folder.
class Wizard {
public:
    // The name handed to FormCreate is a path inside the given folder, where the tests create no
    // such program; save relies on settings.ini being written to that same folder.
    explicit Wizard(const std::filesystem::path& folder, std::vector<Text> args = {})
        : form(library, dialogs, folder.u16string()) {
        // The program path goes in front because FormCreate gets a whole command line.
        // Wizard(path, {u"/WS"}) therefore passes two entries, the path and then /WS.
        args.insert(args.begin(), (folder / "dbwizard").u16string());
        form.FormCreate(args);
    }
    // Presses Next once inside form.run. A choice has to be set before the call that leaves its
    // page, which is the order save keeps.
    void next() {
        form.run([&] { form.WizardControl.press(wizard::WizardButton::Next); });
    }
    Text page() const { return form.WizardControl.activePage().name; }

    // The manual path through the credentials page to the status page, which writes the file.
    void save(const Saved& c, const QString& password) {
        // Index 1 is the manual path. It is chosen before the first Next because that press leaves
        // the page it stands on.
        form.RadioGroupAutoManual.setItemIndex(1);
        next();
        form.RadioGroupSystemType.setItemIndex(c.systemType);
        next();
        // A failed ASSERT returns from save only, not from the test that called it, and it
        // compiles only because save returns void. Stopping here keeps the values below from being
        // entered on another page.
        ASSERT_EQ(page(), wizard::WCP5Connect);
        // Systems and providers are looked up by their captions, so the test doesn't depend on
        // their order in the lists.
        form.ImageComboBoxSystem.ItemIndex =
            form.ImageComboBoxSystem.Items.indexOf(fromQString(c.system));
        form.ImageComboBoxSql.ItemIndex =
            form.ImageComboBoxSql.Items.indexOf(fromQString(c.caption));
        form.ComboBoxServer.setText(u"127.0.0.1");
        form.EditPort.setText(fromQString(c.portUsed));
        form.EditUser.setText(u"wizard");
        form.EditPassword.setText(fromQString(password));
        form.ComboBoxDB.setText(fromQString(c.database));
        // Two presses, because one page lies between the credentials page and the status page.
        next();
        next();
        // The review text is printed on failure, since it shows what the wizard had gathered when
        // it stopped short of the status page.
        ASSERT_EQ(page(), wizard::WCP7Status) << utf8FromText(form.HTMLReview.text);
        EXPECT_TRUE(dialogs.errors.empty());
    }

    // Members are built in the order they are declared and destroyed in reverse. The form is
    // constructed from the library and the dialogs, so it has to stay last.
    sqldata::QtDataAccess library{5};
    test::ScriptedDialogs dialogs;
    wizard::DBConnectForm form;
};

// Runs the program with arguments given as bytes (QProcess would pass them as text), the
// password in the environment; returns the exit status and standard output.
std::pair<int, std::string> dbwizardWithBytes(const std::vector<std::string>& arguments) {
    // Element 0 is the end the parent reads, element 1 the end that becomes the child's standard
    // output. Standard error isn't redirected, so it appears among the test's own output.
    int channel[2];
    // An exit status lies between 0 and 255, so -1 can't be mistaken for one, and a caller that
    // expects 0 fails.
    if (::pipe(channel) != 0) {
        return {-1, ""};
    }
    const pid_t child = ::fork();
    // The child changes its own environment only, so the test process keeps its display settings.
    // If execv fails, _exit leaves with 127 without flushing the output buffers inherited from the
    // parent, which would otherwise be printed twice.
    if (child == 0) {
        ::dup2(channel[1], 1);
        ::close(channel[0]);
        ::close(channel[1]);
        ::unsetenv("QT_QPA_PLATFORM");
        ::setenv("DISPLAY", "", 1);
        ::setenv("DBWIZARD_PASSWORD", "Secret-9", 1);
        // The array holds pointers into the strings of the arguments parameter, which stay alive
        // until execv replaces the process. The casts are there because execv takes pointers to
        // non-const char.
        std::vector<char*> argv{const_cast<char*>(DBWIZARD_EXE)};
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(DBWIZARD_EXE, argv.data());
        ::_exit(127);
    }
    ::close(channel[1]);
    std::string out;
    char buffer[4096];
    // read returns 0 only once every write end is closed, which is why the parent closes its own
    // copy first. Reading to the end before waitpid matters too: a child that filled the pipe
    // would block, and the parent would wait for it forever.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Names and passwords that a connection string or a settings file could bend.
std::vector<Login> awkwardLogins() {
    // The eight characters are repeated 16 times to reach 128: i = 0 gives "A", i = 7 the blank, i
    // = 8 "A" again. The password therefore ends in a blank, and a trimmed copy would show up as a
    // difference.
    QString longPassword;
    for (int i = 0; longPassword.size() < 128; ++i) {
        longPassword += QStringLiteral("Ab;9}=č ").at(i % 8);
    }
    // No entry holds "};" in its user name or password, because the FreeTDS driver can't carry
    // that pair; it has a test of its own. The labels also become file names, so they must differ
    // from each other and hold no slash.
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

// The password isn't among the arguments; callers pass it on standard input. The port travels
// inside the --server value, after a colon.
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

// Two folders are kept, one for the command and one for the wizard, so that the two files can be
// compared byte for byte.
TEST(CommandLine, WriteThenCheckSetsUpTheConnectionsTheWizardWouldWrite) {
    test::TempDir cli;
    test::TempDir window;
    const QString settings = toQString((cli / "settings.ini").u16string());
    const QString password = fact("DBWIZARD_TEST_PASSWORD");

    // Both connections go into the same file, one after the other. The comparison in each round
    // thus also covers how a second section is added to a file that already has one.
    for (const Saved& c : connections()) {
        SCOPED_TRACE(c.label);
        const Outcome w = write(c, settings, password);
        EXPECT_EQ(w.status, 0) << describe(w);
        EXPECT_TRUE(w.out.contains("connection tested: OK")) << describe(w);
        // The wizard is a temporary and is destroyed at the end of this statement, before its file
        // is read. Each round starts a new one on the file the previous round left.
        Wizard(window.path()).save(c, password);
        EXPECT_EQ(test::readBytes(cli / "settings.ini"), test::readBytes(window / "settings.ini"));
    }

    // Both sections, ERP first, proven; the password never printed.
    const Outcome check =
        dbwizard({"--check", "--settings-folder", toQString(cli.path().u16string())});
    EXPECT_EQ(check.status, 0) << describe(check);
    const QStringList lines = check.out.split('\n', Qt::SkipEmptyParts);
    // This has to be an ASSERT, because lines[0] and lines[1] are read below.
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
    // The port is compared as a number, so the JSON has to hold a number here; toInt gives 0 for a
    // string.
    EXPECT_EQ(sections[0]["port"].toInt(), fact("DBWIZARD_PG_PORT").toInt());
    EXPECT_EQ(sections[0]["status"].toString(), "OK");
    EXPECT_FALSE(sections[0]["serverVersion"].toString().isEmpty());
    EXPECT_EQ(sections[1]["database"].toString(), "magento");

    // With --ws the output holds just the one section, so it is element 0 here, although it came
    // second in the check above.
    const Outcome show = dbwizard({"--show", "--ws", "--json", "--settings", settings});
    const QJsonObject shown = json(show)["sections"].toArray().at(0).toObject();
    EXPECT_EQ(shown["user"].toString(), "wizard");
    EXPECT_EQ(shown["password"].toString(), "***");
    EXPECT_EQ(shown["system"].toString(), "Magento");
    // The three runs cover --check, --show as JSON and --show as plain text, on both output
    // streams.
    for (const Outcome& r : {check, show, dbwizard({"--show", "--settings", settings})}) {
        EXPECT_FALSE(r.out.contains(password) || r.err.contains(password)) << describe(r);
    }

    // The same file opens pre-filled in the wizard.
    Wizard again(cli.path(), {u"/WS"});
    EXPECT_EQ(again.page(), wizard::WCP5Connect);
    EXPECT_EQ(again.form.ImageComboBoxSystem.selectedText(), u"Magento");
    EXPECT_EQ(again.form.ImageComboBoxSql.selectedText(), u"MySQL");
    // The wizard gets the real password back from the file, where --show prints only "***".
    EXPECT_EQ(again.form.EditPassword.text(), fromQString(password));
    EXPECT_EQ(again.form.ComboBoxDB.text(), u"magento");
}

TEST(CommandLine, AWrongPasswordFailsTheTestAndLeavesTheFileAsItWas) {
    test::TempDir cli;
    const QString settings = toQString((cli / "settings.ini").u16string());
    const Saved mariadb = connections()[0];
    // Without this first file there would be nothing to leave alone, so a failure ends the test.
    ASSERT_EQ(write(mariadb, settings, fact("DBWIZARD_TEST_PASSWORD")).status, 0);
    const std::string before = test::readBytes(cli / "settings.ini");

    // The file holds only the first connection. The loop thus tries both cases: replacing a
    // section that exists and adding one that doesn't, and neither may change a byte.
    for (const Saved& c : connections()) {
        SCOPED_TRACE(c.label);
        const Outcome r = write(c, settings, "Wrong-Pass-7");
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_TRUE(r.err.contains("Error connecting to sql server: ")) << describe(r);
        EXPECT_TRUE(r.err.contains("nothing was written")) << describe(r);
        EXPECT_FALSE(r.out.contains("Wrong-Pass-7") || r.err.contains("Wrong-Pass-7"));
        EXPECT_EQ(test::readBytes(cli / "settings.ini"), before);
    }

    // Here the wrong password comes from the environment and standard input is empty.
    const QJsonObject failed = json(dbwizard(writeArguments(mariadb, settings) << "--json", {},
                                             {{"DBWIZARD_PASSWORD", "Wrong-Pass-7"}}));
    EXPECT_FALSE(failed["ok"].toBool());
    EXPECT_FALSE(failed["written"].toBool());
    // This is MariaDB's own wording, so the server's message has to reach the JSON.
    EXPECT_TRUE(failed["message"].toString().contains("Access denied"));
    EXPECT_EQ(test::readBytes(cli / "settings.ini"), before);
}

TEST(CommandLine, FileNamesThatAreNotUtf8ReachTheSystemUnchanged) {
    test::TempDir folder;
    // The byte E9 is an accented e in Latin-1. Standing alone it isn't valid UTF-8, so a
    // conversion to text and back could not keep it.
    const std::filesystem::path site = folder / "caf\xE9";
    std::filesystem::create_directory(site);
    // With --no-test no server is needed; the run is about the folder name alone.
    const auto [written, said] = dbwizardWithBytes(
        {"--write", "--ws", "--system", "Magento", "--server", "127.0.0.1", "--user", "wizard",
         "--database", "magento", "--no-test", "--settings-folder", site.string()});
    EXPECT_EQ(written, 0) << said;
    EXPECT_NE(said.find("Written to \"" + (site / "settings.ini").string() + "\""),
              std::string::npos)
        << said;
    ASSERT_TRUE(std::filesystem::exists(site / "settings.ini"));
    // Exactly one entry means the program used the folder made above. Had it altered the name, a
    // second folder could stand beside it. The count has to come before the next file is created
    // in the same place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
    // The escapes end where they should because neither "s" nor "." is a hexadecimal digit.
    const std::string file = (folder / "r\xE9sum\xE9.ini").string();
    std::filesystem::copy_file(site / "settings.ini", file);
    const auto [shown, text] = dbwizardWithBytes({"--show", "--settings", file});
    EXPECT_EQ(shown, 0) << text;
    EXPECT_NE(text.find("SQLDB=magento"), std::string::npos) << text;
}

// IPv6 literals: bracketed with a port, or bare, are the host (and the port); the file keeps
// them so that --show and the wizard read them back the same.
TEST(CommandLine, IPv6ServersAreSavedAsHostAndPort) {
    test::TempDir folder;
    const QString settings = toQString((folder / "settings.ini").u16string());
    // --server stands last so that the address appended in each round becomes its value.
    const QStringList write{"--write",   "--ws",       "--system",   "Magento",
                            "--user",    "wizard",     "--database", "magento",
                            "--no-test", "--settings", settings,     "--server"};
    // Port 0 stands for an address given without a port.
    struct Case {
        QString server;
        QString host;
        int port;
    };
    // "[::1]:3306" splits into ::1 and 3306, while a bare "::1" is all host despite its colons.
    // Brackets are dropped and a zone such as %eth0 is kept. The cases share one file, so the
    // second also shows that the 3306 of the first doesn't linger.
    for (const Case& c : {Case{"[::1]:3306", "::1", 3306}, Case{"::1", "::1", 0},
                          Case{"[fe80::1%eth0]", "fe80::1%eth0", 0},
                          Case{"[2001:db8::7]:5432", "2001:db8::7", 5432}}) {
        // The list is copied first; otherwise each round would append another address to the
        // shared arguments.
        const Outcome w = dbwizard(QStringList(write) << c.server, "pw\n");
        ASSERT_EQ(w.status, 0) << describe(w);
        // The host is read once directly from the file and once through --show, so an error in
        // writing can be told from one in displaying.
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

// The program's folder is the default place of settings.ini only where it may hold one: a
// system folder, or one the user may not write, needs --settings or --settings-folder.
TEST(CommandLine, ProgramFolderThatCannotHoldTheSettingsNeedsAnOption) {
    // The entry with a trailing slash must be recognised like the one without. Folders that this
    // machine lacks are passed over.
    for (const char* system : {"/usr/bin", "/usr/bin/", "/bin", "/usr/local/bin", "/usr/sbin"}) {
        if (QFileInfo::exists(system)) {
            EXPECT_TRUE(app::programFolderRefusal(system).contains("is a system folder")) << system;
        }
    }
    test::TempDir folder;
    // An empty text means the folder is accepted; otherwise the text is the reason for the
    // refusal.
    EXPECT_EQ(app::programFolderRefusal(toQString(folder.path().u16string())), "");

    // The program copied into a folder of its own: its settings.ini is the default there,
    // until the folder may not be written.
    const std::filesystem::path bin = folder / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(DBWIZARD_EXE, bin / "dbwizard");
    // This setup runs the copy as another user, for whom the permissions set further down make the
    // folder read-only.
    const RunAs copied{.program = toQString((bin / "dbwizard").u16string()), .asNobody = true};
    const QStringList write{"--write", "--ws",   "--system",   "Magento", "--server", "127.0.0.1",
                            "--user",  "wizard", "--database", "magento", "--no-test"};
    // The outer folder is opened to everyone so that the other user can get through it to the
    // program; only bin itself is to be the obstacle.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    // Only the program is taken over from the setup above, so this run keeps the test's own user,
    // who may write to bin.
    const Outcome beside = dbwizard(write, "pw\n", {}, RunAs{.program = copied.program});
    EXPECT_EQ(beside.status, 0) << describe(beside);
    EXPECT_TRUE(std::filesystem::exists(bin / "settings.ini"));
    // Removed so that the last check of the test can prove that the refused runs wrote nothing.
    std::filesystem::remove(bin / "settings.ini");

    // These bits amount to 0755: the owner may write, everyone else may only read and enter.
    std::filesystem::permissions(
        bin, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                 std::filesystem::perms::others_exec);
    // --show and --check are refused as well, although they only read: the folder is no default
    // place for any command.
    for (const QStringList& arguments : {write, QStringList{"--show"}, QStringList{"--check"}}) {
        const Outcome r = dbwizard(arguments, "pw\n", {}, copied);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_TRUE(r.err.contains("may not be written, so it cannot hold the settings file: "
                                   "give --settings FILE or --settings-folder DIR."))
            << describe(r);
    }
    EXPECT_FALSE(std::filesystem::exists(bin / "settings.ini"));
}

// Every user name and password reaches SQL Server byte for byte, from --write (the test
// connection) and again from --check (read back from the file), and the file holds them
// exactly; a server that knows another password fails the check.
TEST(CommandLine, SqlServerWriteAndCheckCarryUserAndPasswordByteForByte) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const std::vector<Login> logins = awkwardLogins();
    const dbw::test::TdsServer server(sqlServerCatalogue(logins, {"master", "PANTHEON_DEMO"}));
    ASSERT_TRUE(server.started()) << server.failure();
    test::TempDir folder;

    // The caller notes the number of events before a run and passes it as the start, so only what
    // that run caused is examined.
    const auto expectSignedIn = [&](std::size_t from, const Login& l) {
        const auto logins = since(server, from, "login");
        // Exactly one login is expected, so a hidden second connection would fail here.
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0]["kind"].toString(), "sql");
        EXPECT_EQ(logins[0]["user"].toString().toStdString(), l.user.toStdString());
        // The password is compared as the hexadecimal form of the bytes received, which shows
        // differences in blanks or encoding.
        EXPECT_EQ(logins[0]["password_hex"].toString().toStdString(),
                  dbw::test::TdsServer::passwordHex(l.password).toStdString());
        EXPECT_EQ(logins[0]["outcome"].toString(), "ok");
        QStringList batches;
        for (const QJsonObject& b : since(server, from, "batch")) {
            batches << b["text"].toString();
        }
        // The database is selected by a statement inside the session, so it is looked for among
        // the batches.
        EXPECT_TRUE(batches.contains("USE [PANTHEON_DEMO]")) << batches.join(" | ").toStdString();
    };

    for (const Login& l : logins) {
        SCOPED_TRACE(l.label);
        const QString file = toQString((folder / (std::string(l.label) + ".ini")).u16string());
        std::size_t from = server.events().size();
        // The line end closes the password on standard input and isn't part of it. Blanks before
        // it must survive, and for the empty password the line end is all that is sent.
        const Outcome w = dbwizard(sqlServerWrite(server, l, file), l.password + "\n");
        EXPECT_EQ(w.status, 0) << describe(w);
        expectSignedIn(from, l);
        // Recording the failure and going on, rather than asserting, lets the remaining logins
        // still be tried.
        if (!QFileInfo::exists(file)) {
            ADD_FAILURE() << "nothing written";
            continue;
        }
        const auto saved = [&](const char16_t* key) {
            return utf8FromText(fReadINI(fromQString(file), u"ERPConnection", key, true));
        };
        EXPECT_EQ(saved(u"SQLUser"), l.user.toStdString());
        EXPECT_EQ(saved(u"SQLPassw"), l.password.toStdString());

        // A new mark keeps the login made by --check apart from the one --write made.
        from = server.events().size();
        const Outcome check = dbwizard({"--check", "--settings", file});
        EXPECT_EQ(check.status, 0) << describe(check);
        // The whole line is compared, so the port and an awkward user name have to appear
        // unaltered. The provider given as "Microsoft SQL Server" is shown as "SQL Server".
        const QString line = QStringLiteral("[ERPConnection] system \"Pantheon\", provider \"SQL "
                                            "Server\", server \"127.0.0.1\", port %1, database "
                                            "\"PANTHEON_DEMO\", user \"%2\": OK, server version "
                                            "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64)\n")
                                 .arg(server.port())
                                 .arg(l.user);
        EXPECT_EQ(check.out.toStdString(), line.toStdString());
        expectSignedIn(from, l);
        // Every string contains the empty string, so for the empty password this check would fail
        // without saying anything.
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
    // With --no-test the file is saved although this server would refuse the password. It also
    // makes no connection, so the single login counted below belongs to --check.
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
    // One attempt only: a refused login isn't tried again.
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
    // The server knows this very login, so the failure can't come from a wrong password.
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
    // Not even a connection was opened, which is more than the absence of a login would show.
    EXPECT_TRUE(server.events("connect").empty());
}
