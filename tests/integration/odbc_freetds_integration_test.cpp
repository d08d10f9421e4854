// The "ODBC" provider over FreeTDS, through the real stack (Qt's ODBC plugin, unixODBC,
// FreeTDS) against the SQL Server stand-in: a data source name and an operator's connection
// string both deliver the user name and password exactly as given, read by FreeTDS's own rules;
// a value FreeTDS cannot receive is refused before anything is sent.
#include "QtDataAccess.h"
#include "QtText.h"
#include "ScopedEnvironment.h"
#include "TdsServer.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

const QString kUser = QStringLiteral("sh}op;{x");
const QString kPassword = QStringLiteral("p}w;x{=}}y ");

std::string catalogue() {
    const QJsonObject login{{"name", kUser}, {"password", kPassword}};
    return QJsonDocument(QJsonObject{{"record_passwords", true},
                                     {"logins", QJsonArray{login}},
                                     {"databases", QJsonArray{QJsonObject{{"name", "master"}},
                                                              QJsonObject{{"name", "shop"}}}}})
        .toJson()
        .toStdString();
}

} // namespace

TEST(OdbcOverFreeTds, DataSourceAndConnectionStringDeliverTheValuesExactly) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    test::TdsServer server(catalogue());
    ASSERT_TRUE(server.started()) << server.failure();
    const std::string port = std::to_string(server.port());
    test::TempDir dir;
    test::writeBytes(dir / "odbc.ini", "[standin]\nDriver = FreeTDS\nServer = 127.0.0.1\nPort = " +
                                           port + "\nClientCharset = UTF-8\n");
    test::ScopedEnvironment odbcIni("ODBCINI", (dir / "odbc.ini").string());

    sqldata::QtDataAccess library(5);
    const Text sources[] = {u"standin",
                            u"DRIVER={FreeTDS};SERVER=127.0.0.1;PORT=" + textFromUtf8(port) + u";"};
    for (const Text& source : sources) {
        SCOPED_TRACE(utf8FromText(source));
        auto connection = library.createConnection();
        connection->properties = {
            u"ODBC", source,      0, fromQString(kUser), fromQString(kPassword),
            u"shop", kAuthServer, {}};
        ASSERT_NO_THROW(connection->Connect());
        EXPECT_TRUE(connection->Connected());
    }
    const auto logins = server.events("login");
    ASSERT_EQ(logins.size(), 2u);
    for (const QJsonObject& login : logins) {
        EXPECT_EQ(login["user"].toString(), kUser);
        EXPECT_EQ(login["password_hex"].toString(), dbw::test::TdsServer::passwordHex(kPassword));
        EXPECT_EQ(login["database"].toString(), "shop");
        EXPECT_EQ(login["outcome"].toString(), "ok");
    }

    // "};" ends a braced value for FreeTDS: refused, naming the field, before any login.
    auto refused = library.createConnection();
    refused->properties = {u"ODBC", u"standin",  0, u"shop", u"a};DATABASE=master",
                           u"",     kAuthServer, {}};
    try {
        refused->Connect();
        ADD_FAILURE() << "connected";
    } catch (const DataAccessError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("The password cannot be passed to the ODBC driver", 0), 0u)
            << e.what();
        EXPECT_EQ(std::string(e.what()).find("DATABASE=master"), std::string::npos);
    }
    EXPECT_FALSE(refused->Connected());
    EXPECT_EQ(server.events("login").size(), 2u);
}
