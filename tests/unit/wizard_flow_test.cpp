// The form model: the page flow with its checks, the command line, the review and status
// pages, the settings file on the form side, the host:port split and the database search.
#include "FakeDataAccess.h"
#include "FakeMachine.h"
#include "FormSteps.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "cipher/ValueCipher.h"
#include "settings/IniFile.h"
#include "settings/IniKey.h"
#include "system/CodePage.h"
#include "system/Files.h"
#include "text/TextRules.h"
#include "wizard/DBConnectForm.h"
#include "wizard/PageTexts.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::wizard;
using dbw::test::FakeConnection;
using dbw::test::FakeDataAccess;
using dbw::test::pick;
using dbw::test::ScriptedDialogs;
using dbw::test::TempDir;

namespace {

std::string serverRule(const ConnectionProperties& p) {
    if (p.Server != u"db.local") {
        return "Unable to connect to <" + utf8FromText(p.Server) + ">";
    }
    if (!(p.Username == u"sa" && p.Password == u"pw")) {
        return "Login failed for user '" + utf8FromText(p.Username) + "'.";
    }
    return p.Database == u"missing" ? "Cannot open database \"missing\"." : "";
}

class Wizard : public ::testing::Test {
protected:
    TempDir folder;
    FakeDataAccess library;
    ScriptedDialogs dialogs;
    std::unique_ptr<DBConnectForm> form;

    FakeConnection& connection() { return static_cast<FakeConnection&>(*form->UniConnection); }
    Text settingsPath() const { return (folder / "settings.ini").u16string(); }

    void create(std::vector<Text> args = {}) {
        form = std::make_unique<DBConnectForm>(library, dialogs, folder.path().u16string());
        form->machine = std::make_shared<dbw::test::FakeMachine>(); // searches find nothing
        connection().rule = serverRule;
        args.insert(args.begin(), (folder / "dbwizard").u16string());
        form->FormCreate(args);
    }
    void next() {
        form->run([&] { form->WizardControl.press(WizardButton::Next); });
    }
    void back() {
        form->run([&] { form->WizardControl.press(WizardButton::Back); });
    }
    Text page() const { return form->WizardControl.activePage().name; }
    void writeSettings(TextView section, TextView nameKey, TextView system, TextView server) {
        pWriteINIValues(settingsPath(), section,
                        {{u"SQLProvider", u"MySQL"},
                         {Text(nameKey), Text(system)},
                         {u"SQLServer", Text(server)},
                         {u"SQLServerPort", u"3306"},
                         {u"SQLUser", u"sa", true},
                         {u"SQLPassw", u"pw", true},
                         {u"SQLDB", u"shop"}});
    }
    // Manual path to the credentials page for the given system type.
    void toCredentials(int systemType) {
        create();
        form->RadioGroupAutoManual.setItemIndex(1);
        next();
        form->RadioGroupSystemType.setItemIndex(systemType);
        next();
        ASSERT_EQ(page(), WCP5Connect);
    }
    void fill(TextView caption, TextView server, TextView port, TextView user, TextView password,
              TextView db) {
        pick(form->ImageComboBoxSql, caption);
        form->ComboBoxServer.setText(Text(server));
        form->EditPort.setText(Text(port));
        form->EditUser.setText(Text(user));
        form->EditPassword.setText(Text(password));
        form->ComboBoxDB.setText(Text(db));
    }
};

} // namespace

TEST_F(Wizard, StartsOnTheFirstPageWithTheErpCatalogue) {
    create();
    EXPECT_EQ(page(), WCP1Start);
    EXPECT_EQ(form->RadioGroupAutoManual.ItemIndex(), 0);
    EXPECT_EQ(form->c_default_user, u"Korvex");
    EXPECT_EQ(form->ImageListBoxSystem.Items, form->catalogue.ListERP);
    EXPECT_EQ(form->ImageComboBoxSql.Items.count(), 7);
    EXPECT_EQ(form->ImageComboBoxSql.ItemIndex, -1);
    EXPECT_EQ(form->EditINIFilePath.text(), folder.path().u16string());
    EXPECT_EQ(form->settingsFilePath(),
              folder.path().u16string() + kPathSeparator + u"settings.ini");
    EXPECT_EQ(form->EditPassword.PasswordChar, u'*');
}

