// The command line's work without the window: writing a section only after a passed test,
// checking and showing what a file holds, refusing wrong values and damaged files with a
// clear reason, and listing databases as the database search does.
#include "FakeDataAccess.h"
#include "TestSupport.h"
#include "batch/Batch.h"
#include "cipher/ValueCipher.h"
#include "settings/IniFile.h"
#include "settings/IniKey.h"
#include "system/CodePage.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::batch;
using dbw::test::TempDir;

namespace {

// Connections succeed for user "sa" with password "pw" on "db.local", except on database
// "missing"; every attempt is recorded.
class Library : public test::FakeDataAccess {
public:
    std::vector<ConnectionProperties> attempts;
    std::map<Text, std::vector<Field>> results{
        {u"SELECT VERSION()", {Field::text(u"10.11.6-MariaDB\nsecond line")}}};
    TextList databaseNames{u"magento", u"prestashop"};

    std::unique_ptr<Connection> createConnection() override {
        auto c = std::make_unique<test::FakeConnection>();
        c->databaseNames = databaseNames;
        c->rule = [this](const ConnectionProperties& p) -> std::string {
            attempts.push_back(p);
            if (p.Server != u"db.local") {
                return "Unknown host " + utf8FromText(p.Server);
            }
            if (p.Authentication != u"auWindows" && !(p.Username == u"sa" && p.Password == u"pw")) {
                return "Access denied for user " + utf8FromText(p.Username);
            }
            return p.Database == u"missing" ? "Unknown database 'missing'" : "";
        };
        return c;
    }
    std::unique_ptr<Query> createQuery() override {
        auto q = std::make_unique<test::FakeQuery>();
        q->results = results;
        return q;
    }
};

WriteRequest webStore(Text server = u"db.local:3306", Text password = u"pw") {
    WriteRequest r;
    r.systemType = 1;
    r.system = u"magento"; // letter case ignored, stored as the catalogue spells it
    r.provider = u"MySQL";
    r.server = std::move(server);
    r.user = u"sa";
    r.password = std::move(password);
    r.database = u"shop";
    return r;
}

class Batch : public ::testing::Test {
protected:
    TempDir folder;
    Library library;
    Text path = (folder / "settings.ini").u16string();

    std::string fileBytes() const { return test::readBytes(folder / "settings.ini"); }
    std::string usageError(const std::function<void()>& f) {
        try {
            f();
        } catch (const UsageError& e) {
            return e.what();
        }
        ADD_FAILURE() << "no UsageError";
        return {};
    }
};

} // namespace

TEST_F(Batch, WriteTestsFirstThenShowAndCheckReadTheSameConnectionBack) {
    const WriteResult w = fWriteSettings(library, path, webStore());
    EXPECT_TRUE(w.tested && w.ok && w.written) << utf8FromText(w.message);
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"WS", false), u"Magento");
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"SQLServer", false), u"db.local");
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"SQLServerPort", false), u"3306");
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"SQLPassw", false),
              fEncryptValue(u"pw", c_ini_key()));

    const auto shown = fShowSettings(path, std::nullopt);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].section, u"WSConnection");
    EXPECT_EQ(shown[0].provider, u"MySQL");
    EXPECT_EQ(shown[0].user, u"sa");
    EXPECT_EQ(shown[0].password, u"***");
    EXPECT_EQ(shown[0].port, 3306);

    library.attempts.clear();
    const auto checked = fCheckSettings(library, path, 1);
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_TRUE(checked[0].ok);
    EXPECT_EQ(checked[0].serverVersion, u"10.11.6-MariaDB");
    // Server first (no database), then the database, with the decrypted password.
    ASSERT_EQ(library.attempts.size(), 2u);
    EXPECT_EQ(library.attempts[0].Database, u"");
    EXPECT_EQ(library.attempts[1].Database, u"shop");
    EXPECT_EQ(library.attempts[1].Password, u"pw");
    EXPECT_EQ(library.attempts[1].Port, 3306);
}

