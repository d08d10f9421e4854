// The connector over Qt SQL against real servers: MariaDB (MySQL), PostgreSQL, Firebird
// (InterBase), an ODBC data source, the failures of SQLite and of SQL Server through FreeTDS on
// a closed port, and the in-session database switch of MariaDB and of SQL Server (against the
// stand-in: what the server received, from its record).
#include "DroppedListener.h"
#include "QtDataAccess.h"
#include "QtText.h"
#include "ScopedEnvironment.h"
#include "ServerEnvironment.h"
#include "TdsServer.h"
#include "db/TSQL.h"
#include "text/TextRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

using namespace dbw;
using dbw::test::serverFact;

namespace {

struct Server {
    const char* label;
    Text provider;
    Text server;
    Text port;
    Text database;           // a database the test user may open
    Text sampleQuery;        // a query on that database: text, integer, float in its first row
    Text emptyQuery;         // a query without rows
    std::vector<Text> names; // names GetDatabaseNames must list
};

std::vector<Server> servers() {
    const Text fbDatabase = serverFact("DBWIZARD_FB_DATABASE");
    return {
        {"MariaDB",
         u"MySQL",
         u"127.0.0.1",
         serverFact("DBWIZARD_MYSQL_PORT"),
         u"magento",
         u"SELECT value, id, price FROM core_config ORDER BY id",
         u"SELECT id FROM core_config WHERE id < 0",
         {u"information_schema", u"magento", u"prestashop"}},
        {"PostgreSQL",
         u"PostgreSQL",
         u"127.0.0.1",
         serverFact("DBWIZARD_PG_PORT"),
         u"erp_demo",
         u"SELECT name, id, turnover FROM company ORDER BY id",
         u"SELECT id FROM company WHERE id < 0",
         {u"erp_archive", u"erp_demo", u"postgres"}},
        {"Firebird",
         u"InterBase",
         u"127.0.0.1",
         serverFact("DBWIZARD_FB_PORT"),
         fbDatabase,
         u"SELECT naziv, id, CAST(1234.25 AS DOUBLE PRECISION) FROM firma",
         u"SELECT id FROM firma WHERE id < 0",
         {}},
        {"ODBC data source",
         u"ODBC",
         serverFact("DBWIZARD_ODBC_DSN"),
         u"",
         u"magento",
         u"SELECT value, id, price FROM core_config ORDER BY id",
         u"SELECT id FROM core_config WHERE id < 0",
         {u"magento", u"prestashop"}},
    };
}

class Connector : public ::testing::Test {
protected:
    sqldata::QtDataAccess library{5};
    TSQL connector{library};
    std::unique_ptr<Connection> connection = library.createConnection();
    Text out;
    const Text user = dbw::test::testUser();
    const Text password = dbw::test::testPassword();

