// The form's server search on a scripted machine: its start from the automatic path and from
// the search button, the timer's tick, the busy state, what reaches the server box and the
// log, the database probe at its start and end, and closing during a search.
#include "FakeDataAccess.h"
#include "FakeMachine.h"
#include "FormSteps.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "discovery/DatabaseProbe.h"
#include "discovery/ServerListing.h"
#include "text/TextRules.h"
#include "wizard/DBConnectForm.h"
#include "wizard/PageTexts.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::discovery;
using dbw::test::FakeMachine;

namespace {

using namespace dbw::wizard;
using dbw::test::FakeConnection;

class Search : public ::testing::Test {
protected:
    dbw::test::TempDir folder;
    dbw::test::FakeDataAccess library;
    dbw::test::ScriptedDialogs dialogs;
    std::shared_ptr<FakeMachine> machine = std::make_shared<FakeMachine>();
    std::unique_ptr<DBConnectForm> form;

    FakeConnection& connection() { return static_cast<FakeConnection&>(*form->UniConnection); }
    void create() {
        form = std::make_unique<DBConnectForm>(library, dialogs, folder.path().u16string());
        form->machine = machine;
        form->FormCreate({(folder / "dbwizard").u16string()});
        connection().rule = [](const ConnectionProperties& p) {
            return "Login failed on " + utf8FromText(p.Server);
        };
    }
    void next() {
        form->run([&] { form->WizardControl.press(WizardButton::Next); });
    }
    // The automatic path to the database-list page for the named system.
    void toDatabaseList(TextView system) {
        create();
        dbw::test::toDatabaseList(*form, system);
        ASSERT_EQ(form->WizardControl.activePage().name, WCP4ERPListDB);
    }
    bool busy() const {
        const bool next = form->WizardControl.NextEnabled;
        const bool back = form->WizardControl.BackEnabled;
        const bool servers = form->ButtonSQLServerSearch.Enabled;
        const bool databases = form->ButtonSQLDBSearch.Enabled;
        const bool progress = form->PanelProgress.Visible;
        EXPECT_TRUE(next == back && back == servers && servers == databases &&
                    databases == !progress)
            << "the busy state is all or nothing";
        return progress;
    }
};

} // namespace

TEST_F(Search, AutomaticSearchForSqlServerProbesAtTheStartAndAtTheEnd) {
    machine->listing = {u"Servers:\r\n  HOST1\r\n  localhost\r\n", true, 0};
    machine->browsed = {u"LOCALHOST", u"localhost\\INST"};
    machine->processes = {u"40=sqlservr"};
    machine->listeningPorts = {{u"40", {u"1433"}}};
    toDatabaseList(u"Other");

    EXPECT_TRUE(busy());
    EXPECT_FALSE(form->GridDB.Visible);
    EXPECT_TRUE(form->TimerLoadServer.Enabled());
    EXPECT_EQ(form->THREAD_SOURCE, u"AUTO");
    EXPECT_EQ(form->c_server_list_provider, u"Microsoft SQL Server");
    EXPECT_EQ(connection().connectCalls, 0); // the first probe walked the emptied list
    form->run([&] { form->WizardControl.press(WizardButton::Next); });
    EXPECT_EQ(form->WizardControl.activePage().name, WCP4ERPListDB); // Next is disabled

    dbw::test::finishSearch(*form);
    EXPECT_FALSE(busy());
    EXPECT_TRUE(form->GridDB.Visible);
    EXPECT_FALSE(form->TimerLoadServer.Enabled());
    EXPECT_EQ(form->THREAD_SOURCE, u"");
    // The listing's and the Browser's "localhost" and the local instance at 127.0.0.1:1433 are
    // one server.
    EXPECT_EQ(form->ListServer, (TextList{u"HOST1", u"localhost", u"localhost\\INST"}));
    EXPECT_EQ(form->ComboBoxServer.Items, form->ListServer);
    ASSERT_EQ(form->ServerEntries.size(), 3u);
    EXPECT_EQ(form->ServerEntries[1].sources, static_cast<unsigned>(Source::Listing) |
                                                  static_cast<unsigned>(Source::Browser) |
                                                  static_cast<unsigned>(Source::Local));
    EXPECT_EQ(connection().connectCalls, 3); // the second probe tried every entry
    EXPECT_TRUE(form->MemoLogDB.Visible);
    EXPECT_TRUE(contains(form->MemoLogDB.text,
                         u"Error connecting to server localhost: - Error connecting to sql "
                         u"server: Login failed on localhost\r\n"));
    EXPECT_GE(dialogs.repaints, 5); // the tick's, then one per log line
    EXPECT_EQ(machine->commands(), std::vector<Text>{discovery::listingCommand()});
}

