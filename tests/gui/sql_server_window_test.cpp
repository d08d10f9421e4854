// SQL Server in the real window, offscreen, through the real client stack (Qt's ODBC plugin,
// unixODBC, FreeTDS) against the SQL Server stand-in: SQL logins whose names and passwords
// hold the characters connection strings are made of reach the server exactly as typed and
// are saved exactly; the automatic ERP walk signs in with the operator's Kerberos ticket, finds
// the Pantheon databases on both sides of one the login may not open, and says what is missing
// when there is no ticket.
#include "DiscoveryFixtures.h"
#include "QtText.h"
#include "ScopedEnvironment.h"
#include "TdsServer.h"
#include "TestSupport.h"
#include "WindowHarness.h"
#include "cipher/ValueCipher.h"
#include "discovery/SqlBrowser.h"
#include "settings/IniKey.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

using Window = test::WindowHarness;

QJsonObject sqlLogin(const QString& name, const QString& password) {
    return {{"name", name}, {"password", password}, {"default_database", "master"}};
}

std::string catalogue(const QJsonArray& logins, const QJsonArray& databases) {
    return QJsonDocument(QJsonObject{{"record_passwords", true},
                                     {"logins", logins},
                                     {"databases", databases}})
        .toJson()
        .toStdString();
}

QJsonObject pantheon(const char* company, const char* lastLogin) {
    return {{"company", company}, {"last_login", lastLogin}};
}

} // namespace

TEST(SqlServerWindow, SqlLoginsReachTheServerAndTheFileExactlyAsTyped) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    struct Case {
        QString user;
        QString password;
    };
    const Case cases[] = {
        {"wizard", "semi;colon"},
        {"close}brace", "x}y}"},
        {"{open", "{pw"},
        {"dou}}bled", "}}"},
        {"eq=uals", "k=v;DATABASE=master"},
        {"o'brien", "it's \"quoted\""},
        {" blanks ", "  both ends  "},
        {QString::fromUtf8("uporabnik_čšž"), QString::fromUtf8("geslo€ß日本")},
        {QString(128, 'u'), QString(128, 'p')},
        {"no_password", ""},
    };
    QJsonArray logins;
    for (const auto& c : cases) {
        logins.append(sqlLogin(c.user, c.password));
    }
    test::TdsServer server(catalogue(
        logins, {QJsonObject{{"name", "master"}}, QJsonObject{{"name", "PANTHEON_DEMO"}}}));
    ASSERT_TRUE(server.started()) << server.failure();
    const QString port = QString::number(server.port());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        test::TempDir folder;
        Window w(folder.path());
        w.toCredentials(0);
        w.choose("ImageComboBoxSystem", "Pantheon");
        EXPECT_EQ(w.text("ImageComboBoxSql"), "Microsoft SQL Server");
        w.type("ComboBoxServer", "127.0.0.1:" + port);
        // Typed where the test's keyboard has the keys, else set as assistive technology does.
        for (const auto& [field, text] :
             {std::pair{"EditUser", c.user}, {"EditPassword", c.password}}) {
            const bool ascii =
                std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
            if (ascii) {
                w.type(field, text);
            } else {
                w.setAccessibly(field, text);
            }
        }
        w.type("ComboBoxDB", "PANTHEON_DEMO");
        w.click("ButtonNext");
        ASSERT_EQ(w.activePage(), u"WCP6INIFile");
        EXPECT_TRUE(w.text("HTMLReview").contains(">Successful<"))
            << w.text("HTMLReview").toStdString();
        ASSERT_TRUE(w.enabled("ButtonNext"));
        w.click("ButtonNext");
        ASSERT_EQ(w.activePage(), u"WCP7Status");

        const Text key = c_ini_key();
        const Text expected =
            u"[ERPConnection]\r\nSQLProvider=SQL Server\r\nERP=Pantheon\r\nSQLServer=127.0.0.1\r\n"
            u"SQLServerPort=" +
            fromQString(port) + u"\r\nSQLUser=" + fEncryptValue(fromQString(c.user), key) +
            u"\r\nSQLPassw=" + fEncryptValue(fromQString(c.password), key) +
            u"\r\nSQLDB=PANTHEON_DEMO\r\n\r\n";
        EXPECT_EQ(test::readBytes(folder / "settings.ini"),
                  "\xEF\xBB\xBF" + utf8FromText(expected));
        EXPECT_TRUE(w.dialogs.errors.empty());
    }

    // Each login arrived with the user name and the password byte for byte, and succeeded.
    for (const auto& c : cases) {
        int seen = 0;
        for (const QJsonObject& login : server.events("login")) {
            if (login["user"].toString() != c.user) {
                continue;
            }
            ++seen;
            EXPECT_EQ(login["outcome"].toString(), "ok") << c.user.toStdString();
            EXPECT_EQ(login["password_hex"].toString(),
                      dbw::test::TdsServer::passwordHex(c.password))
                << c.user.toStdString();
        }
        EXPECT_GE(seen, 1) << c.user.toStdString();
    }
}

