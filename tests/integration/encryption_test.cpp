// The encryption choice through the real client stack (the program, Qt's ODBC driver,
// unixODBC, FreeTDS) against the SQL Server stand-in in each of its encryption modes and with
// each of its certificates: whether the connection is made, what the stand-in says was
// negotiated, that the password arrives byte for byte when it connects and is never sent when
// the certificate fails its check, and the words of the refusal.
#include "ProgramRun.h"
#include "TdsServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dbw::test;

namespace {

const QString kUser = QStringLiteral("shop");
const QString kPassword = QStringLiteral("pä§s-wörd");

std::string catalogue(const char* mode, const char* certificate) {
    QJsonObject c{{"record_passwords", true},
                  {"logins", QJsonArray{QJsonObject{{"name", kUser}, {"password", kPassword}}}},
                  {"databases",
                   QJsonArray{QJsonObject{{"name", "master"}}, QJsonObject{{"name", "shopdb"}}}}};
    if (mode != nullptr) {
        c.insert("encryption", mode);
    }
    if (certificate != nullptr) {
        c.insert("certificate", certificate);
    }
    return QJsonDocument(c).toJson().toStdString();
}

// The program's options with "CERTS/" standing for the test certificates' folder.
QStringList withCertificates(QStringList options) {
    const QString dir = QString::fromStdString(TdsServer::certificatesDir().string());
    for (QString& o : options) {
        o.replace(QStringLiteral("CERTS/"), dir + QLatin1Char('/'));
    }
    return options;
}

QStringList listDatabases(const TdsServer& server, const QStringList& choice) {
    return QStringList{"--list-databases",
                       "--provider",
                       "Microsoft SQL Server",
                       "--server",
                       "localhost",
                       "--port",
                       QString::number(server.port()),
                       "--user",
                       kUser,
                       "--connect-timeout",
                       "5"} +
           withCertificates(choice);
}

} // namespace

TEST(Encryption, EachServerModeAndCertificateAgainstEachChoice) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    ASSERT_FALSE(TdsServer::certificatesDir().empty()) << "DBWIZARD_TEST_CERTS is not set";
    const QStringList none;
    const QStringList trusted{"--encrypt", "mandatory", "--trust-server-certificate"};
    const QStringList checkedByCa{"--encrypt", "mandatory", "--server-certificate", "CERTS/ca.pem"};
    const QStringList checkedBySystem{"--encrypt", "mandatory"};
    // A bundle of more than 1 MiB whose last certificate is the CA's, as a system's list of
    // authorities can be.
    QTemporaryDir bundleDir;
    const auto readCertificate = [](const char* name) {
        QFile file(QString::fromStdString((TdsServer::certificatesDir() / name).string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QByteArray bundle;
    while (bundle.size() <= (1 << 20)) {
        bundle += readCertificate("fallback.pem");
    }
    bundle += readCertificate("ca.pem");
    QFile bundleFile(bundleDir.filePath(QStringLiteral("bundle.pem")));
    ASSERT_TRUE(bundleFile.open(QIODevice::WriteOnly) && bundleFile.write(bundle) == bundle.size());
    bundleFile.close();
    const QStringList checkedByBundle{"--encrypt", "mandatory", "--server-certificate",
                                      bundleFile.fileName()};
    struct Case {
        const char* label;
        const char* mode;            // the stand-in's
        const char* certificate;     // the stand-in's
        QStringList choice;          // the program's
        const char* scope;           // what was encrypted ("login", "all"); null: refused or clear
        const char* words = nullptr; // in the message of a refusal
    };
    const Case cases[] = {
        {"no TLS, as the server offers", nullptr, nullptr, none, nullptr},
        {"no TLS, mandatory", nullptr, nullptr, trusted, nullptr, "cannot encrypt"},
        {"login-only server, as it offers", "off", "fallback", none, "login"},
        {"login-only server, mandatory", "off", "fallback", trusted, "all"},
        {"forced, as it offers", "on", "fallback", none, "all"},
        {"required, as it offers", "required", "fallback", none, "all"},
        {"CA-issued, checked against the CA", "on", "localhost", checkedByCa, "all"},
        {"CA-issued, checked against a bundle over 1 MiB", "on", "localhost", checkedByBundle,
         "all"},
        {"CA-issued, checked against the system", "on", "localhost", checkedBySystem, nullptr,
         "authorities this machine trusts"},
        {"another name", "on", "other-name", checkedByCa, nullptr, "sql.other.test"},
        {"expired", "on", "expired", checkedByCa, nullptr, "expired"},
        {"self-signed fallback", "on", "fallback", checkedByCa, nullptr, "self-signed"},
        {"self-signed, pinned", "on", "localhost-self",
         QStringList{"--encrypt", "mandatory", "--server-certificate", "CERTS/localhost-self.pem"},
         "all"},
        // Another name in the certificate: checked by the program, then pinned for FreeTDS.
        {"another name, given", "on", "other-name",
         checkedByCa + QStringList{"--host-name-in-certificate", "sql.other.test"}, "all"},
        {"another name, given wrongly", "on", "localhost",
         checkedByCa + QStringList{"--host-name-in-certificate", "sql.other.test"}, nullptr,
         "not for \"sql.other.test\""},
        {"strict server, as it offers", "strict", "localhost", none, nullptr, "strict"},
        {"strict asked of FreeTDS", "strict", "localhost", QStringList{"--encrypt", "strict"},
         nullptr, "FreeTDS 1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TdsServer server(catalogue(c.mode, c.certificate));
        ASSERT_TRUE(server.started()) << server.failure();
        const Outcome r = dbwizard(listDatabases(server, c.choice), kPassword + "\n");
        const std::vector<QJsonObject> logins = server.events(QStringLiteral("login"));
        const std::vector<QJsonObject> tls = server.events(QStringLiteral("tls"));
        const bool connects = c.words == nullptr;
        if (connects) {
            EXPECT_EQ(r.status, 0) << describe(r);
            EXPECT_TRUE(r.out.contains(QStringLiteral("shopdb"))) << describe(r);
            ASSERT_FALSE(logins.empty());
            EXPECT_EQ(logins.front()["password_hex"].toString(), TdsServer::passwordHex(kPassword));
            EXPECT_EQ(logins.front()["encrypted"].toBool(), c.scope != nullptr);
            if (c.scope != nullptr) {
                ASSERT_FALSE(tls.empty());
                EXPECT_EQ(tls.front()["scope"].toString(), QString::fromLatin1(c.scope));
            } else {
                EXPECT_TRUE(tls.empty());
            }
        } else {
            EXPECT_EQ(r.status, 1) << describe(r);
            // A connection that was refused its encryption never sends the password.
            EXPECT_TRUE(logins.empty()) << "the login was sent";
            EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.words), Qt::CaseInsensitive))
                << describe(r);
            EXPECT_FALSE(r.err.contains(kPassword));
        }
    }
}

