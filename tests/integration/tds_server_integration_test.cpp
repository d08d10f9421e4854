// The SQL Server stand-in (tests/tools/tds_server.py) through the real client stack: Qt's ODBC
// driver, unixODBC and FreeTDS, with connection strings as FreeTDS reads them (ending with ";",
// a braced value running to the first "}" before a ";"). What the stand-in received is checked
// in its record.
#include "ScopedEnvironment.h"
#include "TdsServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

using dbw::test::TdsServer;

namespace {

// Braces, "=", ";", a letter outside Latin-1 and one outside the BMP (a surrogate pair): what
// arrives must be these UTF-16 code units exactly.
const QString kPassword = QStringLiteral("p{a}s=s;w\u00f6rd \u20ac\U0001F600");

std::string catalogue() {
    return QStringLiteral(R"({
  "record_passwords": true,
  "logins": [
    {"name": "wizard", "password": "%1", "denied": ["model"]},
    {"name": "DBWIZARD\\operator", "windows": "%2"}
  ],
  "databases": [{"name": "master"}, {"name": "model"}, {"name": "PANTHEON_DEMO"},
                {"name": "tempdb"}]
})")
        .arg(kPassword, TdsServer::operatorPrincipal())
        .toStdString();
}

class TdsStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        DBWIZARD_REQUIRE_TDS_SERVER();
        server.emplace(catalogue());
        ASSERT_TRUE(server->started()) << server->failure();
    }

    void TearDown() override {
        if (HasFailure() && server) {
            std::cerr << "The stand-in's record:\n" << dbw::test::readBytes(server->recordPath());
        }
        for (const QString& name : names) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }

    // A new QODBC connection with these credentials (to the test's instance unless another
    // port is given); its error text, empty when it opened.
    QString open(const QString& credentials, int port = 0) {
        const QString name = QStringLiteral("tds-%1").arg(names.size());
        names << name;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
        db.setDatabaseName(QStringLiteral("DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=%1;"
                                          "ClientCharset=UTF-8;%2")
                               .arg(port != 0 ? port : server->port())
                               .arg(credentials));
        if (db.open()) {
            return {};
        }
        const QString message = db.lastError().text();
        return message.isEmpty() ? QStringLiteral("(failed without a message)") : message;
    }

    QSqlDatabase current() const { return QSqlDatabase::database(names.back(), false); }

    QJsonObject lastLogin() const {
        const auto logins = server->events(QStringLiteral("login"));
        return logins.empty() ? QJsonObject() : logins.back();
    }

    std::optional<TdsServer> server;
    QStringList names;
};