    bool toServer(const Server& s, TextView port, TextView pw) {
        return connector.fDBConnectToServer(*connection, s.provider, s.server, port, u"F", user, pw,
                                            out);
    }
};

bool startsWith(TextView text, TextView prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

TEST_F(Connector, SqlAuthenticationSucceedsAndFailsWithTheServersMessage) {
    for (const auto& s : servers()) {
        SCOPED_TRACE(s.label);
        EXPECT_TRUE(toServer(s, s.port, password)) << utf8FromText(out);
        EXPECT_EQ(out, u"SQL Server connected");
        EXPECT_TRUE(connection->Connected());
        EXPECT_EQ(connection->properties.Database, u"");

        const Text wrong = u"Wrong-" + password;
        EXPECT_FALSE(toServer(s, s.port, wrong));
        EXPECT_TRUE(startsWith(out, u"Error connecting to sql server: ")) << utf8FromText(out);
        EXPECT_GT(out.size(), 40u) << "the server's own message follows the prefix";
        EXPECT_FALSE(contains(out, wrong)) << utf8FromText(out);
        EXPECT_FALSE(connection->Connected());
        EXPECT_EQ(connection->properties.Password, wrong);
    }
}

TEST_F(Connector, DatabaseSwitchSucceedsFailsAndNeedsAnOpenConnection) {
    for (const auto& s : servers()) {
        SCOPED_TRACE(s.label);
        ASSERT_TRUE(toServer(s, s.port, password)) << utf8FromText(out);
        EXPECT_TRUE(connector.fDBConnectToDB(*connection, s.database, out)) << utf8FromText(out);
        EXPECT_EQ(out, u"Database connected");
        EXPECT_EQ(connection->properties.Database, s.database);

        EXPECT_FALSE(connector.fDBConnectToDB(*connection, u"no_such_database", out));
        EXPECT_TRUE(startsWith(out, u"Error connecting to database: ")) << utf8FromText(out);
        EXPECT_GT(out.size(), 32u);
        EXPECT_FALSE(connection->Connected());
        EXPECT_EQ(connection->properties.Database, u"no_such_database");

        EXPECT_FALSE(connector.fDBConnectToDB(*connection, s.database, out));
        EXPECT_EQ(out, u"Connection to database not established.");
    }
}

TEST_F(Connector, ThePortOutlivesCalls) {
    for (const auto& s : servers()) {
        if (s.port.empty()) {
            continue; // the data source carries its own port
        }
        SCOPED_TRACE(s.label);
        ASSERT_TRUE(toServer(s, s.port, password)) << utf8FromText(out);
        ASSERT_TRUE(toServer(s, u"", password)) << utf8FromText(out);
        EXPECT_EQ(connection->properties.Port, portFromText(s.port));
        EXPECT_TRUE(connector.fDBConnectToDB(*connection, s.database, out)) << utf8FromText(out);
    }
}

TEST_F(Connector, WindowsAuthenticationIsRefusedForMySql) {
    const Server s = servers()[0];
    ASSERT_TRUE(toServer(s, s.port, password));
    EXPECT_FALSE(
        connector.fDBConnectToServer(*connection, u"MySQL", s.server, s.port, u"T", u"", u"", out));
    EXPECT_EQ(out, u"Windows authentication is possible only with Microsoft SQL Server.");
    EXPECT_FALSE(connection->Connected());
    EXPECT_EQ(connection->properties.Username, user);
    EXPECT_EQ(connection->properties.Password, password);
}

TEST_F(Connector, ReadersOnRealQueries) {
    for (const auto& s : servers()) {
        SCOPED_TRACE(s.label);
        ASSERT_TRUE(toServer(s, s.port, password)) << utf8FromText(out);
        ASSERT_TRUE(connector.fDBConnectToDB(*connection, s.database, out)) << utf8FromText(out);
        const Text first = connector.fDBGetStringValue(*connection, s.sampleQuery);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(connector.fDBGetIntegerValue(*connection, s.sampleQuery), 0)
            << "a text is no number";
        EXPECT_EQ(connector.fDBGetDoubleValue(*connection, s.sampleQuery), 0.0);
        EXPECT_EQ(connector.fDBGetIntegerValue(*connection, s.emptyQuery), 0);
        EXPECT_EQ(connector.fDBGetStringValue(*connection, s.emptyQuery), u"");
        EXPECT_EQ(connector.fDBGetStringValue(*connection, u"SELECT FROM nothing at all"), u"");
    }
    // Numbers, on MariaDB and PostgreSQL.
    for (const auto& s : {servers()[0], servers()[1]}) {
        ASSERT_TRUE(toServer(s, s.port, password));
        ASSERT_TRUE(connector.fDBConnectToDB(*connection, s.database, out));
        EXPECT_EQ(connector.fDBGetIntegerValue(*connection, u"SELECT 41 + 1"), 42);
        EXPECT_DOUBLE_EQ(connector.fDBGetDoubleValue(*connection, u"SELECT 19.5"), 19.5);
        EXPECT_EQ(connector.fDBGetStringValue(*connection, u"SELECT NULL"), u"");
        connection->Disconnect();
        EXPECT_EQ(connector.fDBGetIntegerValue(*connection, u"SELECT 41 + 1"), 0);
    }
}

TEST_F(Connector, DatabaseNamesOfEachServer) {
    for (const auto& s : servers()) {
        SCOPED_TRACE(s.label);
        ASSERT_TRUE(toServer(s, s.port, password)) << utf8FromText(out);
        TextList names;
        names.add(u"kept"); // the list is appended to
        connection->GetDatabaseNames(names);
        EXPECT_EQ(names[0], u"kept");
        for (const auto& expected : s.names) {
            EXPECT_GE(names.indexOf(expected), 0) << utf8FromText(expected);
        }
    }
}

TEST_F(Connector, FirebirdServerLevelConnectListsTheDatabasesInUseForAnAdministrator) {
    const Server s = servers()[2];
    auto other = library.createConnection();
    Text otherOut;
    ASSERT_TRUE(connector.fDBConnectToServer(*other, s.provider, s.server, s.port, u"F", user,
                                             password, otherOut));
    ASSERT_TRUE(connector.fDBConnectToDB(*other, s.database, otherOut)) << utf8FromText(otherOut);

    TextList names;
    ASSERT_TRUE(toServer(s, s.port, password));
    connection->GetDatabaseNames(names);
    EXPECT_TRUE(names.empty()) << "an ordinary login is told nothing";

    ASSERT_TRUE(connector.fDBConnectToServer(*connection, s.provider, s.server, s.port, u"F",
                                             u"SYSDBA", password, out))
        << utf8FromText(out);
    connection->GetDatabaseNames(names);
    EXPECT_GE(names.indexOf(s.database), 0);
}

TEST_F(Connector, OdbcStringsReachTheDriverAsBuilt) {
    const Server s = servers()[3];
    // A user name that Qt's ODBC driver reads as holding "SERVER=": the data source is still
    // named, so the server itself answers, refusing the unknown user.
    EXPECT_FALSE(connector.fDBConnectToServer(*connection, s.provider, s.server, u"", u"F",
                                              u"ſerver=u", password, out));
    EXPECT_TRUE(contains(out, u"Access denied")) << utf8FromText(out);
    // A database name that Qt would read as a file data source is refused, not mangled.
    ASSERT_TRUE(toServer(s, s.port, password)) << utf8FromText(out);
    EXPECT_FALSE(connector.fDBConnectToDB(*connection, u"a.dſn", out));
    EXPECT_EQ(out, u"Error connecting to database: The connection values cannot be passed to the "
                   u"ODBC driver safely.");
    // An operator's connection string with an unclosed brace never reaches the driver.
    EXPECT_FALSE(connector.fDBConnectToServer(*connection, s.provider,
                                              u"DSN=" + s.server + u";OPTION={3", u"", u"F", user,
                                              password, out));
    EXPECT_TRUE(startsWith(out, u"Error connecting to sql server: The ODBC connection string is "
                                u"not well formed"))
        << utf8FromText(out);
}

TEST_F(Connector, SqliteHasNoProvider) {
    EXPECT_FALSE(connector.fDBConnectToServer(*connection, u"SQLite", u"file.db", u"", u"F", u"a",
                                              u"b", out));
    EXPECT_TRUE(startsWith(out, u"Error connecting to sql server: ")) << utf8FromText(out);
    EXPECT_GT(out.size(), 34u);
}

TEST_F(Connector, SqlServerThroughFreeTdsReportsAClosedPort) {
    // A port that was free a moment ago and has nobody listening.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    EXPECT_FALSE(connector.fDBConnectToServer(*connection, u"SQL Server", u"127.0.0.1",
                                              textFromUtf8(std::to_string(port)), u"F", u"sa",
                                              u"Secret-Pass1", out));
    EXPECT_TRUE(startsWith(out, u"Error connecting to sql server: ")) << utf8FromText(out);
    EXPECT_GT(out.size(), 34u);
    EXPECT_FALSE(contains(out, u"Secret-Pass1"));
}