// A default instance typed without a port is reached at SQL Server's own port, and saved as
// the window holds it: no port ("0").
TEST(SqlServerWindow, DefaultInstanceIsReachedByItsNameAlone) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    // An address of its own: no other test listens there.
    test::TdsServer server(
        catalogue({sqlLogin("erp", "Erp-Pass-1")},
                  {QJsonObject{{"name", "master"}}, QJsonObject{{"name", "ERP"}}}),
        test::TdsServer::Kerberos::Off, {"127.0.0.8", 1433});
    ASSERT_TRUE(server.started()) << server.failure();
    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSystem", "Pantheon");
    w.type("ComboBoxServer", "127.0.0.8");
    w.type("EditUser", "erp");
    w.type("EditPassword", "Erp-Pass-1");
    w.type("ComboBoxDB", "ERP");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_TRUE(w.text("HTMLReview").contains(">Successful<"))
        << w.text("HTMLReview").toStdString();
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP7Status");
    EXPECT_NE(test::readBytes(folder / "settings.ini").find("\r\nSQLServerPort=0\r\n"),
              std::string::npos);
}

namespace {

// The automatic ERP path for Pantheon, with a listing tool that names the stand-in and no
// Browser asked, up to the end of the walk.
struct AutomaticWalk {
    explicit AutomaticWalk(const test::TdsServer& server)
        : listing(0, "\r\nServers:\r\n    localhost:" + std::to_string(server.port()) + "\r\n") {}

    test::ScopedEnvironment noBrowser{discovery::kBrowseTargetsVariable, "none"};
    test::FakeSqlcmd listing;
    test::TempDir folder;
    Window w{folder.path()};

    void run() {
        w.click("ButtonNext");
        w.click("ButtonNext");
        w.clickRow("ImageListBoxSystem", "Pantheon");
        w.click("ButtonNext");
        ASSERT_EQ(w.activePage(), u"WCP4ERPListDB");
        ASSERT_TRUE(test::eventually([&] { return w.enabled("ButtonNext"); }, 60000));
    }
    QStringList log() { return w.find<QPlainTextEdit>("MemoLogDB")->toPlainText().split('\n'); }
    std::vector<QStringList> rows() {
        auto* grid = w.find<QTableWidget>("GridDB");
        std::vector<QStringList> out;
        for (int r = 0; r < grid->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < 5; ++c) {
                row << grid->item(r, c)->text();
            }
            out.push_back(row);
        }
        return out;
    }
};

const char* const kOperatorLogin = R"({"name": "DBWIZARD\\operator", "windows": "%1"})";

std::string walkCatalogue() {
    QJsonObject windowsLogin =
        QJsonDocument::fromJson(
            QString::fromLatin1(kOperatorLogin).arg(test::TdsServer::operatorPrincipal()).toUtf8())
            .object();
    windowsLogin["denied"] = QJsonArray{"model"}; // SQL Server's usual answer to non-admins
    return catalogue(
        {windowsLogin},
        {QJsonObject{{"name", "ERP_A"}, {"pantheon", pantheon("A d.o.o.", "2024-03-01 10:15:00")}},
         QJsonObject{{"name", "master"}}, QJsonObject{{"name", "model"}},
         QJsonObject{{"name", "PA_B"}, {"pantheon", pantheon("B d.o.o.", "2024-02-29 23:59:00")}},
         QJsonObject{{"name", "tempdb"}}});
}