// Every page's title, description and help text as designed, in one comparison, so that a
// changed word or a dropped blank at a line's end shows.
TEST_F(Wizard, PageTextsAreTheDesignedTexts) {
    create();
    struct Page {
        const char16_t* name;
        Text title;
        Text description;
        const Text* panel; // the page's help or question panel
        std::vector<Text> lines;
    };
    // Each line of a page's text is one element, long ones written as adjacent literals.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    const Page pages[] = {
        {WCP1Start,
         u"Database connection wizard",
         u"Description: this wizard will help you to create a database connection and if you "
         u"choose to save credentials to encrypted ini file.",
         &form->HTMLHelpStart.text,
         {u"<b>Automatic connection</b><br>",
          u"Wizard I will try to create database connection automatically by scanning for "
          u"available sql servers and try to automatically connect to available databases ",
          u"as windows user<br><br>", u"", u"<b>Manual connection</b><br>",
          u"You have to enter connection credentials manually.<br>",
          u"This option is selected automatically if file settings.ini already exists"}},
        {WCP2ConnectionType,
         u"Information system type",
         u"Description: select system type you would like to connect to",
         &form->HTMLHelpConnectionType.text,
         {u"<b>ERP connection</b><br>", u"System you would like to connect is ERP<br>", u"<br>",
          u"<b>Web store connection</b><br>",
          u"System you would like to connect is web store. <br>Web store connection can not be "
          u"searched automatically, you have to manually enter credentials."}},
        {WCP3SystemSelect,
         u"Information system",
         u"Description: select your information system if it does not exists in the list chose "
         u"other",
         &form->HTMLHelpErpSelect.text,
         {u"<b>ERP System</b><br>",
          u"By selecting erp wizard can determine what kind of sql server you are using and can "
          u"give you some pointers on which database to choose (if sql server ",
          u"holds many different databases)<br><br>", u"<b>Web store</b><br>",
          u"By selecting web store wizard can determine what kind of sql server you are "
          u"using.<br>"}},
        {WCP4ERPListDB,
         u"System databases",
         u"Description: bellow is a list of possible databases you can connect to. Select the "
         u"right one and press next.",
         &form->PanelDBList.text,
         {u"<br><br><br><br><br><br> <P align=\"center\">Please wait... searching for SQL "
          u"servers.</P>"}},
        {WCP5Connect,
         u"Connection details",
         u"Description: fill credentials and click next to check if connection to database can "
         u"be established. If file settings.ini already exists database credentials are filled "
         u"automatically.",
         &form->HTMLForm2.text,
         {u"<b>ERP: </b>select erp system you want to connect to<br>",
          u"<b>SQL provider: </b>sql server type<br>",
          u"<b>Server url: </b>sql server address. You can click find button to search for "
          u"available sql servers.<br>",
          u"<b>User: </b>sql username<br>", u"<b>Password: </b>sql password<br>",
          u"<b>Database: </b>sql database. You can click find button to search for available "
          u"databases.<br><br>",
          u"<b>Auto create user: </b> If windows user have sql administrative privileges, sql "
          u"user can be created automatically for you. If value for User and ",
          u"Password is not entered, they are filled automatically.<br>",
          u"<b>Load INI: </b> Load existing ini file"}},
        {WCP6INIFile,
         u"INI file",
         u"Description: create encripted file holding database connection details for "
         u"automatic execution of the program",
         nullptr,
         {}},
        {WCP7Status,
         u"Process finished",
         u"Description: creation of encrypted INI file completed.",
         nullptr,
         {}},
        {WCP8End,
         u"Process finished",
         u"",
         &form->HTMLFormWSINI.text,
         {u"<P align=\"center\"><B>Do you want to create connection to web store ?</B></P>"}},
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    Text expected;
    Text actual;
    for (const auto& page : pages) {
        const auto& shown =
            form->WizardControl
                .pages()[static_cast<std::size_t>(form->WizardControl.pageIndex(page.name))];
        expected += Text(page.name) + u"\n" + page.title + u"\n" + page.description + u"\n";
        for (const auto& line : page.lines) {
            expected += line; // a panel shows its lines with nothing between them
        }
        actual += Text(page.name) + u"\n" + shown.title + u"\n" + shown.description + u"\n" +
                  (page.panel ? *page.panel : Text());
        expected += u"\n\n";
        actual += u"\n\n";
    }
    EXPECT_EQ(actual, expected);
}