TEST_F(Batch, AFailedTestWritesNothingAndNoTestWritesTheValuesGiven) {
    fWriteSettings(library, path, webStore());
    const std::string before = fileBytes();

    const WriteResult wrong = fWriteSettings(library, path, webStore(u"db.local:3306", u"nope"));
    EXPECT_FALSE(wrong.ok || wrong.written);
    EXPECT_EQ(utf8FromText(wrong.message),
              "Error connecting to sql server: Access denied for user sa Connection to database "
              "not established.");
    EXPECT_EQ(fileBytes(), before);

    WriteRequest untested = webStore(u"elsewhere", u"nope");
    untested.systemType = 0;
    untested.system = u"vasco";
    untested.provider.clear(); // the provider the system implies
    untested.test = false;
    const WriteResult w = fWriteSettings(library, path, untested);
    EXPECT_TRUE(w.written && !w.tested);
    EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLProvider", false), u"InterBase");
    EXPECT_EQ(fReadINI(path, u"ERPConnection", u"ERP", false), u"Vasco");
    EXPECT_EQ(fReadINI(path, u"ERPConnection", u"SQLServerPort", false), u"0");
    EXPECT_EQ(fReadINI(path, u"WSConnection", u"SQLServer", false), u"db.local");

    // Both sections now, ERP first, whatever order the file holds them in.
    library.attempts.clear();
    const auto checked = fCheckSettings(library, path, std::nullopt);
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0].values.section, u"ERPConnection");
    EXPECT_FALSE(checked[0].ok);
    EXPECT_EQ(utf8FromText(checked[0].message),
              "Error connecting to sql server: Unknown host elsewhere Connection to database not "
              "established.");
    EXPECT_TRUE(checked[1].ok);
}

// The server text as each provider reads it: SQL Server's host,port forms stored as host and
// port (as host:port is), another provider's text stored whole, and read back so.
TEST_F(Batch, TheServerTextIsStoredAsItsProviderReadsIt) {
    struct Case {
        Text provider, server, storedServer, storedPort;
    };
    const Text odbc = u"DRIVER={FreeTDS};SERVER=tcp:db.example,1433";
    const Case cases[] = {
        {u"SQL Server", u"db.local,1433", u"db.local", u"1433"},
        {u"SQL Server", u"db\\INST,50123", u"db\\INST", u"50123"},
        {u"MySQL", u"db.local:3307", u"db.local", u"3307"},
        {u"ODBC", odbc, odbc, u"0"},
        {u"Oracle", u"db.example:1521/XE", u"db.example:1521/XE", u"0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8FromText(c.server));
        WriteRequest r = webStore(c.server);
        r.provider = c.provider;
        r.test = false;
        ASSERT_NO_THROW(fWriteSettings(library, path, r));
        EXPECT_EQ(fReadINI(path, u"WSConnection", u"SQLServer", false), c.storedServer);
        EXPECT_EQ(fReadINI(path, u"WSConnection", u"SQLServerPort", false), c.storedPort);
        const auto shown = fShowSettings(path, 1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].server, c.storedServer);
    }
}

TEST_F(Batch, AUtf8FileWithoutAMarkIsNamedWhereverItIsReadAndIsTheCauseOfAFailedCheck) {
    if (ansiCodePageIsUtf8()) {
        GTEST_SKIP() << "the 8-bit code page is UTF-8, which reads such a file as written";
    }
    // As Notepad saves it: UTF-8 without a mark (the database is PODJETJE_ČŠŽ).
    const std::string database = "PODJETJE_\xC4\x8C\xC5\xA0\xC5\xBD";
    test::writeBytes(folder / "settings.ini",
                     "[WSConnection]\r\nSQLProvider=MySQL\r\nWS=Magento\r\nSQLServer=elsewhere\r\n"
                     "SQLServerPort=3306\r\nSQLUser=" +
                         utf8FromText(fEncryptValue(u"sa", c_ini_key())) +
                         "\r\nSQLPassw=" + utf8FromText(fEncryptValue(u"pw", c_ini_key())) +
                         "\r\nSQLDB=" + database + "\r\n");
    const Text note = u"settings.ini looks like UTF-8 without a byte-order mark (as Notepad saves "
                      u"it); the application reads it in code page " +
                      textFromUtf8(std::to_string(ansiCodePageNumber())) + u", as " +
                      textFromAnsi(database) +
                      u". Save it again from the wizard, or in Notepad as ANSI.";
    EXPECT_EQ(fShowSettings(path, 1).at(0).readingNote, note);
    const auto checked = fCheckSettings(library, path, 1);
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_FALSE(checked[0].ok);
    EXPECT_EQ(checked[0].cause, note);
    Text diagnosed;
    DiagnoseRequest request;
    request.section = 1;
    diagnosisTarget(path, request, &diagnosed);
    EXPECT_EQ(diagnosed, note);
}

