// --list-databases from the command line without a display: MariaDB, and the SQL Server
// stand-in with a SQL login and with Windows sign-in (Kerberos), asserted on what it received;
// a server that does not connect, with the short cause after the driver's words.
#include "CliSupport.h"
#include "DiscoveryFixtures.h"
#include "DroppedListener.h"

using namespace dbw;
using namespace dbw::test::cli;

TEST(CommandLine, ListDatabasesPrintsTheServersDatabases) {
    const QString server = "127.0.0.1:" + fact("DBWIZARD_MYSQL_PORT");
    const QString password = fact("DBWIZARD_TEST_PASSWORD");
    const Outcome text = dbwizard(
        {"--list-databases", "--provider", "MySQL", "--server", server, "--user", "wizard"},
        password + "\n");
    EXPECT_EQ(text.status, 0) << describe(text);
    const QStringList names = text.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(names.contains("magento") && names.contains("prestashop")) << describe(text);

    const Outcome failed = dbwizard({"--list-databases", "--provider", "MySQL", "--server", server,
                                     "--user", "wizard", "--json"},
                                    "Wrong-Pass-7\n");
    EXPECT_EQ(failed.status, 1) << describe(failed);
    const QJsonObject result = json(failed);
    EXPECT_FALSE(result["ok"].toBool());
    EXPECT_TRUE(result["message"].toString().startsWith("Error getting a list of databases: "));
    EXPECT_TRUE(result["databases"].toArray().isEmpty());
}

// The databases of the catalogue, signed in with a SQL login (password on standard input) and
// with the operator's Kerberos ticket; without a ticket the message ends with the hint.
TEST(CommandLine, SqlServerListDatabasesWithSqlAndWindowsSignIn) {
    DBWIZARD_REQUIRE_KERBEROS();
    const Login login{"sql", "lister", "List;Pass}9"};
    const QStringList databases{"master", "tempdb", "PANTHEON_DEMO", QString::fromUtf8("Šola")};
    const dbw::test::TdsServer server(sqlServerCatalogue({login}, databases));
    ASSERT_TRUE(server.started()) << server.failure();
    const QStringList list{"--list-databases", "--provider", "Microsoft SQL Server", "--server",
                           QStringLiteral("127.0.0.1:%1").arg(server.port())};
    QStringList expected = databases;
    expected.sort(Qt::CaseInsensitive);

    const Outcome sql =
        dbwizard(QStringList(list) << "--user" << login.user, login.password + "\n");
    EXPECT_EQ(sql.status, 0) << describe(sql);
    QStringList names = sql.out.split('\n', Qt::SkipEmptyParts);
    names.sort(Qt::CaseInsensitive);
    EXPECT_EQ(names.join(" | ").toStdString(), expected.join(" | ").toStdString());
    EXPECT_FALSE(sql.out.contains(login.password) || sql.err.contains(login.password));

    const Outcome windows = dbwizard(list);
    EXPECT_EQ(windows.status, 0) << describe(windows);
    names = windows.out.split('\n', Qt::SkipEmptyParts);
    names.sort(Qt::CaseInsensitive);
    EXPECT_EQ(names.join(" | ").toStdString(), expected.join(" | ").toStdString());

    const auto logins = server.events("login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0]["kind"].toString(), "sql");
    EXPECT_EQ(logins[0]["user"].toString(), login.user);
    EXPECT_EQ(logins[0]["password_hex"].toString(),
              dbw::test::TdsServer::passwordHex(login.password));
    EXPECT_EQ(logins[1]["kind"].toString(), "windows");
    EXPECT_EQ(logins[1]["principal"].toString(), dbw::test::TdsServer::operatorPrincipal());
    for (const QJsonObject& l : logins) {
        EXPECT_EQ(l["outcome"].toString(), "ok");
    }

    // A missing cache, and an empty cache file, on which libkrb5 1.20 may crash inside the
    // driver's gss_init_sec_context (krb5_free_principal under krb5_cccol_have_content): the
    // program reads the cache first and says what is wrong.
    test::TempDir noTicket;
    test::writeBytes(noTicket / "empty", "");
    for (const char* cache : {"ccache", "empty"}) {
        SCOPED_TRACE(cache);
        const Outcome r = dbwizard(
            list, {}, {{"KRB5CCNAME", toQString(u"FILE:" + (noTicket / cache).u16string())}});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_TRUE(r.err.startsWith("dbwizard: Error getting a list of databases: "))
            << describe(r);
        EXPECT_TRUE(r.err.contains("No Kerberos ticket for Windows sign-in (")) << describe(r);
        EXPECT_TRUE(r.err.endsWith("): sign in with kinit, or use a SQL login.\n")) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.contains(login.password));
    }
    EXPECT_EQ(server.events("login").size(), 2u) << "no sign-in without a ticket";
}