TEST_F(Wizard, PageWalks) {
    struct Step {
        enum { Next, Back, Manual, Automatic, WebStore, Erp, PickSystem, FillGood } action;
        const char16_t* expectedPage;
        const char16_t* system = nullptr; // the one PickSystem picks
    };
    struct Walk {
        const char* name;
        std::vector<Step> steps;
    };
    const Walk walks[] = {
        {"manual ERP",
         {{Step::Manual, WCP1Start},
          {Step::Next, WCP2ConnectionType},
          {Step::Next, WCP5Connect},
          {Step::Back, WCP2ConnectionType},
          {Step::Next, WCP5Connect},
          {Step::FillGood, WCP5Connect},
          {Step::Next, WCP6INIFile},
          {Step::Next, WCP7Status},
          {Step::Next, WCP8End}}},
        {"automatic web store skips the database list",
         {{Step::Next, WCP2ConnectionType},
          {Step::WebStore, WCP2ConnectionType},
          {Step::Next, WCP3SystemSelect},
          {Step::PickSystem, WCP3SystemSelect, u"Magento"},
          {Step::Next, WCP5Connect},
          {Step::Back, WCP3SystemSelect}}},
        {"automatic ERP goes through the database list",
         {{Step::Next, WCP2ConnectionType},
          {Step::Next, WCP3SystemSelect},
          {Step::PickSystem, WCP3SystemSelect, u"Other"},
          {Step::Next, WCP4ERPListDB},
          {Step::Next, WCP5Connect},
          {Step::Back, WCP4ERPListDB}}},
        {"switching to manual hides the automatic pages",
         {{Step::Next, WCP2ConnectionType},
          {Step::Next, WCP3SystemSelect},
          {Step::Back, WCP2ConnectionType},
          {Step::Manual, WCP2ConnectionType},
          {Step::Next, WCP5Connect}}},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        std::filesystem::remove(folder / "settings.ini"); // a file would pre-select manual
        create();
        for (const auto& step : walk.steps) {
            switch (step.action) {
            case Step::Next:
                if (form->TimerLoadServer.Enabled()) {
                    dbw::test::finishSearch(*form); // a running search ends first
                }
                next();
                break;
            case Step::Back:
                back();
                break;
            case Step::Manual:
                form->RadioGroupAutoManual.setItemIndex(1);
                break;
            case Step::Automatic:
                form->RadioGroupAutoManual.setItemIndex(0);
                break;
            case Step::WebStore:
                form->RadioGroupSystemType.setItemIndex(1);
                break;
            case Step::Erp:
                form->RadioGroupSystemType.setItemIndex(0);
                break;
            case Step::PickSystem:
                pick(form->ImageListBoxSystem, step.system);
                form->ImageListBoxSystemClick();
                break;
            case Step::FillGood:
                fill(u"MySQL", u"db.local", u"", u"sa", u"pw", u"shop");
                break;
            }
            EXPECT_EQ(page(), step.expectedPage);
        }
        EXPECT_TRUE(dialogs.errors.empty());
    }
}

TEST_F(Wizard, SystemPageRequiresASelectionAndCopiesIt) {
    create();
    next();
    next();
    ASSERT_EQ(page(), WCP3SystemSelect);
    form->ComboBoxServer.Items.add(u"stale");
    next();
    EXPECT_EQ(page(), WCP3SystemSelect);
    EXPECT_EQ(dialogs.errors, std::vector<Text>{u"Please make a selection."});
    EXPECT_TRUE(form->b_auto_find); // set all the same for ERP
    EXPECT_TRUE(form->ComboBoxServer.Items.empty());

    pick(form->ImageListBoxSystem, u"Vasco");
    form->ImageListBoxSystemClick();
    EXPECT_EQ(form->ImageComboBoxSql.selectedText(), u"Firebird/InterBase");
    next();
    EXPECT_EQ(page(), WCP4ERPListDB);
    EXPECT_EQ(form->ImageComboBoxSystem.selectedText(), u"Vasco");
    EXPECT_FALSE(form->b_auto_find);
    EXPECT_EQ(form->TASK, nullptr);    // no SQL Server: nothing searches...
    EXPECT_TRUE(form->GridDB.Visible); // ...so the empty table shows, not "please wait"
    EXPECT_FALSE(form->MemoLogDB.Visible);
}

TEST_F(Wizard, CredentialsPageRequiresAUserName) {
    toCredentials(kSystemTypeERP);
    connection().rule = [](auto&) { return std::string(); };
    connection().Connect();
    connection().rule = serverRule;
    fill(u"MySQL", u"db.local", u"", u"", u"pw", u"shop");
    next();
    EXPECT_EQ(page(), WCP5Connect);
    EXPECT_EQ(dialogs.errors,
              std::vector<Text>{u"User name is mandatory. You can create user automatically "
                                u"by clicking button \"Auto create user\""});
    EXPECT_FALSE(connection().Connected());
    form->EditUser.setText(u" ");
    next(); // blanks count as a name
    EXPECT_EQ(page(), WCP6INIFile);
}

TEST_F(Wizard, CredentialsPageRefusesLettersTheSettingsFileCannotHold) {
    if (ansiCodePageIsUtf8()) {
        GTEST_SKIP() << "the 8-bit code page is UTF-8, which holds every letter";
    }
    // Cyrillic is in no Latin code page: refused by its field before any test or save.
    toCredentials(kSystemTypeWebStore);
    fill(u"MySQL", u"db.local", u"3306", u"sa", u"pw", u"База");
    next();
    EXPECT_EQ(page(), WCP5Connect);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].rfind(u"The Database field holds letters that the settings file's "
                                      u"code page (" +
                                          textFromUtf8(std::to_string(ansiCodePageNumber())) +
                                          u") cannot hold: \"Б\", \"а\", \"з\";",
                                      0),
              0u)
        << utf8FromText(dialogs.errors[0]);
    EXPECT_FALSE(fileExists(settingsPath()));
}