TEST_F(Search, PantheonRowsReachTheTableAndTheCredentialsPage) {
    machine->browsed = {u"db1\\A"};
    toDatabaseList(u"Pantheon");
    connection().rule = [](auto&) { return std::string(); };
    connection().databaseNames = {u"PA_ONE", u"PA_TWO"};
    const Text company(300, u'c');
    auto& query = static_cast<dbw::test::FakeQuery&>(*form->UniQueryTmp);
    query.results[kPantheonProbeQuery] = {Field::text(company)};
    dbw::test::finishSearch(*form);

    ASSERT_EQ(form->VirtualTableDBList.recordCount(), 2);
    // Newest first; the last found is the current row, and Next copies it.
    EXPECT_EQ(form->VirtualTableDBList.value(0, u"c_database").AsString(), u"PA_TWO");
    EXPECT_EQ(form->VirtualTableDBList.recNo(), 0);
    EXPECT_EQ(form->VirtualTableDBList.value(0, u"c_company").AsString(), Text(255, u'c'));
    EXPECT_EQ(form->VirtualTableDBList.value(0, u"c_server").AsString(), u"db1\\A");
    EXPECT_FALSE(form->MemoLogDB.Visible);
    form->VirtualTableDBList.setRecNo(1);
    next();
    EXPECT_EQ(form->WizardControl.activePage().name, WCP5Connect);
    EXPECT_EQ(form->ComboBoxServer.text(), u"db1\\A");
    EXPECT_EQ(form->ComboBoxDB.text(), u"PA_ONE");
    EXPECT_EQ(form->EditPort.text(), u"");
}

TEST_F(Search, AutomaticSearchForAnotherProviderStartsNothing) {
    toDatabaseList(u"Vasco");
    EXPECT_EQ(form->TASK, nullptr);
    EXPECT_FALSE(form->TimerLoadServer.Enabled());
    EXPECT_FALSE(busy());
    EXPECT_TRUE(form->GridDB.Visible);
    EXPECT_EQ(form->VirtualTableDBList.recordCount(), 0);
    EXPECT_FALSE(form->MemoLogDB.Visible);
    EXPECT_TRUE(machine->commands().empty());
}

TEST_F(Search, EmptyOutputKeepsTheBoxBlankOnlyRefillsIt) {
    machine->processes = {u"40=sqlservr"};
    machine->listeningPorts = {{u"40", {u"1433"}}};
    create();
    form->RadioGroupAutoManual.setItemIndex(1);
    next();
    next();
    ASSERT_EQ(form->WizardControl.activePage().name, WCP5Connect);
    form->ComboBoxServer.Items = {u"previous"};
    dbw::test::pick(form->ImageComboBoxSql, u"Microsoft SQL Server");

    // Nothing found at all: the box keeps its items and no local instance is looked up.
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    EXPECT_EQ(form->THREAD_SOURCE, u"MANUAL");
    EXPECT_TRUE(busy());
    EXPECT_EQ(dialogs.focused, std::vector<Text>{u"ComboBoxServer"}); // right after the start
    dbw::test::finishSearch(*form);
    EXPECT_FALSE(busy());
    EXPECT_EQ(form->ComboBoxServer.Items, TextList{u"previous"});
    EXPECT_TRUE(form->ListServer.empty());
    EXPECT_EQ(machine->tableReads(), 0);
    EXPECT_EQ(dialogs.focused.size(), 2u); // and again at the end
    EXPECT_EQ(form->THREAD_SOURCE, u"");

    // A listing of blank lines: the local instance, selected and split into server and port.
    machine->listing = {u"\r\n   \r\n", true, 0};
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    dbw::test::finishSearch(*form);
    EXPECT_EQ(form->ListServer, TextList{u"127.0.0.1:1433"});
    EXPECT_EQ(form->ComboBoxServer.Items, TextList{u"127.0.0.1:1433"});
    EXPECT_EQ(form->ComboBoxServer.text(), u"127.0.0.1");
    EXPECT_EQ(form->EditPort.text(), u"1433");
    EXPECT_EQ(dialogs.focused.size(), 4u); // start and end of the second search
}