TEST_F(Batch, WrongValuesAreRefusedWithTheValidChoicesAndNothingIsWritten) {
    struct Case {
        const char* label;
        std::function<void(WriteRequest&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"system", [](WriteRequest& r) { r.system = u"Shopify"; },
         "Unknown web store \"Shopify\". Valid names: Magento, ShopaMine, PrestaShop, OpenCart, "
         "VirtueMart, Other."},
        {"ERP system", [](WriteRequest& r) { r.systemType = 0; },
         "Unknown ERP system \"magento\". Valid names: Other, Pantheon, Vasco, SAOP, Birokrat, "
         "SAP, Microsoft Dynamics AX."},
        {"provider", [](WriteRequest& r) { r.provider = u"MariaDB"; },
         "Unknown provider \"MariaDB\". Valid providers: Microsoft SQL Server, "
         "Firebird/InterBase, MySQL, PostgreSQL, Oracle, SQLite, ODBC."},
        {"port", [](WriteRequest& r) { r.server = u"db.local:33o6"; },
         "The port \"33o6\" is not a whole number."},
        {"two ports", [](WriteRequest& r) { r.port = u"3307"; },
         "The server \"db.local:3306\" names another port than \"3307\"."},
        {"server", [](WriteRequest& r) { r.server = u"  "; }, "The server is empty."},
        {"user", [](WriteRequest& r) { r.user.clear(); }, "User name is mandatory."},
        // What is written must read back as written.
        {"quoted host with a colon", [](WriteRequest& r) { r.server = u"\"a:b\":5"; },
         "The server \"\"a:b\":5\" cannot be stored: its host \"a:b\" holds a \":\", and the "
         "settings file would read it back as the host \"a\" and the port \"b\". Give the host "
         "without quotes or \":\"."},
        {"blank before the server", [](WriteRequest& r) { r.server = u" db.local"; },
         "The server \" db.local\" cannot be stored: the settings file drops the blanks at its "
         "ends."},
        // Named as the operator typed it.
        {"blank after the database", [](WriteRequest& r) { r.database = u"shop "; },
         "--database begins or ends with a blank or a control character, which the settings "
         "file does not keep."},
        // Nothing that would show as something else is stored.
        {"escape inside the database", [](WriteRequest& r) { r.database = u"sh\x1b[2Jop"; },
         "--database holds a control, bidirectional or invisible character (U+001B), which "
         "shows as something else than it is."},
        {"right-to-left override in the server",
         [](WriteRequest& r) { r.server = u"db\u202Elacol"; },
         "--server holds a control, bidirectional or invisible character (U+202E), which shows "
         "as something else than it is."},
        {"zero-width space in the user", [](WriteRequest& r) { r.user = u"sh\u200Bop"; },
         "--user holds a control, bidirectional or invisible character (U+200B), which shows as "
         "something else than it is."},
    };
    for (const Case& c : cases) {
        WriteRequest r = webStore();
        c.change(r);
        EXPECT_EQ(usageError([&] { fWriteSettings(library, path, r); }), c.message) << c.label;
    }
    EXPECT_TRUE(library.attempts.empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini"));
}

TEST_F(Batch, AFileThatIsNotASettingsFileIsRefusedBeforeTheTest) {
    const std::string other = "DB_HOST=10.0.0.5\nLOG_LEVEL=debug\n";
    test::writeBytes(folder / "settings.ini", other);
    EXPECT_EQ(usageError([&] { fWriteSettings(library, path, webStore()); }),
              "File \"" + utf8FromText(path) +
                  "\" is not a settings file (line 1 is not a [section], a key=value entry inside "
                  "a section, a comment or blank); it was left as it is.");
    EXPECT_TRUE(library.attempts.empty());
    EXPECT_EQ(fileBytes(), other);
}

TEST_F(Batch, DamagedOrIncompleteFilesAreRefusedWithTheReason) {
    const std::string goodUser = utf8FromText(fEncryptValue(u"sa", c_ini_key()));
    const std::string otherKeyUser = utf8FromText(fEncryptValue(u"sa", u"another key"));
    const std::string section = "[ERPConnection]\r\nSQLProvider=MySQL\r\nSQLServer=db.local\r\n";
    struct Case {
        const char* label;
        std::optional<std::string> content; // no file when empty
        SectionChoice choice;
        const char* message; // the start of the message, after the file's name
    };
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, "Cannot open file"},
        {"no section", "; nothing here\r\n[Other]\r\nA=1\r\n", std::nullopt,
         "holds no connection section"},
        {"chosen section missing", section, 1, "has no section [WSConnection]"},
        {"unknown provider", "[ERPConnection]\r\nSQLProvider=MariaDB\r\n", std::nullopt,
         "section [ERPConnection]: SQLProvider \"MariaDB\" is not a known provider. Known "
         "providers: SQL Server, InterBase, MySQL, PostgreSQL, Oracle, SQLite, ODBC."},
        {"port", section + "SQLServerPort=14x3\r\n", std::nullopt,
         "section [ERPConnection]: the port \"14x3\" is not a whole number."},
        {"other key", section + "SQLUser=" + otherKeyUser + "\r\n", std::nullopt,
         "section [ERPConnection]: SQLUser does not decrypt with the settings key"},
        {"plain password", section + "SQLUser=" + goodUser + "\r\nSQLPassw=secret\r\n",
         std::nullopt, "section [ERPConnection]: SQLPassw does not decrypt"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(folder / "settings.ini");
        if (c.content) {
            test::writeBytes(folder / "settings.ini", *c.content);
        }
        for (const std::string& message :
             {usageError([&] { fShowSettings(path, c.choice); }),
              usageError([&] { fCheckSettings(library, path, c.choice); })}) {
            EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": " << message;
        }
    }
    EXPECT_TRUE(library.attempts.empty());
}