TEST_F(Wizard, ReviewShowsSuccessInGreen) {
    toCredentials(kSystemTypeERP);
    pick(form->ImageComboBoxSystem, u"Other");
    fill(u"MySQL", u"db.local", u"3307", u"sa", u"pw", u"shop");
    next();
    ASSERT_EQ(page(), WCP6INIFile);
    EXPECT_TRUE(form->WizardControl.NextEnabled);
    EXPECT_EQ(form->HTMLReview.text,
              u"<b>Credentials used</b><br><br>System = Other<br>Server type = MySQL(MySQL)<br>"
              u"Server = db.local<br>Port = 3307<br>Database = shop<br>User = sa<br>Password = "
              u"***<br><br>"
              u"Connection to database: <b><FONT color=\"#00FF80\" >Successful</FONT><br></b>");
    // Shown password, and a fresh template on the next entry.
    back();
    form->ButtonShowPasswordClick();
    next();
    EXPECT_TRUE(contains(form->HTMLReview.text, u"Password = pw<br>"));
    EXPECT_FALSE(contains(form->HTMLReview.text, u"***"));
}

TEST_F(Wizard, ReviewShowsFailuresInRedAndDisablesNext) {
    struct Case {
        const char* name;
        Text server, port, password, db;
        Text expectedTail;
    };
    const Case cases[] = {
        {"unreachable server", u"nowhere", u"", u"pw", u"shop",
         u"Failed</FONT><br>Error connecting to sql server: Unable to connect to &lt;nowhere&gt; "
         u"Connection to database not established.</b>"},
        {"wrong database", u"db.local", u"", u"pw", u"missing",
         u"Failed</FONT><br>SQL Server connected Error connecting to database: Cannot open "
         u"database "
         u"&quot;missing&quot;.</b>"},
        {"an empty password, masked", u"db.local", u"", u"", u"shop",
         u"Failed</FONT><br>Error connecting to sql server: Login failed for user 'sa'. "
         u"Connection to database not established.</b>"},
        {"port not a number", u"db.local", u"14x3", u"pw", u"shop",
         u"Failed</FONT><br>Port &quot;14x3&quot; is not a whole number. Connection to database "
         u"not "
         u"established.</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.errors.clear();
        toCredentials(kSystemTypeERP);
        fill(u"Microsoft SQL Server", c.server, c.port, u"sa", c.password, c.db);
        next();
        ASSERT_EQ(page(), WCP6INIFile);
        EXPECT_FALSE(form->WizardControl.NextEnabled);
        EXPECT_TRUE(contains(form->HTMLReview.text, u"<FONT color=\"#FF0000\" >"));
        EXPECT_TRUE(contains(form->HTMLReview.text, c.expectedTail))
            << utf8FromText(form->HTMLReview.text);
        EXPECT_TRUE(
            contains(form->HTMLReview.text, u"Server type = SQL Server(Microsoft SQL Server)<br>"));
        EXPECT_TRUE(contains(form->HTMLReview.text, u"Password = ***<br>"));
        EXPECT_TRUE(dialogs.errors.empty());
        next(); // disabled
        EXPECT_EQ(page(), WCP6INIFile);
        back(); // enables Next again
        EXPECT_TRUE(form->WizardControl.NextEnabled);
    }
}

TEST_F(Wizard, StatusPageWritesTheSectionAndShowsTheFile) {
    toCredentials(kSystemTypeWebStore);
    pick(form->ImageComboBoxSystem, u"Magento");
    fill(u"MySQL", u"db.local", u"3306", u"sa", u"pw", u"shop");
    next();
    next();
    ASSERT_EQ(page(), WCP7Status);
    EXPECT_TRUE(form->WizardControl.finishShown()); // the last page is hidden for web stores
    EXPECT_EQ(form->HTMLStatus.text,
              u"<P align=\"center\"><B>INI File</B></P><br><P align=\"left\">File \"" +
                  settingsPath() + u"\" created or updated.");
    const Text expected = u"[WSConnection]\r\nSQLProvider=MySQL\r\nWS=Magento\r\nSQLServer=db."
                          u"local\r\nSQLServerPort=3306\r\n"
                          u"SQLUser=" +
                          fEncryptValue(u"sa", c_ini_key()) + u"\r\nSQLPassw=" +
                          fEncryptValue(u"pw", c_ini_key()) + u"\r\nSQLDB=shop\r\n\r\n";
    EXPECT_EQ(form->MemoIniFile.text, expected);
    EXPECT_EQ(fReadINI(settingsPath(), u"WSConnection", u"SQLPassw", true), u"pw");
}

TEST_F(Wizard, AFailedSaveShowsTheErrorAndNoFile) {
    toCredentials(kSystemTypeWebStore);
    fill(u"MySQL", u"db.local", u"3306", u"sa", u"pw", u"shop");
    next();
    std::filesystem::create_directory(folder / "taken");
    form->EditINIFile.setText(u"taken"); // a folder stands where the file should go
    next();
    ASSERT_EQ(page(), WCP7Status);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(
        dialogs.errors[0].rfind(u"Cannot create file \"" + form->settingsFilePath() + u"\". ", 0),
        0u)
        << utf8FromText(dialogs.errors[0]);
    EXPECT_FALSE(contains(form->HTMLStatus.text, u"created or updated"));
    EXPECT_TRUE(contains(form->HTMLStatus.text, u"was not written."));
    EXPECT_EQ(form->WizardControl.activePage().description, kStatusNotWrittenDescription);
    EXPECT_EQ(form->MemoIniFile.text, u"");
}

TEST_F(Wizard, TheStatusPageLeavesAFileThatIsNotASettingsFileUntouched) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"app.conf", "DB_HOST=10.0.0.5\nLOG_LEVEL=debug\n",
         "\" is not a settings file (line 1 is not a [section], a key=value entry inside a "
         "section, a comment or blank); it was left as it is."},
        {"big.ini", "[WSConnection]\r\n" + std::string(16u << 20, ';'),
         "\". It is larger than 16 MiB, more than any settings file holds."},
    };
    for (const Case& c : cases) {
        dialogs.errors.clear();
        test::writeBytes(folder / c.name, c.bytes);
        toCredentials(kSystemTypeWebStore);
        fill(u"MySQL", u"db.local", u"3306", u"sa", u"pw", u"shop");
        next();
        form->EditINIFile.setText(textFromUtf8(c.name));
        next();
        ASSERT_EQ(page(), WCP7Status);
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_TRUE(contains(dialogs.errors[0], form->settingsFilePath() + textFromUtf8(c.message)))
            << utf8FromText(dialogs.errors[0]);
        EXPECT_TRUE(contains(form->HTMLStatus.text, u"was not written."));
        EXPECT_TRUE(test::readBytes(folder / c.name) == c.bytes);
    }
}