TEST_F(Search, SearchButtonNeedsAProvider) {
    create();
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    EXPECT_EQ(dialogs.errors, std::vector<Text>{u"Select sql provider."});
    EXPECT_EQ(form->TASK, nullptr);

    // Another provider only empties the list, then focuses the box.
    form->ListServer = {u"x"};
    dbw::test::pick(form->ImageComboBoxSql, u"MySQL");
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    EXPECT_TRUE(form->ListServer.empty());
    EXPECT_EQ(form->TASK, nullptr);
    EXPECT_EQ(dialogs.focused, std::vector<Text>{u"ComboBoxServer"});
}

TEST_F(Search, ClosingDuringASearchDropsIt) {
    machine->listing = {u"H1", true, 0};
    toDatabaseList(u"Other");
    ASSERT_TRUE(form->TimerLoadServer.Enabled());
    form->run([&] { form->WizardControl.press(WizardButton::Cancel); });
    EXPECT_TRUE(form->closed());
    EXPECT_FALSE(form->TimerLoadServer.Enabled());
    EXPECT_EQ(form->TASK, nullptr);
    form.reset(); // the task's thread, if still running, touches nothing of the form
}

TEST_F(Search, OnlyShowableNamesReachTheBoxAndWhatWasLeftOutReachesTheLog) {
    machine->listing = {u"Servers:\r\n  \"X\x1b]0;TITLE\x07Y\"\r\n  H1\r\n  \"A\r\nB\"\r\n", true,
                        -1, true, false};
    machine->browsed = {u"X\u202E", u"H2\\I\x9b"};
    machine->browserNotes = {
        u"The SQL Server Browser answers passed 1048576 bytes; later answers were dropped."};
    create();
    form->RadioGroupAutoManual.setItemIndex(1);
    next();
    next();
    ASSERT_EQ(form->WizardControl.activePage().name, WCP5Connect);
    dbw::test::pick(form->ImageComboBoxSql, u"Microsoft SQL Server");
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    dbw::test::finishSearch(*form);
    EXPECT_EQ(form->ComboBoxServer.Items, TextList{u"H1"});
    EXPECT_TRUE(form->MemoLogDB.Visible);
    EXPECT_EQ(form->MemoLogDB.text,
              u"The listing tool (" + listingCommand() +
                  u") did not end within 30 s; it was stopped and what it printed is used.\r\n"
                  u"The SQL Server Browser answers passed 1048576 bytes; later answers were "
                  u"dropped.\r\n");
}

namespace {

// A domain whose one directory server answers as the test says.
class OneDirectory : public directory::DirectoryAccess {
public:
    directory::SpnSearch answer;
    std::vector<Text> asked;
    std::chrono::milliseconds timeout{};
    directory::SpnSearch searchServicePrincipals(const directory::DirectoryServer& server,
                                                 std::chrono::milliseconds within) override {
        asked.push_back(server.url());
        timeout = within;
        return answer;
    }
    std::vector<directory::SrvRecord> lookUpSrv(TextView, std::string& problem) override {
        problem = "no such name";
        return {};
    }
    Text kerberosRealm() override { return {}; }
    Text machineDomain() override { return {}; }
};

} // namespace

