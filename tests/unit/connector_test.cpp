// The connector against a fake data-access library: the state each return path leaves on the
// connection, the messages, the port rules and the value readers.
#include "FakeDataAccess.h"
#include "db/TSQL.h"
#include "db/VirtualTable.h"

#include <gtest/gtest.h>

using namespace dbw;
using dbw::test::FakeConnection;
using dbw::test::FakeDataAccess;

namespace {

// Succeeds for user "sa" with password "pw" (or Windows authentication), on any database
// but "missing".
std::string serverRule(const ConnectionProperties& p) {
    if (p.ProviderName == u"SQLite") {
        return "Provider is not defined";
    }
    const bool windows = p.Authentication == kAuthWindows && p.ProviderName == u"SQL Server";
    if (!windows && !(p.Username == u"sa" && p.Password == u"pw")) {
        return "Login failed for user '" + utf8FromText(p.Username) + "'.";
    }
    if (p.Database == u"missing") {
        return "Cannot open database \"missing\".";
    }
    return "";
}

struct Fixture : ::testing::Test {
    FakeDataAccess library;
    TSQL connector{library};
    FakeConnection connection;
    Text out;

    Fixture() { connection.rule = serverRule; }

    // Opens the connection as its properties stand, whatever the rule says.
    void openAsIs() {
        connection.rule = [](auto&) { return std::string(); };
        connection.Connect();
        connection.rule = serverRule;
    }

    bool toServer(TextView provider, TextView port, TextView windows, TextView user,
                  TextView password) {
        return connector.fDBConnectToServer(connection, provider, u" srv\\inst ", port, windows,
                                            user, password, out);
    }
};

} // namespace

using ConnectorState = Fixture;

TEST_F(ConnectorState, ServerConnectReturnPaths) {
    struct Case {
        const char* name;
        Text provider;
        Text windows;
        Text user;
        Text password;
        bool ok;
        Text message;
        Text expectedAuth; // after the call
        Text expectedUser;
    };
    const Case cases[] = {
        {"sql auth success", u"SQL Server", u"F", u"sa", u"pw", true, u"SQL Server connected",
         kAuthServer, u"sa"},
        {"lower-case t is SQL auth", u"SQL Server", u"t", u"sa", u"pw", true,
         u"SQL Server connected", kAuthServer, u"sa"},
        {"empty flag is SQL auth", u"SQL Server", u"", u"sa", u"pw", true, u"SQL Server connected",
         kAuthServer, u"sa"},
        {"windows auth", u"SQL Server", u"T", u"ignored", u"ignored", true, u"SQL Server connected",
         kAuthWindows, u""},
        {"wrong password", u"SQL Server", u"F", u"sa", u"bad", false,
         u"Error connecting to sql server: Login failed for user 'sa'.", kAuthServer, u"sa"},
        {"other provider keeps the option", u"MySQL", u"F", u"sa", u"pw", true,
         u"SQL Server connected", u"before", u"sa"},
        {"no provider", u"SQLite", u"F", u"sa", u"pw", false,
         u"Error connecting to sql server: Provider is not defined", u"before", u"sa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connection.properties = {u"old", u"old", 5, u"u0", u"p0", u"db0", u"before", {}};
        openAsIs();
        EXPECT_EQ(toServer(c.provider, u"", c.windows, c.user, c.password), c.ok);
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(connection.Connected(), c.ok);
        const auto& p = connection.properties;
        EXPECT_EQ(p.ProviderName, c.provider);
        EXPECT_EQ(p.Server, u" srv\\inst "); // unchanged, not trimmed
        EXPECT_EQ(p.Port, 5);                // empty port text keeps the port
        EXPECT_EQ(p.Authentication, c.expectedAuth);
        EXPECT_EQ(p.Username, c.expectedUser);
        EXPECT_EQ(p.Database, u"");
    }
}

TEST_F(ConnectorState, WindowsFlagWithAnotherProviderChangesOnlyProviderServerAndPort) {
    connection.properties = {u"SQL Server", u"old", 5, u"u0", u"p0", u"db0", kAuthServer, {}};
    openAsIs();
    const int calls = connection.connectCalls;
    EXPECT_FALSE(connector.fDBConnectToServer(connection, u"MySQL", u"host", u"3306", u"T", u"x",
                                              u"y", out));
    EXPECT_EQ(out, u"Windows authentication is possible only with Microsoft SQL Server.");
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.connectCalls, calls);
    const auto& p = connection.properties;
    EXPECT_EQ(p.ProviderName, u"MySQL");
    EXPECT_EQ(p.Server, u"host");
    EXPECT_EQ(p.Port, 3306);
    EXPECT_EQ(p.Username, u"u0");
    EXPECT_EQ(p.Password, u"p0");
    EXPECT_EQ(p.Database, u"db0");
    EXPECT_EQ(p.Authentication, kAuthServer);
}

