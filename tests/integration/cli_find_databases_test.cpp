// --find-databases from the command line without a display: the window's automatic walk over
// the servers the listing tool names, signed in with Kerberos or a SQL login, and silent
// servers given --connect-timeout.
#include "CliSupport.h"
#include "DiscoveryFixtures.h"
#include "DroppedListener.h"
#include "FakeSqlBrowser.h"

#include <QDate>
#include <QElapsedTimer>
#include <QLocale>
#include <memory>

using namespace dbw;
using namespace dbw::test::cli;

// The window's automatic walk without the window: the listing tool names the stand-in, every
// database is opened with the operator's Kerberos ticket (or a SQL login), the Pantheon ones
// are printed and the refusal goes to standard error; a walk that finds nothing ends with 1.
TEST(CommandLine, FindDatabasesWalksTheSearchedServersAsTheWindowDoes) {
    DBWIZARD_REQUIRE_KERBEROS();
    const Login login{"sql", "finder", "Find;Pass}7"};
    const auto pantheon = [](const char* name, const char* company, const char* lastLogin) {
        return QJsonObject{
            {"name", name},
            {"pantheon", QJsonObject{{"company", company}, {"last_login", lastLogin}}}};
    };
    const QJsonObject catalogue{
        {"record_passwords", true},
        {"logins", QJsonArray{QJsonObject{{"name", "DBWIZARD\\operator"},
                                          {"windows", dbw::test::TdsServer::operatorPrincipal()},
                                          {"denied", QJsonArray{"model"}}},
                              QJsonObject{{"name", login.user}, {"password", login.password}}}},
        {"databases", QJsonArray{pantheon("ERP_A", "A d.o.o.", "2024-03-01 10:15:00"),
                                 QJsonObject{{"name", "master"}}, QJsonObject{{"name", "model"}},
                                 pantheon("PA\tB", "B\nd.o.o.", "2024-02-29 23:59:00"),
                                 QJsonObject{{"name", "tempdb"}}}}};
    const dbw::test::TdsServer server(QJsonDocument(catalogue).toJson().toStdString());
    ASSERT_TRUE(server.started()) << server.failure();
    const std::string port = std::to_string(server.port());
    const dbw::test::FakeSqlcmd listing(0, "\r\nServers:\r\n    localhost:" + port + "\r\n");
    const QStringList find{"--find-databases", "--erp", "--system", "pantheon"};
    const QString lastLoginA =
        "Last login = " + QLocale().toString(QDate(2024, 3, 1), QLocale::ShortFormat);
    const QString lastLoginB =
        "Last login = " + QLocale().toString(QDate(2024, 2, 29), QLocale::ShortFormat);
    const QString rows = QStringLiteral("A d.o.o.\tlocalhost\t%1\tERP_A\t%2\n"
                                        "B\\nd.o.o.\tlocalhost\t%1\tPA\\tB\t%3\n")
                             .arg(QString::fromStdString(port), lastLoginA, lastLoginB);

    const Outcome windows = dbwizard(find, {}, kListingOnly);
    EXPECT_EQ(windows.status, 0) << describe(windows);
    EXPECT_EQ(windows.out.toStdString(), rows.toStdString());
    EXPECT_TRUE(windows.err.startsWith("Error connecting to database model:Error connecting to "
                                       "database: "))
        << describe(windows);
    EXPECT_EQ(windows.err.count('\n'), 1) << describe(windows);

    const Outcome asJson = dbwizard(QStringList(find) << "--json", {}, kListingOnly);
    EXPECT_EQ(asJson.status, 0) << describe(asJson);
    const QJsonArray found = QJsonDocument::fromJson(asJson.out.toUtf8()).array();
    ASSERT_EQ(found.size(), 2) << describe(asJson);
    EXPECT_EQ(found[1].toObject(), (QJsonObject{{"company", "B\nd.o.o."},
                                                {"server", "localhost"},
                                                {"port", QString::fromStdString(port)},
                                                {"database", "PA\tB"},
                                                {"info", lastLoginB}}));

    const auto windowsLogins = server.events("login");
    ASSERT_FALSE(windowsLogins.empty());
    for (const QJsonObject& l : windowsLogins) {
        EXPECT_EQ(l["kind"].toString(), "windows");
        EXPECT_EQ(l["principal"].toString(), dbw::test::TdsServer::operatorPrincipal());
    }

    // A SQL login opens model too (it is not refused), but model holds no Pantheon tables.
    std::size_t from = server.events().size();
    const Outcome sql =
        dbwizard(QStringList(find) << "--user" << login.user, login.password + "\n", kListingOnly);
    EXPECT_EQ(sql.status, 0) << describe(sql);
    EXPECT_EQ(sql.out.toStdString(), rows.toStdString());
    EXPECT_EQ(sql.err, "") << describe(sql);
    const auto sqlLogins = since(server, from, "login");
    ASSERT_EQ(sqlLogins.size(), 1u);
    EXPECT_EQ(sqlLogins[0]["kind"].toString(), "sql");
    EXPECT_EQ(sqlLogins[0]["user"].toString(), login.user);
    EXPECT_EQ(sqlLogins[0]["password_hex"].toString(),
              dbw::test::TdsServer::passwordHex(login.password));

    // Nothing found: a wrong password, and the walk says why.
    from = server.events().size();
    const Outcome none = dbwizard(QStringList(find) << "--user" << login.user << "--json",
                                  QStringLiteral("Wrong-1\n"), kListingOnly);
    EXPECT_EQ(none.status, 1) << describe(none);
    EXPECT_EQ(QJsonDocument::fromJson(none.out.toUtf8()).array(), QJsonArray()) << describe(none);
    EXPECT_TRUE(none.err.startsWith(
        QString::fromStdString("Error connecting to server localhost:" + port + " - ")))
        << describe(none);
    EXPECT_TRUE(none.err.contains("Login failed for user 'finder'")) << describe(none);
    EXPECT_TRUE(none.err.contains("(why: sign-in: The server refused the sign-in of \"finder\": "
                                  "the user name or the password is wrong.)"))
        << describe(none);
    EXPECT_TRUE(none.err.endsWith("dbwizard: No database was found: 1 server was tried, 0 of them "
                                  "signed in, 0 databases were tried (each failure is listed "
                                  "above).\n"))
        << describe(none);
    EXPECT_EQ(since(server, from, "login").size(), 1u);
    for (const Outcome& r : {windows, asJson, sql, none}) {
        EXPECT_FALSE(r.out.contains(login.password) || r.err.contains(login.password));
    }
}