TEST(Encryption, WriteAndCheckSaveOnlyWhatTheCheckedConnectionOpened) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    ASSERT_FALSE(TdsServer::certificatesDir().empty()) << "DBWIZARD_TEST_CERTS is not set";
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    const QStringList checked = withCertificates({"--encrypt", "mandatory", "--server-certificate",
                                                  "CERTS/ca.pem", "--connect-timeout", "5"});
    const auto write = [&](const TdsServer& server) {
        return dbwizard(QStringList{"--write", "--ws", "--system", "Magento", "--provider",
                                    "Microsoft SQL Server", "--server", "localhost", "--port",
                                    QString::number(server.port()), "--user", kUser, "--database",
                                    "shopdb", "--settings", settings} +
                            checked,
                        kPassword + "\n");
    };

    const TdsServer impostor(catalogue("on", "other-name"));
    ASSERT_TRUE(impostor.started()) << impostor.failure();
    const Outcome refused = write(impostor);
    EXPECT_EQ(refused.status, 1) << describe(refused);
    EXPECT_FALSE(QFile::exists(settings)) << "written after a failed certificate check";
    EXPECT_TRUE(impostor.events(QStringLiteral("login")).empty());

    const TdsServer server(catalogue("on", "localhost"));
    ASSERT_TRUE(server.started()) << server.failure();
    const Outcome written = write(server);
    ASSERT_EQ(written.status, 0) << describe(written);
    const Outcome check =
        dbwizard(QStringList{"--check", "--ws", "--settings", settings} + checked);
    EXPECT_EQ(check.status, 0) << describe(check);
    for (const QJsonObject& login : server.events(QStringLiteral("login"))) {
        EXPECT_TRUE(login["encrypted"].toBool());
    }
    // The settings file keeps its keys: nothing of the choice is stored.
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_FALSE(text.contains("ncrypt")) << text.toStdString();
    EXPECT_FALSE(text.contains("ertificate")) << text.toStdString();
}

TEST(Encryption, CertificateOptionsAreCheckedBeforeAnyConnection) {
    struct Case {
        QStringList arguments;
        const char* words;
    };
    const QStringList base{"--list-databases",
                           "--provider",
                           "Microsoft SQL Server",
                           "--server",
                           "localhost",
                           "--port",
                           "1",
                           "--user",
                           "u"};
    const Case cases[] = {
        {{"--encrypt", "always"}, "optional, mandatory or strict"},
        {{"--trust-server-certificate"}, "take effect with --encrypt"},
        {{"--encrypt", "optional", "--host-name-in-certificate", "x"},
         "take effect with --encrypt"},
        {{"--encrypt", "mandatory", "--trust-server-certificate", "--host-name-in-certificate",
          "x"},
         "does not go with"},
        {{"--encrypt", "mandatory", "--server-certificate", "/nonexistent/ca.pem"},
         "not a readable file"},
    };
    for (const Case& c : cases) {
        const Outcome r = dbwizard(base + c.arguments, QStringLiteral("pw\n"));
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.words))) << describe(r);
    }
    const Outcome mysql = dbwizard({"--list-databases", "--provider", "MySQL", "--server",
                                    "localhost", "--user", "u", "--encrypt", "mandatory"},
                                   QStringLiteral("pw\n"));
    EXPECT_EQ(mysql.status, 2) << describe(mysql);
    EXPECT_TRUE(mysql.err.contains(QStringLiteral("SQL Server connections only")))
        << describe(mysql);
}
