// The database probe on a scripted world of servers: the entry split, the walk's rows and log
// lines for Pantheon and for the other systems and providers.
#include "FakeDataAccess.h"
#include "discovery/DatabaseProbe.h"
#include "text/Text.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace dbw;
using namespace dbw::discovery;

namespace {

using dbw::test::FakeConnection;

// Answers the Pantheon probe by field name for the databases that have the tables.
class ProbeQuery : public Query {
public:
    explicit ProbeQuery(Connection& c) : m_connection(c) {}
    struct Answer {
        Text company;
        Text lastLogin;
        bool hasRow = true;
    };
    std::map<Text, Answer> pantheon; // database -> answer
    std::vector<Text> ran;

    void setConnection(Connection&) override {}
    void Open() override {
        ran.push_back(SQL());
        const auto it = pantheon.find(m_connection.properties.Database);
        if (SQL() != kPantheonProbeQuery || it == pantheon.end()) {
            throw DataAccessError("Invalid object name 'tPA_SysLog'.");
        }
        m_answer = it->second;
        m_active = true;
    }
    void Close() override { m_active = false; }
    bool Active() const override { return m_active; }
    void Execute() override { Open(); }
    Field field(int) const override { return {}; }
    Field fieldByName(TextView name) const override {
        if (!m_answer.hasRow) {
            return {};
        }
        if (name == u"acRegUser") {
            return Field::text(m_answer.company);
        }
        if (name == u"adLastLogin") {
            return Field::text(m_answer.lastLogin);
        }
        throw DataAccessError("Field not found");
    }

private:
    Connection& m_connection;
    Answer m_answer;
    bool m_active = false;
};

class Report : public ProbeReport {
public:
    std::vector<Text> log;
    bool logVisible = true;
    std::vector<DatabaseRow> rows;
    void clearLog() override {
        log.clear();
        logVisible = false;
    }
    void logLine(TextView line) override {
        logVisible = true;
        log.emplace_back(line);
    }
    void addRow(const DatabaseRow& row) override { rows.push_back(row); }
};

struct Probe {
    dbw::test::FakeDataAccess library;
    FakeConnection connection;
    ProbeQuery query{connection};
    TSQL sql{library};
    Report report;
    // Servers that answer, with their databases; databases that fail to open.
    std::map<Text, TextList> servers;
    std::set<Text> brokenDatabases;

    Probe() {
        connection.rule = [this](const ConnectionProperties& p) -> std::string {
            if (p.Authentication != kAuthWindows) {
                return "expected Windows authentication";
            }
            const Text where = p.Server + u":" + textFromUtf8(std::to_string(p.Port));
            if (servers.count(where) == 0) {
                return "Named Pipes Provider: Could not open a connection to " +
                       utf8FromText(where);
            }
            if (brokenDatabases.count(p.Database) != 0) {
                return "Cannot open database \"" + utf8FromText(p.Database) + "\"";
            }
            return "";
        };
    }
    void walk(const TextList& entries, TextView erp, TextView provider = u"SQL Server") {
        // The databases of whichever server the connection is on.
        const auto databases = [this] {
            const Text where = connection.properties.Server + u":" +
                               textFromUtf8(std::to_string(connection.properties.Port));
            return servers.at(where);
        };
        ProbeContext context{sql, connection, query, databases, report};
        pAutoFindERPDatabases(context, entries, erp, provider);
    }
};

} // namespace

TEST(DatabaseProbe, SplitsEntries) {
    struct Case {
        const char16_t* entry;
        const char16_t* server;
        const char16_t* port;
    };
    const Case cases[] = {
        {u"HOST\\SQLEXPRESS", u"HOST\\SQLEXPRESS", u""},
        {u"127.0.0.1:1433", u"localhost", u"1433"},
        {u"127.0.0.1", u"127.0.0.1", u""},
        {u"db:1500", u"db", u"1500"},
        {u"db:", u"db", u""},
        {u"\"a:b\"", u"a:b", u""},
    };
    for (const auto& c : cases) {
        const auto [server, port] = splitServerEntry(c.entry);
        EXPECT_EQ(server, c.server) << utf8FromText(c.entry);
        EXPECT_EQ(port, c.port) << utf8FromText(c.entry);
    }
}