// Windows sign-in to SQL Server says what Kerberos lacks: the operator's ticket, or, where the
// server answered, the server's service principal; a server that refused or never answered is
// the network's failure, not a missing principal.
TEST_F(Connector, WindowsSignInSaysWhatKerberosLacks) {
    DBWIZARD_REQUIRE_KERBEROS();
    const QJsonObject catalogue{
        {"logins", QJsonArray{QJsonObject{{"name", "DBWIZARD\\operator"},
                                          {"windows", test::TdsServer::operatorPrincipal()}}}},
        {"databases", QJsonArray{QJsonObject{{"name", "master"}}}}};
    // A stand-in that registers no service principal, on a port for which the realm has none
    // from an earlier instance either.
    std::optional<test::TdsServer> answering;
    for (int attempt = 0; attempt < 5 && !answering; ++attempt) {
        answering.emplace(QJsonDocument(catalogue).toJson().toStdString(),
                          test::TdsServer::Kerberos::Off);
        ASSERT_TRUE(answering->started()) << answering->failure();
        if (test::TdsServer::realmKnows("MSSQLSvc/127.0.0.1:" +
                                        std::to_string(answering->port()))) {
            answering.reset();
        }
    }
    ASSERT_TRUE(answering) << "every port tried has a service principal";
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int closed = probe.serverPort();
    probe.close();
    const test::DroppedListener silent;
    ASSERT_NE(silent.port(), 0);
    test::TempDir empty;
    // A short time-out: the silent server costs it.
    sqldata::QtDataAccess quick(2);
    TSQL sql(quick);
    const std::unique_ptr<Connection> attempt = quick.createConnection();

    const Text noTicket = u"No Kerberos ticket for Windows sign-in (";
    const Text noPrincipal = u"Kerberos gives no ticket for the server MSSQLSvc/127.0.0.1:" +
                             textFromUtf8(std::to_string(answering->port())) + u" (";
    const Text register_ = u"): its service principal name must be registered, or use a SQL login.";
    struct Case {
        const char* label;
        bool ticket;
        int port;
        std::vector<Text> says;
        std::vector<Text> doesNotSay;
    };
    const Case cases[] = {
        {"no ticket", false, answering->port(), {noTicket}, {register_}},
        {"no service principal", true, answering->port(), {noPrincipal, register_}, {noTicket}},
        {"refused", true, closed, {}, {noTicket, register_}},
        {"silent", true, silent.port(), {}, {noTicket, register_}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<test::ScopedEnvironment> cache;
        if (!c.ticket) {
            cache.emplace("KRB5CCNAME", "FILE:" + (empty / "ccache").string());
        }
        EXPECT_FALSE(sql.fDBConnectToServer(*attempt, u"SQL Server", u"127.0.0.1",
                                            textFromUtf8(std::to_string(c.port)), u"T", u"", u"",
                                            out));
        EXPECT_TRUE(startsWith(out, u"Error connecting to sql server: ")) << utf8FromText(out);
        for (const Text& text : c.says) {
            EXPECT_TRUE(contains(out, text)) << utf8FromText(text) << "\n" << utf8FromText(out);
        }
        for (const Text& text : c.doesNotSay) {
            EXPECT_FALSE(contains(out, text)) << utf8FromText(text) << "\n" << utf8FromText(out);
        }
    }
    EXPECT_TRUE(answering->events("login").empty()) << "no token, no login";
}

TEST_F(Connector, FirebirdUnreachablePortIsReportedNotWaitedOn) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    const Server s = servers()[2];
    ASSERT_TRUE(toServer(s, s.port, password));
    connection->properties.Port = port;
    EXPECT_FALSE(connector.fDBConnectToDB(*connection, s.database, out));
    EXPECT_TRUE(startsWith(out, u"Error connecting to database: ")) << utf8FromText(out);
}

