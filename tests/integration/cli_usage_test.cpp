// --help, --version and wrong usage from the command line without a display: the help's
// groups, width and names, short options, runs that need the window, and refusals with exit
// status 2 and one clear line, before any password is asked for.
#include "CliSupport.h"
#include "catalogue/Catalogue.h"

#include <QRegularExpression>
#include <filesystem>

using namespace dbw;
using namespace dbw::test::cli;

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

// A word after a slash, as Windows' programs take options: /? is --help, any other but the
// window's /USER (and its name), /ERP and /WS is an unknown option in one line, never the
// window (which without a display ends "needs a display").
TEST(CommandLine, SlashWordsAreTheHelpOrUnknownOptions) {
    const Outcome help = dbwizard({"/?"});
    EXPECT_EQ(help.status, 0) << describe(help);
    EXPECT_EQ(help.out, dbwizard({"--help"}).out);

    struct Case {
        QStringList arguments;
        const char* message; // empty: the window's run
    };
    const Case cases[] = {
        {{"/check"}, "Unknown option \"/check\": options begin with \"--\" (--check)."},
        {{"/help"}, "(--help)"},
        {{"/VERSION"}, "(--version)"},
        {{"/nope"}, "Unknown option \"/nope\". See dbwizard --help."},
        {{"/ERP", "/show"}, "Unknown option \"/show\""},
        {{"/?", "--erp"}, "--erp cannot be used with --help."},
        {{"/ws", "/USER", "/check"}, ""},
    };
    for (const Case& c : cases) {
        const Outcome r = dbwizard(c.arguments);
        const std::string label = c.arguments.join(' ').toStdString();
        EXPECT_EQ(r.status, 2) << label << "\n" << describe(r);
        EXPECT_EQ(r.out, "") << label << "\n" << describe(r);
        EXPECT_EQ(r.err.count('\n'), 1) << label << "\n" << describe(r);
        EXPECT_TRUE(r.err.contains(*c.message != 0 ? QString::fromUtf8(c.message)
                                                   : QStringLiteral("window needs a display")))
            << label << "\n"
            << describe(r);
    }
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
        // --help and --version refuse what they do not take, as every command does
        {"option with --version",
         {"--version", "--encrypt", "mandatory"},
         "--encrypt cannot be used with --version."},
        {"option with -h", {"-h", "--erp"}, "--erp cannot be used with --help."},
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
        // one rule for every port text: 1 to 65535 in decimal digits alone
        {QStringList(magento) << "--server"
                              << "127.0.0.1"
                              << "--port"
                              << "",
         "--port is empty"},
        {QStringList(magento) << "--server"
                              << "127.0.0.1"
                              << "--port"
                              << " 1433",
         "\" 1433\" is not a port number (1 to 65535 in decimal digits alone, without a sign or "
         "blanks)"},
        {QStringList(magento) << "--server"
                              << "127.0.0.1"
                              << "--port"
                              << "1433 ",
         "\"1433 \" is not a port number"},
        {QStringList(magento) << "--server"
                              << "127.0.0.1:+1433",
         "\"+1433\" is not a port number"},
        {QStringList(magento) << "--server"
                              << "127.0.0.1,01433",
         "\"01433\" is not a port number (1 to 65535, without leading zeros)"},
        {{"--list-databases", "--provider", "SQL Server", "--server", "db\\INST,99999"},
         "\"99999\" is not a port number"},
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
