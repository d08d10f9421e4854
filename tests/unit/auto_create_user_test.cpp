// The button "Auto create user": every way the handler can end, as a table of cases, with a
// scripted data access (connections that fail by rule, a script result read by column name)
// and scripted message boxes. Each case checks the boxes shown in order, whether the script
// ran and with what text, the connection and the fields afterwards, and the page.
#include "FakeDataAccess.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"
#include "provisioning/Provisioning.h"
#include "system/CodePage.h"
#include "text/TextRules.h"
#include "wizard/DBConnectForm.h"
#include "wizard/PageTexts.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <utility>

using namespace dbw;
using namespace dbw::wizard;
using dbw::test::FakeConnection;

namespace {

// The provisioning query: records the batch it ran and the connection it ran on, then answers
// with one row of named columns or raises.
class ScriptQuery : public Query {
public:
    std::vector<std::pair<Text, Field>> row;
    std::string raise;
    std::vector<Text> executed;
    ConnectionProperties ranOn;

    void setConnection(Connection& c) override {
        Close();
        m_connection = &c;
    }
    void Open() override {
        Close();
        if (m_connection == nullptr || !m_connection->Connected()) {
            throw DataAccessError("Connection is not open.");
        }
        executed.push_back(expandedSQL());
        ranOn = m_connection->properties;
        if (!raise.empty()) {
            throw DataAccessError(raise);
        }
        m_active = true;
    }
    void Execute() override { Open(); }
    void Close() override { m_active = false; }
    bool Active() const override { return m_active; }
    Field field(int index) const override {
        return m_active ? row.at(static_cast<std::size_t>(index)).second : Field();
    }
    Field fieldByName(TextView name) const override {
        for (const auto& [column, value] : row) {
            if (column == name) {
                return m_active ? value : Field();
            }
        }
        throw DataAccessError("Field '" + utf8FromText(name) + "' not found.");
    }

private:
    Connection* m_connection = nullptr;
    bool m_active = false;
};

// Its driver takes no password holding "};" (as FreeTDS takes none); every check recorded.
class ScriptDataAccess : public DataAccess {
public:
    std::vector<ConnectionProperties> checked;

