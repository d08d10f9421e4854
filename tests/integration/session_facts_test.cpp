// The server's own account of a session, as dbwizard --diagnose --json and --check --json give
// it after a sign-in that passed: whether the session is encrypted and how the login signed
// in as the server sees it, the login's name, whether it owns the database, the version.
// Against MariaDB and PostgreSQL (both offering TLS) and the SQL Server stand-in, with and
// without TLS.
#include "ProgramRun.h"
#include "TdsServer.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <gtest/gtest.h>
#include <optional>

namespace {

using dbw::test::dbwizard;
using dbw::test::describe;
using dbw::test::json;

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

struct Case {
    const char* name;
    const char* provider;
    const char* standIn;    // the stand-in's encryption; null: the suite's server of the provider
    QStringList encryption; // the options of the connection's encryption
    QList<std::pair<QString, QString>> environment;
    // Facts the session must show ("encrypted" by its start: "yes (TLSv1.3, ...)").
    std::vector<std::pair<const char*, const char*>> facts;
};

} // namespace

TEST(SessionFacts, DiagnoseAndCheckGiveTheServersAccount) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const QString user = env("DBWIZARD_TEST_USER");
    const QStringList trusted{"--encrypt", "mandatory", "--trust-server-certificate"};
    const std::vector<Case> cases{
        // MariaDB offers TLS, but its client library asks for it only when told: the server
        // says the session is in clear text.
        {"MariaDB",
         "MySQL",
         nullptr,
         {},
         {},
         {{"encrypted", "no"}, {"login", "@%"}, {"server version", "MariaDB"}}},
        {"PostgreSQL over TLS",
         "PostgreSQL",
         nullptr,
         {},
         {},
         {{"encrypted", "yes (TLS"},
          {"signed in by", "not GSSAPI"},
          {"owns the database", "yes"},
          {"server version", ""}}},
        {"PostgreSQL without TLS",
         "PostgreSQL",
         nullptr,
         {},
         {{"PGSSLMODE", "disable"}},
         {{"encrypted", "no"}, {"owns the database", "yes"}}},
        {"stand-in without TLS",
         "SQL Server",
         "not_supported",
         {},
         {},
         {{"encrypted", "no"},
          {"signed in by", "SQL"},
          {"login", "wizard"},
          {"owns the database", "yes (db_owner)"},
          {"server version", "Microsoft SQL Server 2019"}}},
        {"stand-in with TLS for the login only",
         "SQL Server",
         "off",
         {},
         {},
         {{"encrypted", "no"}, {"signed in by", "SQL"}}},
        {"stand-in with TLS throughout",
         "SQL Server",
         "on",
         trusted,
         {},
         {{"encrypted", "yes"}, {"signed in by", "SQL"}, {"login", "wizard"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<dbw::test::TdsServer> server;
        QString host, login = user, password = env("DBWIZARD_TEST_PASSWORD"), database;
        if (c.standIn != nullptr) {
            server.emplace(std::string(R"({"logins": [{"name": "wizard", "password": "pw",
                                                      "db_owner": ["erp"]}],
                                          "databases": [{"name": "master"}, {"name": "erp"}],
                                          "certificate": "localhost", "encryption": ")") +
                           c.standIn + "\"}");
            ASSERT_TRUE(server->started()) << server->failure();
            host = "127.0.0.1:" + QString::number(server->port());
            login = "wizard";
            password = "pw";
            database = "erp";
        } else if (QString(c.provider) == "MySQL") {
            host = "127.0.0.1:" + env("DBWIZARD_MYSQL_PORT");
            database = "magento";
        } else {
            host = "127.0.0.1:" + env("DBWIZARD_PG_PORT");
            database = "erp_demo";
        }
        const QStringList target{"--provider", c.provider, "--server",   host,
                                 "--user",     login,      "--database", database};
        const auto diagnosed = dbwizard(QStringList{"--diagnose", "--json"} + target + c.encryption,
                                        password + "\n", c.environment);
        EXPECT_EQ(diagnosed.status, 0) << describe(diagnosed);
        const QJsonObject session = json(diagnosed)["session"].toObject();
        for (const auto& [name, value] : c.facts) {
            const QString fact = session[name].toString();
            EXPECT_TRUE(QString(name) == "encrypted" ? fact.startsWith(value)
                                                     : fact.contains(value))
                << name << ": " << fact.toStdString() << "\n"
                << describe(diagnosed);
            EXPECT_FALSE(fact.isEmpty()) << name;
        }

        // --check of the same connection, saved, gives the same account.
        const dbw::test::TempDir folder;
        const QString settings = QString::fromStdString((folder.path() / "settings.ini").string());
        const auto written = dbwizard(QStringList{"--write", "--erp", "--system", "Other"} +
                                          target + QStringList{"--no-test", "--settings", settings},
                                      password + "\n");
        ASSERT_EQ(written.status, 0) << describe(written);
        const auto checked =
            dbwizard(QStringList{"--check", "--json", "--settings", settings} + c.encryption, {},
                     c.environment);
        EXPECT_EQ(checked.status, 0) << describe(checked);
        const QJsonObject section = json(checked)["sections"].toArray()[0].toObject();
        EXPECT_EQ(section["session"].toObject(), session) << describe(checked);
    }
}