TEST_F(Wizard, CredentialsAreLoadedFromTheSettingsFileOnlyWhenNothingIsFilledIn) {
    writeSettings(u"ERPConnection", u"ERP", u"Pantheon", u"erp.host:1500");
    toCredentials(kSystemTypeERP);
    EXPECT_EQ(form->ImageComboBoxSystem.selectedText(), u"Pantheon");
    EXPECT_EQ(form->ImageComboBoxSql.selectedText(), u"MySQL");
    EXPECT_EQ(form->ComboBoxServer.text(), u"erp.host"); // host:port split on the way in...
    EXPECT_EQ(form->EditPort.text(), u"3306");           // ...then the stored port
    EXPECT_EQ(form->EditUser.text(), u"sa");
    EXPECT_EQ(form->EditPassword.text(), u"pw");
    EXPECT_EQ(form->ComboBoxDB.text(), u"shop");

    // Anything chosen or typed in: entering again reads nothing.
    struct Case {
        const char* name;
        const char16_t* system; // none: nothing chosen
        const char16_t* provider;
        Text server;
        bool reads;
    };
    const Case cases[] = {
        {"a system chosen", u"SAOP", nullptr, u"", false},
        {"a provider chosen, the server empty", nullptr, u"Microsoft SQL Server", u"", false},
        {"a server typed", nullptr, nullptr, u"typed", false},
        {"a server of blanks", nullptr, nullptr, u" \t", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->ImageComboBoxSystem.ItemIndex =
            c.system ? pick(form->ImageComboBoxSystem, c.system) : -1;
        form->ImageComboBoxSql.ItemIndex =
            c.provider ? pick(form->ImageComboBoxSql, c.provider) : -1;
        form->ComboBoxServer.setText(c.server);
        form->EditUser.setText(u"mine");
        back();
        next();
        EXPECT_EQ(form->EditUser.text(), c.reads ? u"sa" : u"mine");
    }
}

TEST_F(Wizard, AUtf8FileWithoutAMarkIsNamedOnLoadAndASaveOffersToTakeItAsUtf8) {
    if (ansiCodePageIsUtf8()) {
        GTEST_SKIP() << "the 8-bit code page is UTF-8, which reads such a file as written";
    }
    // As Notepad saves it: UTF-8 without a mark ("Müller" and "Ölwerk", letters of 1250 and
    // 1252 both).
    const std::string notepad =
        "[WSConnection]\r\nSQLProvider=MySQL\r\nWS=Magento\r\nSQLServer=db.local\r\n"
        "SQLServerPort=3306\r\nSQLUser=" +
        utf8FromText(fEncryptValue(u"sa", c_ini_key())) +
        "\r\nSQLPassw=" + utf8FromText(fEncryptValue(u"pw", c_ini_key())) +
        "\r\nSQLDB=M\xC3\xBCller\r\n\r\n[ERPConnection]\r\nSQLDB=\xC3\x96lwerk\r\n";
    for (const bool takeAsUtf8 : {false, true}) {
        SCOPED_TRACE(takeAsUtf8);
        test::writeBytes(folder / "settings.ini", notepad);
        dialogs.informations.clear();
        dialogs.questions = 0;
        toCredentials(kSystemTypeWebStore);
        ASSERT_EQ(dialogs.informations.size(), 1u);
        EXPECT_EQ(dialogs.informations[0],
                  u"settings.ini looks like UTF-8 without a byte-order mark (as Notepad saves it); "
                  u"the application reads it in code page " +
                      textFromUtf8(std::to_string(ansiCodePageNumber())) + u", as " +
                      textFromAnsi("M\xC3\xBCller") +
                      u". Save it again from the wizard, or in Notepad as ANSI.");
        form->ComboBoxDB.setText(u"shop");
        next();
        dialogs.answers = {takeAsUtf8};
        next();
        ASSERT_EQ(page(), WCP7Status);
        EXPECT_EQ(dialogs.questions, 1);
        EXPECT_EQ(fReadINI(settingsPath(), u"ERPConnection", u"SQLDB", false),
                  takeAsUtf8 ? Text(u"Ölwerk") : textFromAnsi("\xC3\x96lwerk"));
    }
}

TEST_F(Wizard, LoadIniRules) {
    pWriteINIValues(settingsPath(), u"ERPConnection",
                    {{u"SQLProvider", u"sql server"},
                     {u"ERP", u"pantheon"},
                     {u"SQLServer", u"srv"},
                     {u"SQLServerPort", u"0"},
                     {u"SQLUser", u"", true},
                     {u"SQLPassw", u"", true}});
    create();
    form->EditPort.setText(u"1433");
    const int saop = pick(form->ImageComboBoxSystem, u"SAOP");
    form->pLoadIniFile(settingsPath());
    EXPECT_EQ(form->ImageComboBoxSql.selectedText(), u"Microsoft SQL Server"); // name case ignored
    EXPECT_EQ(form->ImageComboBoxSystem.ItemIndex, saop);                      // system case counts
    EXPECT_EQ(form->EditPort.text(), u"1433");                                 // "0" keeps the port
    EXPECT_EQ(form->EditUser.text(), u"");
    EXPECT_EQ(form->ComboBoxDB.text(), u"");

    // A file without the section: fields emptied, boxes kept.
    form->RadioGroupSystemType.setItemIndex(1);
    const int mysql = pick(form->ImageComboBoxSql, u"MySQL");
    const int shopaMine = pick(form->ImageComboBoxSystem, u"ShopaMine");
    form->EditPort.setText(u"1");
    form->EditUser.setText(u"u");
    form->pLoadIniFile(settingsPath());
    EXPECT_EQ(form->ImageComboBoxSql.ItemIndex, mysql);
    EXPECT_EQ(form->ImageComboBoxSystem.ItemIndex, shopaMine);
    EXPECT_EQ(form->EditPort.text(), u"");
    EXPECT_EQ(form->EditUser.text(), u"");

    // Load INI: the program's folder, then the chosen file.
    dialogs.fileToOpen = settingsPath();
    form->RadioGroupSystemType.setItemIndex(0);
    form->ButtonLoadIniClick();
    EXPECT_EQ(dialogs.lastOpenFolder, folder.path().u16string() + kPathSeparator);
    EXPECT_EQ(form->ComboBoxServer.text(), u"srv");
}

TEST_F(Wizard, FinishRestartsForAWebStoreOrCloses) {
    // ERP run to the last page, "Yes", a settings file present: restart on the web-store side.
    toCredentials(kSystemTypeERP);
    writeSettings(u"WSConnection", u"WS", u"Magento", u"db.local");
    fill(u"MySQL", u"db.local", u"", u"sa", u"pw", u"shop");
    next();
    next();
    next();
    ASSERT_EQ(page(), WCP8End);
    form->RadioGroupWSINICreate.setItemIndex(1); // empties the fields
    EXPECT_EQ(form->EditUser.text(), u"");
    form->run([&] { form->WizardControl.press(WizardButton::Finish); });
    EXPECT_FALSE(form->closed());
    EXPECT_EQ(page(), WCP5Connect);
    EXPECT_EQ(form->RadioGroupWSINICreate.ItemIndex(), 0);
    EXPECT_EQ(form->RadioGroupAutoManual.ItemIndex(), 1);
    EXPECT_EQ(form->RadioGroupSystemType.ItemIndex(), 1);
    EXPECT_FALSE(form->WizardControl.pageVisible(WCP8End));
    EXPECT_FALSE(form->ButtonAutoCreateUser.Enabled);
    EXPECT_EQ(form->ComboBoxServer.text(), u"db.local");
    EXPECT_EQ(form->ImageComboBoxSystem.selectedText(), u"Magento");

    // The web-store run ends with Finish on the status page, which now closes.
    next();
    next();
    ASSERT_EQ(page(), WCP7Status);
    int closes = 0;
    form->OnClose = [&] { ++closes; };
    form->run([&] { form->WizardControl.press(WizardButton::Finish); });
    EXPECT_TRUE(form->closed());
    EXPECT_EQ(closes, 1);
}

TEST_F(Wizard, FinishWithYesButNoFileClosesAndCancelCloses) {
    create();
    form->WizardControl.setActivePage(WCP8End);
    form->RadioGroupWSINICreate.setItemIndex(1);
    form->run([&] { form->WizardControl.press(WizardButton::Finish); });
    EXPECT_TRUE(form->closed());

    create();
    form->run([&] { form->WizardControl.press(WizardButton::Cancel); });
    EXPECT_TRUE(form->closed());
    bool ran = false;
    form->run([&] { ran = true; }); // the form has released what handlers use
    EXPECT_FALSE(ran);
}

TEST_F(Wizard, CommandLine) {
    struct Case {
        const char* name;
        bool settingsFile;
        std::vector<Text> args;
        const char16_t* page;
        int mode;
        Text user;
        int systemType;
    };
    const Case cases[] = {
        {"nothing", false, {}, WCP1Start, 0, u"Korvex", 0},
        {"a settings file selects manual", true, {}, WCP1Start, 1, u"Korvex", 0},
        {"/erp in lower case", true, {u"/erp"}, WCP5Connect, 1, u"Korvex", 0},
        {"/Ws mixed case", true, {u"/Ws"}, WCP5Connect, 1, u"Korvex", 1},
        {"a longer argument does nothing", true, {u"/ERPX"}, WCP1Start, 1, u"Korvex", 0},
        {"another prefix does nothing", true, {u"-ERP"}, WCP1Start, 1, u"Korvex", 0},
        {"/ERP without a file", false, {u"/ERP"}, WCP1Start, 0, u"Korvex", 0},
        {"/USER keeps the case", false, {u"/USER", u"MixedCase"}, WCP1Start, 0, u"MixedCase", 0},
        {"/user last", false, {u"/user"}, WCP1Start, 0, u"Korvex", 0},
        {"/user in lower case", false, {u"/user", u"someone"}, WCP1Start, 0, u"someone", 0},
        {"/USER /WS", true, {u"/USER", u"/WS"}, WCP5Connect, 1, u"/WS", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "settings.ini");
        if (c.settingsFile) {
            writeSettings(u"ERPConnection", u"ERP", u"SAP", u"erp.host");
            writeSettings(u"WSConnection", u"WS", u"OpenCart", u"shop.host");
        }
        create(c.args);
        EXPECT_EQ(page(), c.page);
        EXPECT_EQ(form->RadioGroupAutoManual.ItemIndex(), c.mode);
        EXPECT_EQ(form->c_default_user, c.user);
        EXPECT_EQ(form->RadioGroupSystemType.ItemIndex(), c.systemType);
        if (Text(c.page) == WCP5Connect) {
            EXPECT_EQ(form->ComboBoxServer.text(), c.systemType == 0 ? u"erp.host" : u"shop.host");
            EXPECT_EQ(form->ButtonSQLServerSearch.Enabled, c.systemType == 0);
        }
    }
}

TEST_F(Wizard, ErpThenWsOnTheCommandLine) {
    writeSettings(u"ERPConnection", u"ERP", u"SAP", u"erp.host");
    writeSettings(u"WSConnection", u"WS", u"OpenCart", u"shop.host");
    create({u"/ERP", u"/WS"});
    // "/WS" pressed Next on the credentials page (user filled from the file): on to the review.
    EXPECT_EQ(form->RadioGroupSystemType.ItemIndex(), 1);
    EXPECT_EQ(page(), WCP6INIFile);
}

TEST_F(Wizard, HostAndPortAreSplit) {
    struct Case {
        Text typed, server, port;
        Text provider = {}; // the provider box's caption; empty: none chosen
    };
    const Text odbc = u"DRIVER={FreeTDS};SERVER=tcp:db.example,1433";
    // How a text splits is splitHostPort's (text_rules_test); here what the box does with it.
    const Case cases[] = {
        {u"host:1433", u"host", u"1433"},
        {u"other:", u"other", u""},
        {u"plain", u"plain", u"kept"}, // no colon: the port field
                                       // is left alone
        // IPv6 addresses: whole (the port field left alone), or in brackets before the port.
        {u"::1", u"::1", u"kept"},
        {u"1:2:3:4:5:6:7:8", u"1:2:3:4:5:6:7:8", u"kept"},
        {u"[::1]:3306", u"::1", u"3306"},
        {u"[fe80::1%eth0]", u"fe80::1%eth0", u""},
        // SQL Server's own forms, for a provider on a host; another's text is left whole.
        {u"db,1433", u"db", u"1433", u"Microsoft SQL Server"},
        {u"db\\INST,50123", u"db\\INST", u"50123", u"Microsoft SQL Server"},
        {u"db:3307", u"db", u"3307", u"MySQL"},
        {odbc, odbc, u"kept", u"ODBC"},
        {u"db.example:1521/XE", u"db.example:1521/XE", u"kept", u"Oracle"},
    };
    create();
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8FromText(c.typed));
        form->ImageComboBoxSql.ItemIndex = form->ImageComboBoxSql.Items.indexOf(c.provider);
        form->ComboBoxServer.setText(u"");
        form->EditPort.setText(u"kept");
        form->ComboBoxServer.setText(c.typed);
        EXPECT_EQ(form->ComboBoxServer.text(), c.server);
        EXPECT_EQ(form->EditPort.text(), c.port);
    }
}