    std::unique_ptr<Connection> createConnection() override {
        return std::make_unique<FakeConnection>();
    }
    std::unique_ptr<Query> createQuery() override { return std::make_unique<ScriptQuery>(); }
    void checkConnectionValues(const ConnectionProperties& p) override {
        checked.push_back(p);
        if (contains(p.Password, u"};")) {
            throw DataAccessError("The password cannot be passed to the ODBC driver: it holds "
                                  "\"};\".");
        }
    }
};

const Text kProvider = u"Microsoft SQL Server";
const Text kNotSqlServer = u"error: Auto creating user is supported only with Microsoft SQL Server";
// The wizard's words, then the driver's reason after a blank line.
const Text kWindowsFailed = u"error: Database connection using windows credentials was not "
                            u"successful. User cannot be created automatically.\n\n"
                            u"Error connecting to sql server: Login failed. The login is from an "
                            u"untrusted domain.";
// The system's question, then what Yes does.
Text plan(const Text& user, const Text& database = u"erp") {
    return u"\n\nOn sql.local the SQL login " + user +
           u" is created, or its password set if it exists; in the database " + database +
           u" it gets the user " + user + u" with the role db_owner.";
}
const Text kFilled = u"question: You did not enter user name. Values were filled automatically. "
                     u"Do you want to continue ?" +
                     plan(u"Korvex");
const Text kCreateErpUser =
    u"question: Would you like to create or update database user erp_user" + plan(u"erp_user");
const Text kEmptyPassword =
    u"error: The password is empty: a new login needs one. Type a password, or empty the user "
    u"name as well: the login Korvex is then made with a generated password.";
// After the library's words, what it means and what to do.
const Text kUnusable = u" Nothing was changed on the server. Choose another one, then try again.";
const Text kCreated = u"information: User created or updated successfully: the login erp_user "
                      u"with the role db_owner in the database erp.";
const Text kCreatedKorvex = u"information: User created or updated successfully: the login "
                            u"Korvex with the role db_owner in the database erp.";

enum class After {
    AsBefore,       // the connection as it was before the click
    Closed,         // closed
    WindowsAccount, // open under the operator's Windows account, server level
    NewLoginOnDb,   // open as the new login on the chosen database (through the review page)
};

struct Case {
    const char* name;
    Text caption = kProvider;
    Text user = u"erp_user";
    Text password = u"S3cret'pw";
    Text port = u"1433";
    Text database = u"erp";
    std::vector<Text> args = {};    // command line after the program's path
    std::vector<bool> answers = {}; // to the questions, in order
    Text status = u"0";             // nStatus of the script's row
    Text message = {};              // cStatus
    std::string scriptRaises = {};  // the script is rejected with this message
    bool windowsFails = false;      // the Windows-authenticated connect fails
    bool newLoginFails = false;     // the connect as the new login fails
    bool databaseFails = false;     // the switch to the database fails
    std::vector<Text> boxes = {};   // expected, in order
    bool scriptRuns = false;
    After after = After::WindowsAccount;
    Text page = WCP5Connect;
    Text userAfter = u"erp_user";                     // the user field afterwards
    std::optional<Text> passwordAfter = u"S3cret'pw"; // nothing: 15 random letters
};

// n key emoji, two UTF-16 code units each, where the settings file can hold them (its code page
// is UTF-8); elsewhere (Windows' 8-bit code pages) as many code units of one letter.
Text keys(int n) {
    if (!ansiCodePageIsUtf8()) {
        return Text(2 * static_cast<std::size_t>(n), u'k');
    }
    Text text;
    for (int i = 0; i < n; ++i) {
        text += u"\U0001F511";
    }
    return text;
}

std::vector<Case> cases() {
    std::vector<Case> t;
    t.push_back({.name = "MySQL selected",
                 .caption = u"MySQL",
                 .boxes = {kNotSqlServer},
                 .after = After::AsBefore});
    t.push_back({.name = "no provider selected",
                 .caption = u"",
                 .boxes = {kNotSqlServer},
                 .after = After::AsBefore});
    t.push_back({.name = "Windows connect fails",
                 .windowsFails = true,
                 .boxes = {kWindowsFailed},
                 .after = After::Closed});
    t.push_back({.name = "port not a whole number",
                 .port = u"14x33",
                 .boxes = {u"error: Port \"14x33\" is not a whole number."},
                 .after = After::Closed});
    t.push_back({.name = "empty user, No: the filled values stay",
                 .user = u"",
                 .password = u"old",
                 .answers = {false},
                 .boxes = {kFilled},
                 .userAfter = u"Korvex",
                 .passwordAfter = std::nullopt});
    t.push_back({.name = "empty user, Yes: created and on to the review",
                 .user = u"",
                 .answers = {true},
                 .message = u"User Korvex created",
                 .boxes = {kFilled, kCreatedKorvex},
                 .scriptRuns = true,
                 .after = After::NewLoginOnDb,
                 .page = WCP6INIFile,
                 .userAfter = u"Korvex",
                 .passwordAfter = std::nullopt});
    t.push_back({.name = "empty user takes the name given with /USER",
                 .user = u"",
                 .args = {u"/user", u"Mojca"},
                 .answers = {false},
                 .boxes = {u"question: You did not enter user name. Values were filled "
                           u"automatically. Do you want to continue ?" +
                           plan(u"Mojca")},
                 .userAfter = u"Mojca",
                 .passwordAfter = std::nullopt});
    t.push_back({.name = "filled user, No", .answers = {false}, .boxes = {kCreateErpUser}});
    t.push_back({.name = "empty password: refused before any connect",
                 .password = u"",
                 .boxes = {kEmptyPassword},
                 .after = After::AsBefore,
                 .passwordAfter = u""});
    // Values the new login could not sign in with or be saved with, refused before the question.
    t.push_back({.name = "a password the driver cannot take",
                 .password = u"pw};x",
                 .boxes = {u"error: The password cannot be passed to the ODBC driver: it holds "
                           u"\"};\". The new login could not sign in with it." +
                           kUnusable},
                 .passwordAfter = u"pw};x"});
    t.push_back({.name = "a database name the settings file cannot store",
                 .database = u"e\nrp",
                 .boxes = {u"error: The database name holds a line break or a NUL character and "
                           u"cannot be stored in the settings file." +
                           kUnusable}});
    // SQL Server counts UTF-16 code units: a key emoji is two.
    t.push_back({.name = "names of 128 code units fit",
                 .user = Text(128, u'u'),
                 .database = keys(64),
                 .answers = {false},
                 .boxes = {u"question: Would you like to create or update database user " +
                           Text(128, u'u') + plan(Text(128, u'u'), keys(64))},
                 .userAfter = Text(128, u'u')});
    t.push_back({.name = "names longer than SQL Server's",
                 .user = Text(129, u'u'),
                 .database = keys(65),
                 .boxes = {u"error: The user name has 129 characters, and SQL Server's login "
                           u"names have at most 128. Choose a shorter user name. Then try again."
                           u"\n\nThe database name has 130 characters, and SQL Server's database "
                           u"names have at most 128, so no database has it. Give the database's "
                           u"name as the server lists it. Then try again."},
                 .userAfter = Text(129, u'u')});
    t.push_back({.name = "status 1 reported, then the login works",
                 .answers = {true},
                 .status = u"1",
                 .message = u"Cannot alter the login 'erp_user'.ERROR_LINE = 33",
                 .boxes = {kCreateErpUser,
                           u"error: Error creating or updating user: Cannot alter the login "
                           u"'erp_user'.ERROR_LINE = 33",
                           kCreated},
                 .scriptRuns = true,
                 .after = After::NewLoginOnDb,
                 .page = WCP6INIFile});
    t.push_back({.name = "connect as the new login fails",
                 .answers = {true},
                 .message = u"User erp_user created",
                 .newLoginFails = true,
                 .boxes = {kCreateErpUser,
                           u"error: Unknown error while trying to connect as new user: Error "
                           u"connecting to sql server: Login failed for user 'erp_user'."},
                 .scriptRuns = true,
                 .after = After::Closed});
    t.push_back({.name = "database switch fails",
                 .answers = {true},
                 .message = u"User erp_user created",
                 .databaseFails = true,
                 .boxes = {kCreateErpUser, kCreated,
                           u"error: Connection to database erp not successful: Error connecting "
                           u"to database: Cannot open database \"erp\"."},
                 .scriptRuns = true,
                 .after = After::Closed});
    t.push_back({.name = "script raises",
                 .answers = {true},
                 .scriptRaises = "Database 'erp' does not exist.",
                 .boxes = {kCreateErpUser,
                           u"error: Error creating or updating user: Database 'erp' does not "
                           u"exist."},
                 .scriptRuns = true});
    return t;
}

std::string rule(const Case& c, const ConnectionProperties& p) {
    if (p.ProviderName != u"SQL Server") {
        return ""; // the connection as it was before the click
    }
    if (p.Server != u"sql.local") {
        return "Unable to reach \"" + utf8FromText(p.Server) + "\".";
    }
    if (p.Authentication == kAuthWindows) {
        return c.windowsFails ? "Login failed. The login is from an untrusted domain." : "";
    }
    if (c.newLoginFails || p.Username != c.userAfter ||
        p.Password != c.passwordAfter.value_or(p.Password)) {
        return "Login failed for user '" + utf8FromText(p.Username) + "'.";
    }
    if (c.databaseFails && p.Database == u"erp") {
        return "Cannot open database \"erp\".";
    }
    return "";
}

// Every case, first with the network actions inside the handlers, then in the background.
std::vector<std::pair<Case, bool>> casesInBothModes() {
    std::vector<std::pair<Case, bool>> both;
    for (const bool background : {false, true}) {
        for (const Case& c : cases()) {
            both.emplace_back(c, background);
        }
    }
    return both;
}

// Each end, with the network stages inside the handler and in the background (committed by
// the form's timer): the same boxes in the same order, the same fields and connection.
TEST(AutoCreateUser, EveryEndOfTheHandler) {
    for (const auto& mode : casesInBothModes()) {
        const Case& c = mode.first;
        const bool background = mode.second;
        SCOPED_TRACE(std::string(c.name) + (background ? " (in the background)" : ""));
        dbw::test::TempDir folder;
        ScriptDataAccess library;
        dbw::test::ScriptedDialogs boxes; // every box in the order shown
        DBConnectForm form(library, boxes, folder.path().u16string());
        form.BackgroundNetwork = background;
        auto& connection = static_cast<FakeConnection&>(*form.UniConnection);
        connection.rule = [&c](const ConnectionProperties& p) { return rule(c, p); };
        std::vector<Text> args = c.args;
        args.insert(args.begin(), (folder / "dbwizard").u16string());
        form.FormCreate(args);
        form.RadioGroupAutoManual.setItemIndex(1);
        form.WizardControl.press(WizardButton::Next);
        form.WizardControl.press(WizardButton::Next);
        ASSERT_EQ(form.WizardControl.activePage().name, WCP5Connect);
        ASSERT_TRUE(form.ButtonAutoCreateUser.Enabled);

        form.ImageComboBoxSql.ItemIndex = form.ImageComboBoxSql.Items.indexOf(c.caption);
        form.ComboBoxServer.setText(u"sql.local");
        form.EditPort.setText(c.port);
        form.EditUser.setText(c.user);
        form.EditPassword.setText(c.password);
        form.ComboBoxDB.setText(c.database);
        // An earlier connection, to see that the handler leaves it alone where it should.
        connection.properties = {u"MySQL", u"earlier", 3306, u"u0", u"p0", u"shop", {}, {}};
        connection.Connect();
        const ConnectionProperties before = connection.properties;
        const int connectsBefore = connection.connectCalls;

        auto& query = dynamic_cast<ScriptQuery&>(*form.AddMSSQLUser);
        query.row = {{u"cStatus", Field::text(c.message)}, {u"nStatus", Field::text(c.status)}};
        query.raise = c.scriptRaises;
        boxes.answers.assign(c.answers.begin(), c.answers.end());

        form.run([&] { form.ButtonAutoCreateUserClick(); });
        for (int tick = 0; form.taskRunning() && tick < 2000; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            form.run([&] { form.TimerTaskTimer(); });
        }
        ASSERT_FALSE(form.taskRunning());

        EXPECT_EQ(boxes.shown, c.boxes);
        EXPECT_TRUE(boxes.answers.empty()) << "questions not asked";
        EXPECT_EQ(form.WizardControl.activePage().name, c.page);
        EXPECT_EQ(form.EditUser.text(), c.userAfter);
        const Text password = form.EditPassword.text();
        if (c.passwordAfter) {
            EXPECT_EQ(password, *c.passwordAfter);
        } else {
            EXPECT_EQ(password.size(), 15u);
            EXPECT_EQ(
                password.find_first_not_of(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                Text::npos);
        }
        EXPECT_EQ(form.ComboBoxServer.text(), u"sql.local");
        EXPECT_EQ(form.ComboBoxDB.text(), c.database);
        // Each question leads to a change on the server: Enter answers No.
        for (const DefaultButton preset : boxes.presets) {
            EXPECT_EQ(preset, DefaultButton::No);
        }
        // Each question's "Show script…" text is --create-login --dry-run's: the password
        // hidden.
        ASSERT_EQ(boxes.scripts.size(), static_cast<std::size_t>(boxes.questions));
        for (const Text& script : boxes.scripts) {
            EXPECT_EQ(script,
                      u"Would run, signed in with the Windows account:\n" +
                          provisioning::fAddMSSQLUserScript(c.database, c.userAfter, u"***"));
            EXPECT_FALSE(contains(script, password));
        }
        // The values were asked of the library as the new login would sign in with them.
        if (!library.checked.empty()) {
            const ConnectionProperties& asked = library.checked.back();
            EXPECT_EQ(asked.ProviderName, u"SQL Server");
            EXPECT_EQ(asked.Server, u"sql.local");
            EXPECT_EQ(asked.Port, 1433);
            EXPECT_EQ(asked.Authentication, kAuthServer);
            EXPECT_EQ(asked.Username, c.userAfter);
            EXPECT_EQ(asked.Password, password);
            EXPECT_EQ(asked.Database, c.database);
        }

        // The script ran once, with the fields' values quoted, on the Windows-account
        // connection.
        ASSERT_EQ(query.executed.size(), c.scriptRuns ? 1u : 0u);
        if (c.scriptRuns) {
            EXPECT_EQ(query.executed[0],
                      provisioning::fAddMSSQLUserScript(u"erp", c.userAfter, password));
            EXPECT_EQ(query.ranOn.Authentication, kAuthWindows);
            EXPECT_EQ(query.ranOn.Server, u"sql.local");
            EXPECT_EQ(query.ranOn.Port, 1433);
            EXPECT_TRUE(query.ranOn.Username.empty());
        }

        const auto& p = connection.properties;
        switch (c.after) {
        case After::AsBefore:
            EXPECT_TRUE(connection.Connected());
            EXPECT_EQ(connection.connectCalls, connectsBefore);
            EXPECT_EQ(p.ProviderName, before.ProviderName);
            EXPECT_EQ(p.Server, before.Server);
            EXPECT_EQ(p.Username, before.Username);
            EXPECT_EQ(p.Database, before.Database);
            break;
        case After::Closed:
            EXPECT_FALSE(connection.Connected());
            break;
        case After::WindowsAccount:
            EXPECT_TRUE(connection.Connected());
            EXPECT_EQ(p.ProviderName, u"SQL Server");
            EXPECT_EQ(p.Authentication, kAuthWindows);
            EXPECT_TRUE(p.Username.empty() && p.Password.empty() && p.Database.empty());
            break;
        case After::NewLoginOnDb:
            EXPECT_TRUE(connection.Connected());
            EXPECT_EQ(p.Authentication, kAuthServer);
            EXPECT_EQ(p.Username, c.userAfter);
            EXPECT_EQ(p.Password, password);
            EXPECT_EQ(p.Database, u"erp");
            EXPECT_TRUE(form.WizardControl.NextEnabled);
            break;
        }
    }
}

} // namespace