TEST_F(Batch, DatabaseListUsesWindowsAccountOnlyForSqlServerWithoutUser) {
    const DatabaseListResult mysql =
        fListDatabases(library, {u"mysql", u"db.local:3306", u"", u"sa", u"pw", {}});
    EXPECT_TRUE(mysql.ok) << utf8FromText(mysql.message);
    EXPECT_EQ(mysql.databases, (TextList{u"magento", u"prestashop"}));
    EXPECT_EQ(mysql.port, 3306);

    const DatabaseListResult windows =
        fListDatabases(library, {u"Microsoft SQL Server", u"db.local", u"", u"", u"", {}});
    EXPECT_TRUE(windows.ok);
    EXPECT_EQ(library.attempts.back().Authentication, u"auWindows");

    const DatabaseListResult noUser =
        fListDatabases(library, {u"PostgreSQL", u"db.local", u"", u"", u"", {}});
    EXPECT_FALSE(noUser.ok);
    EXPECT_EQ(utf8FromText(noUser.message),
              "Error getting a list of databases: Error connecting to sql server: Access denied "
              "for user ");
}

TEST(ServerListing, KeepsTheOrderFoundWithoutBlankOrRepeatedEntries) {
    EXPECT_EQ(fServerListing({u"SQL1\\ERP", u" ", u"127.0.0.1:1433", u"sql1\\erp", u"db"}),
              (std::vector<Text>{u"SQL1\\ERP", u"127.0.0.1:1433", u"db"}));
}