TEST_F(Wizard, ManualDatabaseSearch) {
    toCredentials(kSystemTypeERP);
    fill(u"MySQL", u"  ", u"", u"sa", u"pw", u"");
    form->ComboBoxDB.Items.add(u"stale");
    form->run([&] { form->ButtonSQLDBSearchClick(); });
    EXPECT_EQ(dialogs.errors.back(), u"Server url is empty.");
    EXPECT_TRUE(form->ComboBoxDB.Items.empty());

    form->ComboBoxServer.setText(u"db.local");
    form->EditPassword.setText(u"bad");
    form->run([&] { form->ButtonSQLDBSearchClick(); });
    EXPECT_EQ(dialogs.errors.back(),
              u"Error getting a list of databases: Error connecting to sql server: "
              u"Login failed for user 'sa'.");

    connection().databaseNames = {u"master", u"shop"};
    form->EditPassword.setText(u"pw");
    form->run([&] { form->ButtonSQLDBSearchClick(); });
    EXPECT_EQ(form->ComboBoxDB.Items, (TextList{u"master", u"shop"}));
    EXPECT_EQ(form->ListDatabase, (TextList{u"master", u"shop"}));
    EXPECT_EQ(dialogs.focused, std::vector<Text>{u"ComboBoxDB"});

    // A server that lists no database says so, with whom it was asked as.
    connection().databaseNames.clear();
    dialogs.focused.clear();
    form->run([&] { form->ButtonSQLDBSearchClick(); });
    EXPECT_TRUE(form->ComboBoxDB.Items.empty());
    EXPECT_TRUE(dialogs.focused.empty());
    ASSERT_FALSE(dialogs.informations.empty());
    EXPECT_EQ(dialogs.informations.back(),
              u"No database was found: db.local was asked for its databases as the login \"sa\" "
              u"and listed none. Check the server, or sign in as a login that may see the "
              u"database.");

    // Windows authentication for SQL Server without a user name.
    fill(u"Microsoft SQL Server", u"db.local", u"", u"", u"", u"");
    form->run([&] { form->ButtonSQLDBSearchClick(); });
    EXPECT_EQ(connection().properties.Authentication, kAuthWindows);

    // A port that is not a number reaches the general error handler.
    fill(u"MySQL", u"db.local", u"x1", u"sa", u"pw", u"");
    const auto errors = dialogs.errors.size();
    form->run([&] { form->ButtonSQLDBSearchClick(); });
    ASSERT_EQ(dialogs.errors.size(), errors + 1);
    EXPECT_EQ(dialogs.errors.back(), u"Port \"x1\" is not a whole number.");
}