// The walk's connections take --connect-timeout: servers that accept and never answer cost
// about one time-out together, not the default 15 s. The bound is generous (three time-outs):
// it catches the wrong time-out, not a slow machine.
TEST(CommandLine, FindDatabasesGivesSilentServersTheConnectTimeout) {
    DBWIZARD_REQUIRE_KERBEROS();
    const QJsonObject catalogue{
        {"logins", QJsonArray{QJsonObject{{"name", "DBWIZARD\\operator"},
                                          {"windows", dbw::test::TdsServer::operatorPrincipal()}}}},
        {"databases", QJsonArray{QJsonObject{{"name", "master"}},
                                 QJsonObject{{"name", "PA_LATE"},
                                             {"pantheon", QJsonObject{{"company", "Late d.o.o."},
                                                                      {"last_login",
                                                                       "2024-03-01 10:00:00"}}}}}}};
    const dbw::test::TdsServer server(QJsonDocument(catalogue).toJson().toStdString());
    ASSERT_TRUE(server.started()) << server.failure();
    constexpr int kSilent = 4;
    constexpr int kTimeoutSeconds = 2;
    std::vector<std::unique_ptr<dbw::test::DroppedListener>> silent;
    std::string listing = "\r\nServers:\r\n";
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<dbw::test::DroppedListener>());
        ASSERT_NE(silent.back()->port(), 0);
        listing += "    localhost:" + std::to_string(silent.back()->port()) + "\r\n";
    }
    listing += "    localhost:" + std::to_string(server.port()) + "\r\n";
    const dbw::test::FakeSqlcmd sqlcmd(0, listing);

    QElapsedTimer wall;
    wall.start();
    const Outcome r = dbwizard({"--find-databases", "--erp", "--system", "pantheon",
                                "--connect-timeout", QString::number(kTimeoutSeconds)},
                               {}, kListingOnly);
    const qint64 ms = wall.elapsed();
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(r.out.contains("\tPA_LATE\t")) << describe(r);
    EXPECT_EQ(r.err.count("Error connecting to server localhost:"), kSilent) << describe(r);
    // Each line says why.
    EXPECT_EQ(r.err.count(" accepts connections, but nothing answers within 2 s: it is not SQL "
                          "Server, or the server is not ready.)"),
              kSilent)
        << describe(r);
    EXPECT_LT(ms, 3 * kTimeoutSeconds * 1000)
        << "the silent servers were given longer than " << kTimeoutSeconds << " s\n"
        << describe(r);
}

// The SQL Server Browser's answer for a default instance names its port: one on another port
// than 1433 is listed with that port and walked there.
TEST(CommandLine, ADefaultInstanceOnAnotherPortIsWalkedWhereTheBrowserSays) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const dbw::test::TdsServer server(
        R"({"logins": [{"name": "finder", "password": "pw"}],
            "databases": [{"name": "master"}, {"name": "ERP_A", "pantheon": {"company": "A d.o.o.",
                           "last_login": "2024-03-01 10:15:00"}}]})");
    ASSERT_TRUE(server.started()) << server.failure();
    const QString port = QString::number(server.port());
    const dbw::test::FakeSqlcmd listing(0, "\r\nServers:\r\n");
    const dbw::test::FakeSqlBrowser browser(
        "ServerName;localhost;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;tcp;" +
        port.toStdString() + ";;");
    const QList<std::pair<QString, QString>> environment = {
        {"DBWIZARD_BROWSE_TARGETS", QString::fromStdString(browser.target())}};

    const Outcome listed = dbwizard({"--list-servers"}, {}, environment);
    EXPECT_EQ(listed.status, 0) << describe(listed);
    EXPECT_EQ(listed.out, "localhost:" + port + "\n") << describe(listed);

    const Outcome walked =
        dbwizard({"--find-databases", "--erp", "--system", "pantheon", "--user", "finder"}, "pw\n",
                 environment);
    EXPECT_EQ(walked.status, 0) << describe(walked);
    EXPECT_TRUE(walked.out.startsWith("A d.o.o.\tlocalhost\t" + port + "\tERP_A\t"))
        << describe(walked);
}
