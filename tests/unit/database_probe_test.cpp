// The database probe on a scripted world of servers: the entry split, the walk's rows and log
// lines for Pantheon and for the other systems and providers.
#include "ProbeWorld.h"
#include "discovery/DatabaseProbe.h"
#include "text/Text.h"

#include <gtest/gtest.h>

using namespace dbw;
using namespace dbw::discovery;

namespace {

using dbw::test::ProbeWorld;
using dbw::test::up;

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

// The walk on one connection over a world of servers.
struct Probe {
    ProbeWorld world;
    dbw::test::ProbeDataAccess library{world};
    dbw::test::ProbeConnection connection{world};
    dbw::test::ProbeQuery query{world, &connection};
    TSQL sql{library};
    Report report;

    void walk(const TextList& entries, TextView erp, TextView provider = u"SQL Server") {
        // The databases of whichever server the connection is on.
        const auto databases = [this] {
            TextList names;
            connection.GetDatabaseNames(names);
            return names;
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
    auto& local = p.world.servers[u"localhost:1433"];
    local = up({u"master", u"PA_FIRMA", u"PA_EMPTY", u"PA_OLD"});
    local.pantheon[u"PA_FIRMA"] = {u"Firma d.o.o.", u"1. 03. 2024"};
    local.pantheon[u"PA_EMPTY"] = {{}, {}, false};
    local.refused = {u"PA_OLD"};
    auto& instance = p.world.servers[u"HOST\\INST:0"];
    instance = up({u"PA_INST"});
    instance.pantheon[u"PA_INST"] = {Text(300, u'x'), u"2. 01. 2024"};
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
    p.world.servers[u"localhost:1433"] = up({u"master", u"erp"});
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
    odd.world.servers[u"localhost:1433"] = up({u"erp"});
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
    auto& local = p.world.servers[u"localhost:1433"];
    local = up({u"PA_A", u"model", u"PA_B"});
    local.pantheon[u"PA_A"] = {u"A d.o.o.", u"1. 03. 2024"};
    local.pantheon[u"PA_B"] = {u"B d.o.o.", u"2. 03. 2024"};
    local.refused = {u"model"};
    p.walk({u"127.0.0.1:1433"}, u"Pantheon");
    ASSERT_EQ(p.report.rows.size(), 2u);
    EXPECT_EQ(p.report.rows[0].database, u"PA_A");
    EXPECT_EQ(p.report.rows[1].database, u"PA_B");
    EXPECT_EQ(p.report.rows[1].company, u"B d.o.o.");
    EXPECT_EQ(p.report.log, (std::vector<Text>{u"Error connecting to database model:Error "
                                               u"connecting to database: Cannot open database "
                                               u"\"model\""}));
}