TEST_F(ConnectorState, SqlAuthAfterWindowsAuthSetsTheOptionBack) {
    ASSERT_TRUE(toServer(u"SQL Server", u"", u"T", u"", u""));
    EXPECT_EQ(connection.properties.Authentication, kAuthWindows);
    ASSERT_TRUE(toServer(u"SQL Server", u"", u"F", u"sa", u"pw"));
    EXPECT_EQ(connection.properties.Authentication, kAuthServer);
}

TEST_F(ConnectorState, DatabaseSwitchReturnPaths) {
    // Not open: nothing changes.
    connection.properties.Database = u"keep";
    EXPECT_FALSE(connector.fDBConnectToDB(connection, u"PA_DEMO", out));
    EXPECT_EQ(out, u"Connection to database not established.");
    EXPECT_EQ(connection.properties.Database, u"keep");

    ASSERT_TRUE(toServer(u"SQL Server", u"1434", u"F", u"sa", u"pw"));
    EXPECT_TRUE(connector.fDBConnectToDB(connection, u"PA_DEMO", out));
    EXPECT_EQ(out, u"Database connected");
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(connection.opened.back().Database, u"PA_DEMO");
    EXPECT_EQ(connection.opened.back().Port, 1434);
    EXPECT_EQ(connection.opened.back().Username, u"sa");

    EXPECT_FALSE(connector.fDBConnectToDB(connection, u"missing", out));
    EXPECT_EQ(out, u"Error connecting to database: Cannot open database \"missing\".");
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.properties.Database, u"missing");

    // A failed switch leaves the connection closed: the next switch cannot even try.
    EXPECT_FALSE(connector.fDBConnectToDB(connection, u"PA_DEMO", out));
    EXPECT_EQ(out, u"Connection to database not established.");

    // And after a failed server connect.
    EXPECT_FALSE(toServer(u"SQL Server", u"", u"F", u"sa", u"wrong"));
    EXPECT_FALSE(connector.fDBConnectToDB(connection, u"PA_DEMO", out));
    EXPECT_EQ(out, u"Connection to database not established.");
}

TEST_F(ConnectorState, PortRules) {
    ASSERT_TRUE(toServer(u"SQL Server", u"1434", u"F", u"sa", u"pw"));
    ASSERT_TRUE(toServer(u"SQL Server", u"", u"F", u"sa", u"pw"));
    EXPECT_EQ(connection.opened.back().Port, 1434);
    ASSERT_TRUE(toServer(u"SQL Server", u"1433", u"F", u"sa", u"pw"));
    EXPECT_EQ(connection.opened.back().Port, 1433);

    // Not a whole number: the error reaches the caller, after the connection was closed and
    // provider and server were set; the message text is not touched.
    out = u"untouched";
    try {
        connector.fDBConnectToServer(connection, u"MySQL", u"newhost", u"14x3", u"F", u"sa", u"pw",
                                     out);
        FAIL() << "no error";
    } catch (const PortConversionError& e) {
        EXPECT_STREQ(e.what(), "Port \"14x3\" is not a whole number.");
    }
    EXPECT_EQ(out, u"untouched");
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(connection.properties.ProviderName, u"MySQL");
    EXPECT_EQ(connection.properties.Server, u"newhost");
    EXPECT_EQ(connection.properties.Port, 1433);
    // The port text's one rule (portTextProblem, text_rules_test) is the connector's too.
    for (const char16_t* bad : {u"x", u"99999999999", u"1 433", u"0x10", u"１", u" 1433", u"-1",
                                u"+50000", u"01433", u"0"}) {
        EXPECT_THROW(portFromText(bad), PortConversionError) << utf8FromText(bad);
    }
    EXPECT_EQ(portFromText(u"65535"), 65535);
}