TEST_F(Wizard, ChangingTheSystemTypeReloadsTheCatalogueAndEmptiesTheFields) {
    toCredentials(kSystemTypeERP);
    fill(u"MySQL", u"db.local", u"1", u"sa", u"pw", u"shop");
    pick(form->ImageComboBoxSystem, u"Pantheon");
    form->RadioGroupSystemType.setItemIndex(1);
    EXPECT_EQ(form->ImageComboBoxSystem.Items, form->catalogue.ListWebStore);
    EXPECT_EQ(form->ImageComboBoxSystem.ItemIndex, -1);
    EXPECT_EQ(form->ImageComboBoxSql.ItemIndex, -1);
    EXPECT_EQ(form->ComboBoxServer.text(), u"");
    EXPECT_EQ(form->EditPassword.text(), u"");
    EXPECT_EQ(form->LabelSystemCaption, u"Web store");
    EXPECT_EQ(form->PanelERPSelectCaption, u"<B>Web Store</B>");
    EXPECT_FALSE(form->WizardControl.pageVisible(WCP8End));
    form->RadioGroupSystemType.setItemIndex(0);
    EXPECT_FALSE(form->WizardControl.pageVisible(WCP8End)); // hidden for the rest of the run
    pick(form->ImageComboBoxSystem, u"Birokrat");           // picked by the operator
    form->ImageComboBoxSystemChange();
    EXPECT_EQ(form->ImageComboBoxSql.selectedText(), u"Microsoft SQL Server");
}