TEST_F(Connector, QueriesRunBatchesAndMacros) {
    for (const auto& s : {servers()[0], servers()[1]}) {
        SCOPED_TRACE(s.label);
        ASSERT_TRUE(toServer(s, s.port, password)) << utf8FromText(out);
        ASSERT_TRUE(connector.fDBConnectToDB(*connection, s.database, out)) << utf8FromText(out);
        auto query = library.createQuery();
        query->setConnection(*connection);
        query->setSQL(
            u"CREATE TEMPORARY TABLE batch_probe (x INT); INSERT INTO batch_probe VALUES (&value); "
            u"SELECT x AS answer FROM batch_probe");
        query->setMacro(u"value", u"42");
        query->Execute();
        EXPECT_EQ(query->fieldByName(u"answer").AsInteger(), 42);
        EXPECT_THROW(query->fieldByName(u"missing"), DataAccessError);
        query->Close();
        EXPECT_FALSE(query->Active());
    }
}

// Servers that keep their session switch databases within it, the providers' in-session
// switch: MariaDB, and SQL Server (the stand-in, whose record shows every login and statement)
// with a SQL login and with Windows sign-in (the operator's Kerberos ticket). A connect that
// changes only the database, through the connector or as Disconnect and Connect, costs no
// second login: the server's session stays, on SQL Server only "USE [db]" runs in it. A
// database the server refuses (MariaDB: unknown; SQL Server: 911 unknown, 916 not allowed)
// ends the connection closed with the server's message, and the next connect logs in afresh.
// A session that the server ended while the wizard held it is replaced by a fresh login.
TEST_F(Connector, ServersThatKeepTheirSessionSwitchDatabasesWithinIt) {
    DBWIZARD_REQUIRE_KERBEROS();
    const QJsonArray denied{"LOCKED"};
    const QJsonObject catalogue{
        {"logins",
         QJsonArray{QJsonObject{{"name", "acu"}, {"password", "Acu-Pass-1"}, {"denied", denied}},
                    QJsonObject{{"name", "DBWIZARD\\operator"},
                                {"windows", test::TdsServer::operatorPrincipal()},
                                {"denied", denied}}}},
        {"databases", QJsonArray{QJsonObject{{"name", "master"}}, QJsonObject{{"name", "ERPA"}},
                                 QJsonObject{{"name", "Erp]B"}}, QJsonObject{{"name", "LOCKED"}}}}};
    struct Refusal {
        Text database;
        Text message; // the server's text, after the driver's prefix
        bool whole;   // the message is all that follows "Error connecting to database: "
    };
    struct Case {
        const char* label;
        Text provider;
        Text windows;
        Text user;
        Text password;
        bool standIn;        // the SQL Server stand-in: its record shows logins and statements
        Text sessionQuery;   // the server's id of the session, and its database
        Text serverDatabase; // the database a server-level connect is in
        Text first, second;  // databases the login may open
        std::vector<Refusal> refusals;
        Text kill; // the statement that ends another session (before its id); empty: none
    };
    const Case cases[] = {
        {"MariaDB",
         u"MySQL",
         u"F",
         user,
         password,
         false,
         u"SELECT CONNECTION_ID(), DATABASE()",
         u"",
         u"magento",
         u"prestashop",
         {{u"no`such db", u"Unknown database 'no`such db'", true}},
         u"KILL "},
        {"SQL Server, SQL login",
         u"SQL Server",
         u"F",
         u"acu",
         u"Acu-Pass-1",
         true,
         u"SELECT @@SPID, DB_NAME()",
         u"master",
         u"ERPA",
         u"Erp]B",
         {{u"NOPE",
           u"Database 'NOPE' does not exist. Make sure that the name is entered correctly.", false},
          {u"LOCKED",
           u"is not able to access the database \"LOCKED\" under the current security context.",
           false}},
         u""},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(all.back());
    all.back().label = "SQL Server, Windows sign-in";
    all.back().windows = u"T";

    for (const Case& c : all) {
        SCOPED_TRACE(c.label);
        std::optional<test::TdsServer> standIn;
        Text port = serverFact("DBWIZARD_MYSQL_PORT");
        if (c.standIn) {
            standIn.emplace(QJsonDocument(catalogue).toJson().toStdString());
            ASSERT_TRUE(standIn->started()) << standIn->failure();
            port = fromQString(QString::number(standIn->port()));
        }
        const auto signIn = [&] {
            return connector.fDBConnectToServer(*connection, c.provider, u"127.0.0.1", port,
                                                c.windows, c.user, c.password, out);
        };
        auto query = library.createQuery();
        const auto session = [&] {
            query->setConnection(*connection);
            query->setSQL(c.sessionQuery);
            query->Open();
            auto result = std::make_pair(query->field(0).AsInteger(), query->field(1).AsString());
            query->Close();
            return result;
        };
        const auto logins = [&] { return standIn->events("login"); };
        const auto uses = [&] {
            QStringList texts;
            for (const auto& b : standIn->events("batch")) {
                if (b.value("text").toString().startsWith("USE")) {
                    texts.append(b.value("text").toString());
                }
            }
            return texts;
        };

        ASSERT_TRUE(signIn()) << utf8FromText(out);
        auto [id, atServer] = session();
        EXPECT_EQ(atServer, c.serverDatabase);
        ASSERT_TRUE(connector.fDBConnectToDB(*connection, c.first, out)) << utf8FromText(out);
        EXPECT_EQ(session(), std::make_pair(id, c.first));
        ASSERT_TRUE(connector.fDBConnectToDB(*connection, c.second, out)) << utf8FromText(out);
        EXPECT_EQ(session(), std::make_pair(id, c.second));
        // The same switch without the connector: Disconnect, then Connect with a new database.
        connection->Disconnect();
        EXPECT_FALSE(connection->Connected());
        connection->properties.Database = c.first;
        ASSERT_NO_THROW(connection->Connect());
        EXPECT_TRUE(connection->Connected());
        EXPECT_EQ(session(), std::make_pair(id, c.first));
        if (c.standIn) {
            ASSERT_EQ(logins().size(), 1u) << "one login for the three databases";
            EXPECT_EQ(logins()[0].value("kind").toString(), c.windows == u"T" ? "windows" : "sql");
            EXPECT_EQ(logins()[0].value("database").toString(), "") << "the server-level connect";
            EXPECT_EQ(uses(), QStringList({"USE [ERPA]", "USE [Erp]]B]", "USE [ERPA]"}));
            for (const auto& b : standIn->events("batch")) {
                EXPECT_EQ(b.value("conn").toInt(), logins()[0].value("conn").toInt());
            }
        }

        for (const auto& refusal : c.refusals) {
            SCOPED_TRACE(utf8FromText(refusal.database));
            const std::size_t loginsBefore = c.standIn ? logins().size() : 0;
            EXPECT_FALSE(connector.fDBConnectToDB(*connection, refusal.database, out));
            const Text prefix = u"Error connecting to database: ";
            if (refusal.whole) {
                EXPECT_EQ(out, prefix + refusal.message);
            } else {
                EXPECT_TRUE(startsWith(out, prefix)) << utf8FromText(out);
                EXPECT_TRUE(contains(out, refusal.message)) << utf8FromText(out);
            }
            EXPECT_FALSE(connection->Connected());
            if (c.standIn) {
                EXPECT_EQ(logins().size(), loginsBefore) << "refused in the session";
                EXPECT_EQ(uses().back(), "USE [" + toQString(refusal.database) + "]");
            }
            EXPECT_FALSE(connector.fDBConnectToDB(*connection, c.first, out));
            EXPECT_EQ(out, u"Connection to database not established.");

            // The next connect logs in afresh, on a new connection.
            const int refusedOn = c.standIn ? logins().back().value("conn").toInt() : 0;
            connection->properties.Database = c.first;
            ASSERT_NO_THROW(connection->Connect());
            EXPECT_TRUE(connection->Connected());
            const auto [fresh, database] = session();
            EXPECT_NE(fresh, id);
            EXPECT_EQ(database, c.first);
            id = fresh;
            if (c.standIn) {
                ASSERT_EQ(logins().size(), loginsBefore + 1);
                EXPECT_EQ(logins().back().value("outcome").toString(), "ok");
                EXPECT_EQ(logins().back().value("database").toString(), toQString(c.first));
                EXPECT_GT(logins().back().value("conn").toInt(), refusedOn);
            }
        }

        if (c.kill.empty()) {
            continue; // the stand-in does not end sessions
        }
        // The server ends the session while the wizard holds it between two opens.
        ASSERT_TRUE(signIn()) << utf8FromText(out);
        const int parked = session().first;
        connection->Disconnect();
        {
            sqldata::QtDataAccess admin{5};
            TSQL adminConnector{admin};
            auto killer = admin.createConnection();
            ASSERT_TRUE(adminConnector.fDBConnectToServer(*killer, c.provider, u"127.0.0.1", port,
                                                          c.windows, c.user, c.password, out));
            auto kill = admin.createQuery();
            kill->setConnection(*killer);
            kill->setSQL(c.kill + textFromUtf8(std::to_string(parked)));
            kill->Execute();
        }
        connection->properties.Database = c.first;
        ASSERT_NO_THROW(connection->Connect());
        const auto [fresh, database] = session();
        EXPECT_NE(fresh, parked);
        EXPECT_EQ(database, c.first);
    }
}

// Every connection announces the program's name, as the server shows it to an administrator:
// MariaDB's connection attribute program_name (performance_schema), PostgreSQL's
// application_name (pg_stat_activity), SQL Server's application name in LOGIN7 (the stand-in's
// record).
TEST_F(Connector, EveryConnectionAnnouncesTheProgramsName) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    struct Case {
        const char* label;
        Text provider;
        Text sessionName; // the session's name as the server shows it; empty: the stand-in
    };
    const Case cases[] = {
        {"MariaDB", u"MySQL",
         u"SELECT ATTR_VALUE FROM performance_schema.session_connect_attrs "
         u"WHERE PROCESSLIST_ID = CONNECTION_ID() AND ATTR_NAME = 'program_name'"},
        {"PostgreSQL", u"PostgreSQL",
         u"SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()"},
        {"SQL Server", u"SQL Server", u""},
    };
    const QJsonObject catalogue{
        {"logins", QJsonArray{QJsonObject{{"name", "acu"}, {"password", "Acu-Pass-1"}}}},
        {"databases", QJsonArray{QJsonObject{{"name", "master"}}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<test::TdsServer> standIn;
        Text port;
        Text login = user;
        Text secret = password;
        if (c.sessionName.empty()) {
            standIn.emplace(QJsonDocument(catalogue).toJson().toStdString(),
                            test::TdsServer::Kerberos::Off);
            ASSERT_TRUE(standIn->started()) << standIn->failure();
            port = fromQString(QString::number(standIn->port()));
            login = u"acu";
            secret = u"Acu-Pass-1";
        } else {
            port = serverFact(c.provider == u"MySQL" ? "DBWIZARD_MYSQL_PORT" : "DBWIZARD_PG_PORT");
        }
        ASSERT_TRUE(connector.fDBConnectToServer(*connection, c.provider, u"127.0.0.1", port, u"F",
                                                 login, secret, out))
            << utf8FromText(out);
        if (standIn) {
            const auto logins = standIn->events("login");
            ASSERT_EQ(logins.size(), 1u);
            EXPECT_EQ(logins[0].value("app").toString(), "dbwizard");
            continue;
        }
        auto query = library.createQuery();
        query->setConnection(*connection);
        query->setSQL(c.sessionName);
        query->Open();
        EXPECT_EQ(query->field(0).AsString(), u"dbwizard");
        query->Close();
    }
}