QString lastLogin(int year, int month, int day) {
    return "Last login = " + QLocale().toString(QDate(year, month, day), QLocale::ShortFormat);
}

} // namespace

TEST(SqlServerWindow, AutomaticWalkSignsInWithKerberosAndFindsPantheonOnBothSidesOfARefusal) {
    DBWIZARD_REQUIRE_KERBEROS();
    test::TdsServer server(walkCatalogue());
    ASSERT_TRUE(server.started()) << server.failure();
    AutomaticWalk walk(server);
    walk.run();

    // Newest first: the last database found is the current row.
    const QString host = "localhost";
    const QString port = QString::number(server.port());
    EXPECT_EQ(walk.rows(),
              (std::vector<QStringList>{{"B d.o.o.", "PA_B", host, port, lastLogin(2024, 2, 29)},
                                        {"A d.o.o.", "ERP_A", host, port, lastLogin(2024, 3, 1)}}));
    // The one refusal is logged with the server's words; the databases without the probe
    // tables are left out silently.
    const QStringList log = walk.log();
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].startsWith("Error connecting to database model:Error connecting to "
                                  "database: "))
        << log[0].toStdString();
    EXPECT_TRUE(log[0].contains("is not able to access the database \"model\""))
        << log[0].toStdString();

    // One Windows login, and a second only after the refusal closed the session; each as the
    // operator. The program's own statements need no server cursor.
    const auto logins = server.events("login");
    ASSERT_EQ(logins.size(), 2u);
    for (const QJsonObject& login : logins) {
        EXPECT_EQ(login["kind"].toString(), "windows");
        EXPECT_EQ(login["principal"].toString(), test::TdsServer::operatorPrincipal());
        EXPECT_EQ(login["outcome"].toString(), "ok");
    }
    for (const QJsonObject& rpc : server.events("rpc")) {
        if (rpc["name"].toString() == "sp_cursoropen") {
            // Qt's own set-up statement at each login.
            EXPECT_EQ(rpc["params"].toArray()[1].toObject()["value"].toString(),
                      "SET QUOTED_IDENTIFIER ON");
        }
    }

    // Next copies the current row into the credentials page.
    walk.w.click("ButtonNext");
    EXPECT_EQ(walk.w.activePage(), u"WCP5Connect");
    EXPECT_EQ(walk.w.text("ComboBoxServer"), host);
    EXPECT_EQ(walk.w.text("EditPort"), port);
    EXPECT_EQ(walk.w.text("ComboBoxDB"), "PA_B");
    EXPECT_TRUE(walk.w.dialogs.errors.empty());
}

TEST(SqlServerWindow, WithoutAKerberosTicketTheWalkSaysSo) {
    DBWIZARD_REQUIRE_KERBEROS();
    test::TdsServer server(walkCatalogue());
    ASSERT_TRUE(server.started()) << server.failure();
    test::TempDir empty;
    test::ScopedEnvironment noTicket("KRB5CCNAME", "FILE:" + (empty / "ccache").string());
    AutomaticWalk walk(server);
    walk.run();

    EXPECT_TRUE(walk.rows().empty());
    const QStringList log = walk.log();
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(
        log[0].startsWith("Error connecting to server localhost:" + QString::number(server.port()) +
                          " - Error connecting to sql server: "))
        << log[0].toStdString();
    EXPECT_TRUE(log[0].contains("No Kerberos ticket")) << log[0].toStdString();
    EXPECT_TRUE(log[0].endsWith("sign in with kinit, or use a SQL login.")) << log[0].toStdString();
    // Then what the walk tried, since it found nothing.
    EXPECT_EQ(log[1], "No database was found: 1 server was tried, 0 of them signed in, 0 databases "
                      "were tried (each failure is listed above).");
    EXPECT_TRUE(server.events("login").empty()) << "FreeTDS gives up before it logs in";
}