TEST_F(ConnectorState, ValueReaders) {
    auto& q = *library.lastQuery;
    q.results[u"select text"] = {Field::text(u"Demo d.o.o."), Field::integer(3)};
    q.results[u"select number"] = {Field::integer(42)};
    q.results[u"select float"] = {Field::floating(19.5)};
    q.results[u"select word"] = {Field::text(u"abc")};
    q.results[u"select null"] = {Field()};
    q.results[u"select nothing"] = {};

    // Closed connection: zero without touching the query.
    EXPECT_EQ(connector.fDBGetIntegerValue(connection, u"select number"), 0);
    EXPECT_EQ(q.closeCalls, 0);

    ASSERT_TRUE(toServer(u"SQL Server", u"", u"T", u"", u""));
    EXPECT_EQ(connector.fDBGetStringValue(connection, u"select text"), u"Demo d.o.o.");
    EXPECT_EQ(q.m_connection, &connection);
    EXPECT_TRUE(q.Active()); // stays open after a read
    EXPECT_EQ(connector.fDBGetIntegerValue(connection, u"select number"), 42);
    EXPECT_EQ(connector.fDBGetStringValue(connection, u"select number"), u"42");
    EXPECT_DOUBLE_EQ(connector.fDBGetDoubleValue(connection, u"select float"), 19.5);
    EXPECT_EQ(connector.fDBGetIntegerValue(connection, u"select float"), 20);
    EXPECT_EQ(connector.fDBGetIntegerValue(connection, u"select word"), 0);
    EXPECT_EQ(connector.fDBGetDoubleValue(connection, u"select word"), 0.0);
    EXPECT_EQ(connector.fDBGetStringValue(connection, u"select null"), u"");
    EXPECT_EQ(connector.fDBGetIntegerValue(connection, u"select nothing"), 0);
    EXPECT_EQ(connector.fDBGetStringValue(connection, u"not sql"), u"");
}

TEST(Macros, AmpersandNamesAreReplaced) {
    const std::map<Text, Text> macros{{u"db", u"PA_DEMO"}, {u"user", u"Korvex"}};
    EXPECT_EQ(expandMacros(u"USE &DB; ALTER USER &user_x &user;", macros),
              u"USE PA_DEMO; ALTER USER &user_x Korvex;");
    EXPECT_EQ(expandMacros(u"a && b & c", macros), u"a && b & c");
}

TEST(VirtualTable, InsertsInFrontOfTheCurrentRowAndCutsToFieldSize) {
    VirtualTable table(
        {{u"c_database", FieldDef::Type::Text, 5}, {u"n_order", FieldDef::Type::Integer, 0}});
    table.setActive(true);
    EXPECT_EQ(table.FieldByName(u"c_database").AsString(), u"");
    for (const char16_t* name : {u"first", u"second-long", u"third"}) {
        table.Insert();
        table.setFieldValue(u"C_DATABASE", name);
        table.Post();
    }
    // Each insert went in front of the current row and became current.
    EXPECT_EQ(table.recordCount(), 3);
    EXPECT_EQ(table.recNo(), 0);
    const Text expected[] = {u"third", u"secon", u"first"};
    for (int i = 0; i < 3; ++i) {
        table.setRecNo(i);
        EXPECT_EQ(table.FieldByName(u"c_database").AsString(), expected[i]);
        EXPECT_TRUE(table.FieldByName(u"n_order").isNull());
    }
    table.setRecNo(2);
    table.Insert(); // in front of the last row
    table.setFieldValue(u"c_database", u"mid");
    table.setRecNo(3);
    EXPECT_EQ(table.FieldByName(u"c_database").AsString(), u"first");
    EXPECT_THROW(table.FieldByName(u"nope"), DataAccessError);
    table.Clear();
    EXPECT_EQ(table.recordCount(), 0);
    EXPECT_EQ(table.recNo(), -1);
}