// The directory field: its servers join the Browser's; one that refuses, or a text that names
// no directory, is one line in the log and the other sources still fill the box.
TEST_F(Search, TheDirectoryFieldAddsItsServersOrSaysWhyNot) {
    machine->browsed = {u"db1\\A", u"sql01.corp.example:1433"};
    const auto access = std::make_shared<OneDirectory>();
    create();
    form->directoryAccess = access;
    form->RadioGroupAutoManual.setItemIndex(1);
    next();
    next();
    ASSERT_EQ(form->WizardControl.activePage().name, WCP5Connect);
    dbw::test::pick(form->ImageComboBoxSql, u"Microsoft SQL Server");
    const auto search = [&](TextView directoryText) {
        form->EditDirectory.setText(Text(directoryText));
        form->MemoLogDB.text.clear();
        form->run([&] { form->ButtonSQLServerSearchClick(); });
        dbw::test::finishSearch(*form);
    };

    access->answer = {directory::Outcome::Found,
                      {u"MSSQLSvc/sql01.corp.example:1433", u"MSSQLSvc/sql02.corp.example:SALES"},
                      "",
                      false};
    form->EditConnectTimeout.setText(u"7");
    search(u" ldap://dc1.corp.example ");
    EXPECT_EQ(access->asked, std::vector<Text>{u"ldap://dc1.corp.example:389"});
    EXPECT_EQ(access->timeout, std::chrono::seconds(7)) << "the window's connect time-out";
    EXPECT_EQ(form->ComboBoxServer.Items,
              (TextList{u"db1\\A", u"sql01.corp.example:1433", u"sql02.corp.example\\SALES"}));
    EXPECT_EQ(form->MemoLogDB.text, u"");

    access->answer = {directory::Outcome::Refused, {}, "Invalid credentials", false};
    search(u"ldap://dc1.corp.example");
    EXPECT_EQ(form->ComboBoxServer.Items, (TextList{u"db1\\A", u"sql01.corp.example:1433"}));
    EXPECT_TRUE(form->MemoLogDB.Visible);
    EXPECT_TRUE(form->MemoLogDB.text.starts_with(
        u"The domain's directory at ldap://dc1.corp.example:389 was not searched: Invalid "
        u"credentials. The directory refused the Kerberos sign-in"));
    EXPECT_EQ(std::count(form->MemoLogDB.text.begin(), form->MemoLogDB.text.end(), u'\n'), 1);

    search(u"ldap://10.0.0.1");
    EXPECT_EQ(access->asked.size(), 2u);
    EXPECT_EQ(form->ComboBoxServer.Items, (TextList{u"db1\\A", u"sql01.corp.example:1433"}));
    EXPECT_EQ(form->MemoLogDB.text,
              u"The domain's directory was not searched: \"ldap://10.0.0.1\" names an address: "
              u"the Kerberos sign-in needs the directory server's host name "
              u"(ldap://dc01.example.com).\r\n");
    EXPECT_EQ(form->EditDirectory.text(), u"ldap://10.0.0.1");

    // Empty: the directory is not asked.
    search(u"");
    EXPECT_EQ(access->asked.size(), 2u);
    EXPECT_EQ(form->MemoLogDB.text, u"");

    // Nothing found anywhere: the line of what was asked names the directory.
    machine->browsed = {};
    access->answer = {directory::Outcome::Found, {}, "", false};
    search(u"corp.example");
    EXPECT_TRUE(form->MemoLogDB.text.ends_with(
        u", the domain's directory (of corp.example, found by DNS); none named a server.\r\n"))
        << utf8FromText(form->MemoLogDB.text);
}

// The scan field: empty, nothing is scanned; a range that is no range is refused with what to
// write, and the field keeps it; a range is scanned with the other sources and its servers
// join the list with what the probe saw.
TEST_F(Search, TheScanFieldAddsItsRangeToTheSearch) {
    machine->listing = {u"Servers:\r\n  H1\r\n", true, 0};
    machine->scanned = {
        {u"10.1.2.1", static_cast<unsigned>(Source::Scan), std::nullopt, u"16.0.1000", u"off"}};
    create();
    form->RadioGroupAutoManual.setItemIndex(1);
    next();
    next();
    ASSERT_EQ(form->WizardControl.activePage().name, WCP5Connect);
    dbw::test::pick(form->ImageComboBoxSql, u"Microsoft SQL Server");
    EXPECT_EQ(form->EditScanRange.text(), u"");
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    dbw::test::finishSearch(*form);
    EXPECT_TRUE(machine->scans().empty());
    EXPECT_EQ(form->ListServer, TextList{u"H1"});

    form->EditScanRange.setText(u"10.1.2.0/33");
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    EXPECT_FALSE(form->TimerLoadServer.Enabled());
    EXPECT_FALSE(busy());
    EXPECT_EQ(machine->commands().size(), 1u) << "no search was started";
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0],
              u"The addresses to scan: \"10.1.2.0/33\": the prefix after \"/\" is a number from 0 "
              u"to 32. Give networks (10.1.2.0/24), spans (10.1.2.10-10.1.2.60) or addresses, "
              u"separated by commas, or empty the field to search without a scan.");
    EXPECT_EQ(form->EditScanRange.text(), u"10.1.2.0/33");

    form->EditScanRange.setText(u"10.1.2.0/30");
    form->run([&] { form->ButtonSQLServerSearchClick(); });
    dbw::test::finishSearch(*form);
    EXPECT_EQ(machine->scans(), std::vector<std::uint64_t>{2});
    EXPECT_EQ(form->ListServer, (TextList{u"H1", u"10.1.2.1"}));
    ASSERT_EQ(form->ServerEntries.size(), 2u);
    EXPECT_EQ(entryDescription(form->ServerEntries[1]), u"scan; 16.0.1000, encryption off");
    EXPECT_EQ(dialogs.errors.size(), 1u);
}