// The encryption choice on the credentials page, made through the accessibility interface: shown
// for SQL Server only, the certificate file only where the certificate is checked; a checked
// connection to a server whose certificate is for another name fails on the review page with
// the cause, and the same connection with the certificate trusted succeeds, encrypted throughout.
TEST(SqlServerWindow, EncryptionIsChosenOnTheCredentialsPage) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const std::filesystem::path certificates = test::TdsServer::certificatesDir();
    ASSERT_FALSE(certificates.empty()) << "DBWIZARD_TEST_CERTS is not set";
    QJsonObject c = QJsonDocument::fromJson(
                        QByteArray::fromStdString(catalogue(
                            QJsonArray{sqlLogin("wizard", "pw")},
                            {QJsonObject{{"name", "master"}}, QJsonObject{{"name", "shop"}}})))
                        .object();
    c.insert("encryption", "on");
    c.insert("certificate", "other-name");
    test::TdsServer server(QJsonDocument(c).toJson().toStdString());
    ASSERT_TRUE(server.started()) << server.failure();

    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    const auto hidden = [&](const char* name) {
        return w.window.findChild<QWidget*>(QString::fromLatin1(name))->isHidden();
    };
    w.choose("ImageComboBoxSql", "MySQL");
    EXPECT_TRUE(hidden("ComboBoxEncryption"));
    w.choose("ImageComboBoxSql", "Microsoft SQL Server");
    EXPECT_FALSE(hidden("ComboBoxEncryption"));
    EXPECT_TRUE(hidden("EditServerCertificate"));
    w.chooseAccessibly("ComboBoxEncryption", "Mandatory, certificate checked");
    ASSERT_FALSE(hidden("EditServerCertificate"));
    w.setAccessibly("EditServerCertificate",
                    QString::fromStdString((certificates / "ca.pem").string()));
    w.type("ComboBoxServer", "localhost:" + QString::number(server.port()));
    w.type("EditUser", "wizard");
    w.type("EditPassword", "pw");
    w.type("ComboBoxDB", "shop");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_FALSE(w.enabled("ButtonNext"));
    EXPECT_TRUE(w.text("HTMLReview").contains("sql.other.test"))
        << w.text("HTMLReview").toStdString();
    EXPECT_TRUE(server.events("login").empty()) << "the password went to an unchecked server";
    // The diagnosis beside the review, pressed as assistive technology presses a button: the
    // failing step and its cause, and still no password sent.
    EXPECT_TRUE(hidden("DiagnosisLadder"));
    ASSERT_FALSE(hidden("ButtonDiagnose"));
    QAccessibleInterface* diagnose =
        QAccessible::queryAccessibleInterface(w.window.findChild<QWidget*>("ButtonDiagnose"));
    ASSERT_TRUE(diagnose && diagnose->actionInterface());
    EXPECT_EQ(diagnose->text(QAccessible::Name), "Diagnose the connection");
    diagnose->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press is animated: the click arrives from the event loop.
    for (int i = 0; i < 200 && hidden("DiagnosisLadder"); ++i) {
        QTest::qWait(50);
    }
    ASSERT_FALSE(hidden("DiagnosisLadder"));
    const QString steps = w.text("DiagnosisLadder");
    EXPECT_TRUE(steps.contains("tcp: passed")) << steps.toStdString();
    EXPECT_TRUE(steps.contains("tls: failed")) << steps.toStdString();
    EXPECT_TRUE(steps.contains("sign-in: not reached")) << steps.toStdString();
    EXPECT_TRUE(steps.contains("sql.other.test")) << steps.toStdString();
    EXPECT_TRUE(server.events("login").empty()) << "the diagnosis signed in past a failed check";

    w.click("ButtonBack");
    w.chooseAccessibly("ComboBoxEncryption", "Mandatory, certificate trusted");
    EXPECT_TRUE(hidden("EditServerCertificate"));
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_TRUE(w.text("HTMLReview").contains(">Successful<"))
        << w.text("HTMLReview").toStdString();
    const auto logins = server.events("login");
    ASSERT_FALSE(logins.empty());
    for (const auto& login : logins) {
        EXPECT_TRUE(login["encrypted"].toBool());
    }
    for (const auto& tls : server.events("tls")) {
        EXPECT_EQ(tls["scope"].toString(), "all");
    }
}