TEST_F(TdsStandIn, SqlLoginChecksThePasswordByteForByte) {
    struct Case {
        QString password;
        bool accepted;
    };
    const Case cases[] = {
        {kPassword, true},
        {kPassword.chopped(2), false}, // the surrogate pair missing
        {QString(kPassword).replace(u'\u00f6', u'o'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password.toStdString());
        const QString error = open(QStringLiteral("UID=wizard;PWD={%1};").arg(c.password));
        const QJsonObject login = lastLogin();
        EXPECT_EQ(login[u"kind"].toString(), u"sql");
        EXPECT_EQ(login[u"user"].toString(), u"wizard");
        EXPECT_EQ(login[u"password_hex"].toString(), dbw::test::TdsServer::passwordHex(c.password));
        if (c.accepted) {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(login[u"outcome"].toString(), u"ok");
        } else {
            EXPECT_TRUE(error.contains(u"Login failed for user 'wizard'.")) << error.toStdString();
            EXPECT_EQ(login[u"outcome"].toString(), u"failed");
            EXPECT_EQ(login[u"error"].toInt(), 18456);
        }
    }
}

TEST_F(TdsStandIn, WindowsSignInNeedsATicketThatVerifies) {
    DBWIZARD_REQUIRE_KERBEROS();
    // A second instance whose service keys the realm has since changed: the ticket the client
    // gets for it does not verify against the instance's keytab.
    TdsServer stale(catalogue());
    ASSERT_TRUE(stale.started()) << stale.failure();
    dbw::test::TempDir elsewhere;
    const std::string rekey = "kadmin.local -q 'ktadd -k " + (elsewhere / "keytab").string() +
                              " MSSQLSvc/127.0.0.1:" + std::to_string(stale.port()) +
                              "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(rekey.c_str()), 0) << rekey;

    ASSERT_EQ(open(QStringLiteral("Trusted_Connection=Yes;")), QString());
    QJsonObject login = lastLogin();
    EXPECT_EQ(login[u"kind"].toString(), u"windows");
    EXPECT_EQ(login[u"principal"].toString(), TdsServer::operatorPrincipal());
    EXPECT_EQ(login[u"login"].toString(), u"DBWIZARD\\operator");
    EXPECT_EQ(login[u"outcome"].toString(), u"ok");
    QSqlQuery who(current());
    ASSERT_TRUE(who.exec(QStringLiteral("SELECT SUSER_SNAME()")) && who.next());
    EXPECT_EQ(who.value(0).toString(), u"DBWIZARD\\operator");

    // The shared credentials cache may hold a ticket for this port's service from an earlier
    // instance on it (ports are reused), made with the keys this instance was given: the stale
    // sign-in uses a cache of its own, so its ticket comes from the realm's new keys.
    const std::string operatorKeytab = (elsewhere / "operator.keytab").string();
    const std::string freshCache = "FILE:" + (elsewhere / "ccache").string();
    const std::string operatorName = TdsServer::operatorPrincipal().toStdString();
    const std::string signIn = "kadmin.local -q 'ktadd -k " + operatorKeytab + " -norandkey " +
                               operatorName + "' >/dev/null 2>&1 && KRB5CCNAME=" + freshCache +
                               " kinit -k -t " + operatorKeytab + " " + operatorName;
    ASSERT_EQ(std::system(signIn.c_str()), 0) << signIn;
    std::optional<dbw::test::ScopedEnvironment> ownCache(std::in_place, "KRB5CCNAME", freshCache);
    const QString refused = open(QStringLiteral("Trusted_Connection=Yes;"), stale.port());
    ownCache.reset();
    EXPECT_TRUE(refused.contains(u"The login is from an untrusted domain"))
        << refused.toStdString();
    const auto staleLogins = stale.events(QStringLiteral("login"));
    ASSERT_EQ(staleLogins.size(), 1u);
    EXPECT_EQ(staleLogins[0][u"outcome"].toString(), u"failed");
    EXPECT_EQ(staleLogins[0][u"error"].toInt(), 18452);

    // Without a ticket the driver has no token to send: it gives up before the login.
    dbw::test::TempDir empty;
    dbw::test::writeBytes(empty / "ccache", "");
    dbw::test::ScopedEnvironment noTicket("KRB5CCNAME", "FILE:" + (empty / "ccache").string());
    EXPECT_NE(open(QStringLiteral("Trusted_Connection=Yes;")), QString());
    EXPECT_EQ(server->events(QStringLiteral("login")).size(), 1u);
}

TEST_F(TdsStandIn, ListsDatabasesAndSwitchesOnlyToThoseTheLoginMayOpen) {
    ASSERT_EQ(open(QStringLiteral("UID=wizard;PWD={%1};").arg(kPassword)), QString());
    QSqlQuery list(current());
    list.setForwardOnly(true);
    ASSERT_TRUE(list.exec(QStringLiteral("SELECT name FROM sys.databases ORDER BY name")))
        << list.lastError().text().toStdString();
    QStringList databases;
    while (list.next()) {
        databases << list.value(0).toString();
    }
    EXPECT_EQ(databases.join(u','), u"master,model,PANTHEON_DEMO,tempdb");

    const auto databaseName = [&] {
        QSqlQuery q(current());
        return q.exec(QStringLiteral("SELECT DB_NAME()")) && q.next() ? q.value(0).toString()
                                                                      : QString();
    };
    // A scrollable query, as the program's database switch runs it (a server cursor).
    QSqlQuery use(current());
    EXPECT_TRUE(use.exec(QStringLiteral("USE [PANTHEON_DEMO]")))
        << use.lastError().text().toStdString();
    EXPECT_EQ(databaseName(), u"PANTHEON_DEMO");

    struct Refusal {
        const char16_t* database;
        const char16_t* number;
        const char16_t* text;
    };
    const Refusal refusals[] = {
        {u"nowhere", u"911",
         u"Database 'nowhere' does not exist. Make sure that the name is entered correctly."},
        {u"model", u"916",
         u"The server principal \"wizard\" is not able to access the database \"model\" under "
         u"the current security context."},
    };
    for (const auto& r : refusals) {
        QSqlQuery refused(current());
        EXPECT_FALSE(refused.exec(QStringLiteral("USE [%1]").arg(QString::fromUtf16(r.database))));
        EXPECT_EQ(refused.lastError().nativeErrorCode(), QString::fromUtf16(r.number));
        EXPECT_TRUE(refused.lastError().text().contains(QString::fromUtf16(r.text)))
            << refused.lastError().text().toStdString();
        EXPECT_EQ(databaseName(), u"PANTHEON_DEMO");
    }
}

} // namespace