TEST(DatabaseProbe, PantheonRowsAndLogLines) {
    Probe p;
    p.servers[u"localhost:1433"] = {u"master", u"PA_FIRMA", u"PA_EMPTY", u"PA_OLD"};
    p.servers[u"HOST\\INST:0"] = {u"PA_INST"};
    p.query.pantheon[u"PA_FIRMA"] = {u"Firma d.o.o.", u"1. 03. 2024"};
    p.query.pantheon[u"PA_EMPTY"] = {{}, {}, false};
    p.query.pantheon[u"PA_INST"] = {Text(300, u'x'), u"2. 01. 2024"};
    p.brokenDatabases = {u"PA_OLD"};
    p.walk({u"127.0.0.1:1433", u"dead", u"HOST\\INST"}, u"Pantheon");

    ASSERT_EQ(p.report.rows.size(), 3u); // master has no probe tables: no row, no line
    const auto& firma = p.report.rows[0];
    EXPECT_EQ(firma.company, u"Firma d.o.o.");
    EXPECT_EQ(firma.database, u"PA_FIRMA");
    EXPECT_EQ(firma.server, u"localhost");
    EXPECT_EQ(firma.port, u"1433");
    EXPECT_EQ(firma.info, u"Last login = 1. 03. 2024");
    EXPECT_EQ(p.report.rows[1].company, u"");
    EXPECT_EQ(p.report.rows[1].info, u"Last login = ");
    // An instance without a port does not inherit the previous entry's 1433.
    EXPECT_EQ(p.report.rows[2].server, u"HOST\\INST");
    EXPECT_EQ(p.report.rows[2].port, u"");
    EXPECT_EQ(p.report.rows[2].company, Text(300, u'x')); // the table cuts it (see the form test)

    EXPECT_EQ(p.report.log,
              (std::vector<Text>{
                  u"Error connecting to database PA_OLD:Error connecting to database: Cannot "
                  u"open database \"PA_OLD\"",
                  u"Error connecting to server dead: - Error connecting to sql server: Named "
                  u"Pipes Provider: Could not open a connection to dead:0"}));
    EXPECT_TRUE(p.report.logVisible);
    for (const Text& sql : p.query.ran) {
        EXPECT_EQ(sql, kPantheonProbeQuery);
    }
}

TEST(DatabaseProbe, OtherSystemsEmptyListsAndOtherProviders) {
    Probe p;
    p.servers[u"localhost:1433"] = {u"master", u"erp"};
    p.walk({u"127.0.0.1:1433"}, u"SAOP");
    ASSERT_EQ(p.report.rows.size(), 2u);
    EXPECT_EQ(p.report.rows[0].database, u"master");
    EXPECT_EQ(p.report.rows[0].company, u"");
    EXPECT_EQ(p.report.rows[0].info, u"");
    EXPECT_TRUE(p.query.ran.empty()); // the probe is Pantheon's only
    EXPECT_TRUE(p.report.log.empty());

    Probe empty;
    empty.report.log = {u"stale"};
    empty.walk({}, u"Pantheon");
    EXPECT_TRUE(empty.report.log.empty());
    EXPECT_FALSE(empty.report.logVisible);
    EXPECT_TRUE(empty.report.rows.empty());

    Probe firebird;
    firebird.walk({u"H1", u"127.0.0.1:3050"}, u"Vasco", u"InterBase");
    EXPECT_EQ(firebird.report.log,
              (std::vector<Text>{u"Error connecting to server H1: - Windows authentication is "
                                 u"possible only with Microsoft SQL Server.",
                                 u"Error connecting to server localhost:3050 - Windows "
                                 u"authentication is possible only with Microsoft SQL Server."}));

    // A port that is not a number is that entry's failure, not the end of the walk.
    Probe odd;
    odd.servers[u"localhost:1433"] = {u"erp"};
    odd.walk({u"h:x1", u"127.0.0.1:1433"}, u"SAOP");
    ASSERT_EQ(odd.report.log.size(), 1u);
    EXPECT_EQ(odd.report.log[0], u"Error connecting to server h:x1 - Port \"x1\" is not a whole "
                                 u"number.");
    EXPECT_EQ(odd.report.rows.size(), 1u);
}

TEST(DatabaseProbe, ARefusedDatabaseDoesNotHideTheOnesAfterIt) {
    // SQL Server refuses "model" to most logins, which ends the connection: the walk signs in
    // again and still finds the databases listed after it.
    Probe p;
    p.servers[u"localhost:1433"] = {u"PA_A", u"model", u"PA_B"};
    p.query.pantheon[u"PA_A"] = {u"A d.o.o.", u"1. 03. 2024"};
    p.query.pantheon[u"PA_B"] = {u"B d.o.o.", u"2. 03. 2024"};
    p.brokenDatabases = {u"model"};
    p.walk({u"127.0.0.1:1433"}, u"Pantheon");
    ASSERT_EQ(p.report.rows.size(), 2u);
    EXPECT_EQ(p.report.rows[0].database, u"PA_A");
    EXPECT_EQ(p.report.rows[1].database, u"PA_B");
    EXPECT_EQ(p.report.rows[1].company, u"B d.o.o.");
    EXPECT_EQ(p.report.log, (std::vector<Text>{u"Error connecting to database model:Error "
                                               u"connecting to database: Cannot open database "
                                               u"\"model\""}));
}