// Database names that hold line breaks stay one name a line in plain output.
TEST(CommandLine, SqlServerDatabaseNamesWithLineBreaksAreEscaped) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const Login login{"sql", "lister", "List-Pass-9"};
    const QStringList databases{"master", "two\nlines", "tab\there"};
    const dbw::test::TdsServer server(sqlServerCatalogue({login}, databases));
    ASSERT_TRUE(server.started()) << server.failure();
    const Outcome r =
        dbwizard({"--list-databases", "--provider", "Microsoft SQL Server", "--server",
                  QStringLiteral("127.0.0.1:%1").arg(server.port()), "--user", login.user},
                 login.password + "\n");
    EXPECT_EQ(r.status, 0) << describe(r);
    QStringList names = r.out.split('\n', Qt::SkipEmptyParts);
    names.sort();
    EXPECT_EQ(names, QStringList({"master", "tab\\there", "two\\nlines"})) << describe(r);
}

// A server that refuses or never answers: the driver's words, then the short cause as the
// database walk gives it, in text (on standard error) and in JSON ("why" beside "message").
TEST(CommandLine, ListDatabasesOfAServerThatDoesNotConnectSaysWhy) {
    const test::DroppedListener silent;
    ASSERT_NE(silent.port(), 0);
    const struct {
        const char* label;
        int port;
        const char* why;
    } cases[] = {
        {"refused", test::closedLoopbackPort(), "tcp: Nothing listens on port "},
        {"silent", silent.port(), "greeting: Port "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome r = dbwizard({"--list-databases", "--provider", "SQL Server", "--server",
                                    QStringLiteral("127.0.0.1:%1").arg(c.port), "--user", "lister",
                                    "--connect-timeout", "1", "--json"},
                                   "List-Pass-9\n");
        EXPECT_EQ(r.status, 1) << describe(r);
        const QJsonObject result = json(r);
        const QString why = result["why"].toString();
        EXPECT_TRUE(why.startsWith(c.why)) << describe(r);
        EXPECT_TRUE(r.err.contains(result["message"].toString() + " (why: " + why + ")"))
            << describe(r);
        EXPECT_FALSE(r.out.contains("List-Pass-9") || r.err.contains("List-Pass-9"));
    }
}

// A default instance named without a port (the connection's port 0) is reached at SQL Server's
// own 1433 by every command that connects, the walk over a listing that names it bare
// included; --write still saves the port as given (none: "0").
TEST(CommandLine, SqlServerDefaultInstanceIsReachedByItsNameAlone) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const Login login{"sql", "erp", "Erp-Pass-1"};
    const QJsonObject catalogue{
        {"logins", QJsonArray{QJsonObject{{"name", login.user}, {"password", login.password}}}},
        {"databases", QJsonArray{QJsonObject{{"name", "master"}},
                                 QJsonObject{{"name", "ERP_A"},
                                             {"pantheon", QJsonObject{{"company", "A d.o.o."},
                                                                      {"last_login",
                                                                       "2024-03-01 10:15:00"}}}}}}};
    // An address of its own: no other test listens there.
    const dbw::test::TdsServer server(QJsonDocument(catalogue).toJson().toStdString(),
                                      dbw::test::TdsServer::Kerberos::Off, {"127.0.0.7", 1433});
    ASSERT_TRUE(server.started()) << server.failure();
    const dbw::test::FakeSqlcmd listing(0, "\r\nServers:\r\n    127.0.0.7\r\n");
    test::TempDir dir;
    const QString settings = QString::fromStdString((dir / "dbwizard.ini").string());
    const QStringList connection{
        "--provider", "Microsoft SQL Server", "--server", "127.0.0.7", "--user", login.user};
    const struct {
        QStringList arguments;
        const char* shown; // in standard output
    } cases[] = {
        {QStringList{"--list-databases"} + connection, "ERP_A\n"},
        {QStringList{"--write", "--erp", "--system", "pantheon", "--database", "ERP_A",
                     "--settings", settings} +
             connection,
         "port 0, database \"ERP_A\""},
        {QStringList{"--diagnose", "--database", "ERP_A"} + connection, "sign-in: passed"},
        {{"--find-databases", "--erp", "--system", "pantheon", "--user", login.user},
         "A d.o.o.\t127.0.0.7\t\tERP_A\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.first().toStdString());
        const std::size_t from = server.events().size();
        const Outcome r = dbwizard(QStringList(c.arguments) << "--connect-timeout"
                                                            << "5",
                                   login.password + "\n", kListingOnly);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_TRUE(r.out.contains(c.shown)) << describe(r);
        const auto logins = since(server, from, "login");
        EXPECT_TRUE(!logins.empty() && logins.back()["outcome"].toString() == "ok") << describe(r);
    }
    EXPECT_TRUE(QString::fromStdString(test::readBytes(dir / "dbwizard.ini"))
                    .contains("\r\nSQLServerPort=0\r\n"));
}
