// The button "Auto create user" in the real window, offscreen, with the real data access: a
// provider other than SQL Server is refused, a Windows-account connect that fails (FreeTDS
// against a loopback port where nothing listens) is reported in the wizard's own words, and
// against the SQL Server stand-in with the operator's Kerberos ticket the whole button runs: the
// provisioning batch reaches the server with every typed value inside a literal or a bracketed
// identifier, the new login signs in with the typed password and the wizard moves on.
#include "QtText.h"
#include "TdsServer.h"
#include "TestSupport.h"
#include "WindowHarness.h"
#include "provisioning/Provisioning.h"
#include "text/TextRules.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

using Window = test::WindowHarness;

// A loopback port where nothing listens: one the system just handed out and took back.
quint16 closedLoopbackPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

TEST(AutoCreateUserWindow, MySqlSelectedIsRefusedBeforeAnyConnect) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", "MySQL");
    w.type("ComboBoxServer", "127.0.0.1");
    w.click("ButtonAutoCreateUser");
    EXPECT_EQ(w.dialogs.errors,
              std::vector<Text>{u"Auto creating user is supported only with Microsoft SQL Server"});
    EXPECT_EQ(w.dialogs.questions, 0);
    EXPECT_EQ(w.text("EditUser"), "");
    EXPECT_EQ(w.text("EditPassword"), "");
    EXPECT_FALSE(w.form.UniConnection->Connected());
    EXPECT_TRUE(w.form.UniConnection->properties.ProviderName.empty()) << "no connect was made";
}

TEST(AutoCreateUserWindow, NoReachableSqlServerGivesTheWindowsCredentialsError) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    const QString port = QString::number(closedLoopbackPort());
    w.choose("ImageComboBoxSql", "Microsoft SQL Server");
    w.type("ComboBoxServer", "127.0.0.1");
    w.type("EditPort", port);
    w.click("ButtonAutoCreateUser");
    // The wizard's words, then the driver's reason.
    ASSERT_EQ(w.dialogs.errors.size(), 1u);
    const Text& error = w.dialogs.errors[0];
    EXPECT_TRUE(
        TextView(error).starts_with(u"Database connection using windows credentials was not "
                                    u"successful. User cannot be created automatically.\n\n"
                                    u"Error connecting to sql server: "))
        << utf8FromText(error);
    EXPECT_EQ(w.dialogs.questions, 0);
    EXPECT_EQ(w.text("EditUser"), "") << "the fields are filled only after the connect";
    EXPECT_EQ(w.text("EditPassword"), "");
    EXPECT_EQ(w.text("EditPort"), port);
    const auto& p = w.form.UniConnection->properties;
    EXPECT_FALSE(w.form.UniConnection->Connected());
    EXPECT_EQ(p.ProviderName, u"SQL Server");
    EXPECT_EQ(p.Authentication, kAuthWindows);
    EXPECT_EQ(p.Port, port.toInt());
    EXPECT_EQ(w.form.WizardControl.activePage().name, u"WCP5Connect");

    // What the driver said (not shown to the operator): the server could not be reached; the
    // connection string for the Windows account was accepted (FreeTDS, or Microsoft's driver).
    Text out;
    EXPECT_FALSE(w.form.SQL->fDBConnectToServer(*w.form.UniConnection, u"SQL Server", u"127.0.0.1",
                                                fromQString(port), u"T", u"", u"", out));
    EXPECT_TRUE(contains(out, u"Adaptive Server is unavailable or does not exist") ||
                contains(out, u"TCP Provider"))
        << utf8FromText(out);
}

// A question's box has the default button the form asks for: Enter answers No to one whose Yes
// would change a login on the server.
TEST(AutoCreateUserWindow, EnterPressesTheQuestionsDefaultButton) {
    using wizard::DefaultButton;
    for (const DefaultButton preset : {DefaultButton::No, DefaultButton::Yes}) {
        SCOPED_TRACE(preset == DefaultButton::No ? "No" : "Yes");
        gui::QtDialogs dialogs;
        QMessageBox::StandardButton byDefault = QMessageBox::NoButton;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                poll.stop();
                byDefault = box->standardButton(box->defaultButton());
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        poll.start(10);
        const bool yes =
            dialogs.confirm(u"Would you like to create or update database user u", preset);
        EXPECT_EQ(byDefault, preset == DefaultButton::No ? QMessageBox::No : QMessageBox::Yes);
        EXPECT_EQ(yes, preset == DefaultButton::Yes);
    }
}

// "Show script…" opens the script, read-only, and the question stays until Yes or No.
namespace {

// A picture of `widget`, where DBWIZARD_SCREENSHOT_DIR names a folder (for looking at by hand).
void savePicture(QWidget* widget, const char* name) {
    if (const char* dir = std::getenv("DBWIZARD_SCREENSHOT_DIR")) {
        widget->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name));
    }
}

} // namespace

TEST(AutoCreateUserWindow, ShowScriptShowsTheScriptAndTheQuestionStays) {
    gui::QtDialogs dialogs;
    const Text script = u"Would run, signed in with the Windows account:\nSET @password = N'***';";
    int questionsShown = 0;
    QString seen;
    bool readOnly = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++questionsShown;
            auto* show = box->findChild<QPushButton*>(QStringLiteral("ButtonShowScript"));
            if (questionsShown == 1 && show != nullptr) {
                savePicture(box, "auto-create-user-question.png");
                EXPECT_EQ(show->text(), QStringLiteral("Show script…"));
                show->click();
            } else {
                box->button(QMessageBox::No)->click();
                poll.stop();
            }
        } else if (modal != nullptr && modal->objectName() == QStringLiteral("ScriptView")) {
            if (auto* text = modal->findChild<QPlainTextEdit*>(QStringLiteral("ScriptText"))) {
                seen = text->toPlainText();
                readOnly = text->isReadOnly();
            }
            savePicture(modal, "auto-create-user-script.png");
            static_cast<QDialog*>(modal)->reject();
        }
    });
    poll.start(10);
    EXPECT_FALSE(dialogs.confirmScript(u"Would you like to create or update database user u",
                                       script, wizard::DefaultButton::No));
    EXPECT_EQ(seen, toQString(script));
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(questionsShown, 2) << "asked again after the script";
}

namespace {

// A stand-in whose catalogue has the operator's Windows login and the given databases; it
// records passwords in clear, so the test sees the bytes that arrived. It encrypts as SQL
// Server does by default (the login alone unless the client asks for more), since the batch is
// sent only over an encrypted connection.
std::string catalogueWith(const QStringList& databases) {
    QJsonArray dbs{QJsonObject{{"name", "master"}}};
    for (const QString& name : databases) {
        dbs.append(QJsonObject{{"name", name}});
    }
    const QJsonObject catalogue{
        {"record_passwords", true},
        {"encryption", "off"},
        {"logins", QJsonArray{QJsonObject{{"name", "DBWIZARD\\operator"},
                                          {"windows", test::TdsServer::operatorPrincipal()}}}},
        {"databases", dbs}};
    return QJsonDocument(catalogue).toJson(QJsonDocument::Compact).toStdString();
}

// The events recorded from index `from` on, of one name.
std::vector<QJsonObject> eventsSince(const test::TdsServer& server, std::size_t from,
                                     const QString& name) {
    const auto all = server.events();
    std::vector<QJsonObject> out;
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].value("event").toString() == name) {
            out.push_back(all[i]);
        }
    }
    return out;
}

// Fills the credentials page for Windows sign-in to the stand-in and presses the button, with
// every question answered "Yes". Text goes in through the accessibility interface, which (unlike
// typing) can also carry line breaks.
void autoCreate(Window& w, int port, const QString& user, const QString& password,
                const QString& database) {
    w.dialogs.answer = true;
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", "Microsoft SQL Server");
    w.type("ComboBoxServer", "127.0.0.1");
    w.type("EditPort", QString::number(port));
    w.setAccessibly("EditUser", user);
    w.setAccessibly("EditPassword", password);
    w.setAccessibly("ComboBoxDB", database);
    w.click("ButtonAutoCreateUser");
}

struct Provisioned {
    QJsonObject event;   // the "provisioning" event
    int windowsConn = 0; // the connection that ran it, signed in with the ticket
};

// The one provisioning batch since `from`, run on a Windows sign-in of the operator.
Provisioned provisioningSince(const test::TdsServer& server, std::size_t from) {
    const auto runs = eventsSince(server, from, "provisioning");
    EXPECT_EQ(runs.size(), 1u);
    if (runs.empty()) {
        return {};
    }
    const int conn = runs[0].value("conn").toInt();
    bool windows = false;
    for (const auto& login : eventsSince(server, from, "login")) {
        if (login.value("conn").toInt() == conn) {
            windows = login.value("kind").toString() == "windows" &&
                      login.value("principal").toString() == test::TdsServer::operatorPrincipal() &&
                      login.value("outcome").toString() == "ok";
        }
    }
    EXPECT_TRUE(windows) << "the batch ran on the operator's Windows sign-in";
    bool batch = false;
    for (const auto& b : eventsSince(server, from, "batch")) {
        batch = batch || (b.value("conn").toInt() == conn &&
                          b.value("text").toString().contains("sp_addrolemember"));
    }
    EXPECT_TRUE(batch) << "the batch itself is in the record";
    return {runs[0], conn};
}

struct Hostile {
    const char* label;
    QString user;
    QString password;
    QString database;
    // Made as typed, or refused before anything reaches the server: a name of more than 128
    // characters (SQL Server's limit), a database name the settings file cannot store. Values
    // the batch's variables would cut are refused by the server's checks (login_checks_test).
    enum { Made, Refused } outcome = Made;
    const char16_t* refusal = nullptr; // Refused: part of the message
};

} // namespace

// The button over a table of values built to break out of the batch: each arrives inside its
// N'...' literal or [...] identifier (the token stream is the plain run's but for those three
// values), the login is made with exactly the typed name and password, the new login signs in
// with the password's very bytes, switches to the database in its session, and the wizard shows
// the review page.
TEST(AutoCreateUserWindow, HostileValuesStayInsideTheirLiteralsAndTheLoginIsMadeAsTyped) {
    DBWIZARD_REQUIRE_KERBEROS();
    const QString crlf = QStringLiteral("\r\n");
    const QString long300 = QString(QStringLiteral("']x")).repeated(100);
    const Hostile plain{"plain", "acu_user", "Acu-Pass-1", "ACUDB"};
    const std::vector<Hostile> rows = {
        plain,
        {"quote", "o'brien", "pa'ss", "o'db"},
        {"closing bracket", "a]b", "p]w", "d]b"},
        {"opening bracket", "a[b", "p[w", "d[b"},
        {"line comment", "u--x", "p--", "d--b"},
        {"block comment", "u/*x", "*/p/*", "d*/b"},
        {"semicolon", "u;x", "p;w;", "d;b"},
        {"N quote", "N'", "N'x", "N'db"},
        {"line break", "u" + crlf + "x", "p" + crlf + "w", "d--lb"},
        {"macro text", "&password", "&user&db", "&user"},
        {"breakout", "x'; DROP LOGIN [sa]; --", "'); EXEC(N'DROP DATABASE [master]'); /*",
         "m]; DROP DATABASE [master]; --"},
        {"300 characters in the database name", "acu_long_db", "Acu-Pass-1", long300,
         Hostile::Refused, u"The database name has 300 characters"},
        {"line break in the database name", "acu_lb", "Acu-Pass-1", "d" + crlf + "b",
         Hostile::Refused, u"The database name holds a line break"},
    };
    QStringList databases;
    for (const auto& row : rows) {
        databases.append(row.database);
    }
    databases.removeDuplicates();
    test::TdsServer server(catalogueWith(databases));
    ASSERT_TRUE(server.started()) << server.failure();

    QJsonArray plainTokens;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::size_t from = server.events().size();
        {
            dbw::test::TempDir folder;
            Window w(folder.path());
            autoCreate(w, server.port(), row.user, row.password, row.database);
            ASSERT_EQ(w.text("EditUser"), row.user) << "the field holds the value";
            ASSERT_EQ(w.text("EditPassword"), row.password);
            ASSERT_EQ(w.text("ComboBoxDB"), row.database);
            const Text user = fromQString(row.user);
            const Text database = fromQString(row.database);
            if (row.outcome == Hostile::Made) {
                EXPECT_EQ(w.dialogs.errors, std::vector<Text>{});
                // The system's words, then which login and which database.
                EXPECT_EQ(w.dialogs.informations,
                          std::vector<Text>{u"User created or updated successfully: the login " +
                                            user + u" with the role db_owner in the database " +
                                            database + u"."});
                EXPECT_EQ(w.activePage(), u"WCP6INIFile");
                // The one question, after the checks: the system's words, then what Yes does.
                ASSERT_EQ(w.dialogs.shown.size(), 2u);
                EXPECT_EQ(w.dialogs.shown[0],
                          u"question: Would you like to create or update database user " + user +
                              u"\n\nOn 127.0.0.1 the SQL login " + user +
                              u" is created, or its password set if it exists; in the database " +
                              database + u" it gets the user " + user +
                              u" with the role db_owner.");
                // Its "Show script…" is what --create-login --dry-run prints: no password.
                EXPECT_EQ(
                    w.dialogs.scripts,
                    std::vector<Text>{u"Would run, signed in with the Windows account:\n" +
                                      provisioning::fAddMSSQLUserScript(database, user, u"***")});
                EXPECT_FALSE(contains(w.dialogs.scripts.at(0), fromQString(row.password)));
            } else if (row.outcome == Hostile::Refused) {
                EXPECT_EQ(w.dialogs.questions, 0) << "refused before anything is asked";
                ASSERT_EQ(w.dialogs.errors.size(), 1u);
                const Text& error = w.dialogs.errors[0];
                EXPECT_TRUE(contains(error, row.refusal)) << utf8FromText(error);
                EXPECT_EQ(w.activePage(), u"WCP5Connect");
            }
        }
        if (row.outcome == Hostile::Refused) {
            // Nothing of the program's reached the server (only the driver's own question as it
            // signed in), and no login was tried with the values.
            for (const auto& b : eventsSince(server, from, "batch")) {
                EXPECT_TRUE(b.value("text").toString().startsWith("sp_datatype_info"))
                    << b.value("text").toString().toStdString();
            }
            EXPECT_TRUE(eventsSince(server, from, "provisioning").empty());
            for (const auto& login : eventsSince(server, from, "login")) {
                EXPECT_EQ(login.value("kind").toString(), "windows");
            }
            continue;
        }
        const Provisioned run = provisioningSince(server, from);
        const QJsonObject& p = run.event;

        // The token stream: the plain run's, but for the three values in their places.
        const QJsonArray tokens = p.value("tokens").toArray();
        if (plainTokens.isEmpty()) {
            plainTokens = tokens;
        }
        ASSERT_EQ(tokens.size(), plainTokens.size()) << "a value left its literal";
        int placed = 0;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            const QJsonArray was = plainTokens[i].toArray();
            const QJsonArray is = tokens[i].toArray();
            const QString kind = was[0].toString();
            const QString value = was[1].toString();
            QString expected = value;
            if (kind == "nstring" && value == plain.user) {
                expected = row.user;
            } else if (kind == "nstring" && value == plain.password) {
                expected = row.password;
            } else if (kind == "ident" && value == plain.database) {
                expected = row.database;
            } else {
                --placed;
            }
            ++placed;
            EXPECT_EQ(is[0].toString(), kind) << "token " << i;
            EXPECT_EQ(is[1].toString(), expected) << "token " << i;
        }
        EXPECT_EQ(placed, 3) << "user, password and database each stand once";
        EXPECT_EQ(p.value("user").toString(), row.user);
        EXPECT_EQ(p.value("password").toString(), row.password);
        EXPECT_EQ(p.value("database").toString(), row.database);
        EXPECT_EQ(p.value("outcome").toString(), "created");
        EXPECT_EQ(p.value("password_hex").toString(),
                  dbw::test::TdsServer::passwordHex(row.password));

        // The new login signs in with the typed bytes, after the batch, and opens the database
        // in its session.
        int sqlConn = 0;
        for (const auto& login : eventsSince(server, from, "login")) {
            if (login.value("kind").toString() == "sql" && sqlConn == 0) {
                sqlConn = login.value("conn").toInt();
                EXPECT_GT(sqlConn, run.windowsConn);
                EXPECT_EQ(login.value("user").toString(), row.user);
                EXPECT_EQ(login.value("password_hex").toString(),
                          dbw::test::TdsServer::passwordHex(row.password));
                EXPECT_EQ(login.value("outcome").toString(), "ok")
                    << login.value("reason").toString().toStdString();
            }
        }
        ASSERT_NE(sqlConn, 0) << "the new login signed in";
        QStringList switches;
        for (const auto& b : eventsSince(server, from, "batch")) {
            if (b.value("conn").toInt() == sqlConn &&
                b.value("text").toString().startsWith("USE")) {
                switches.append(b.value("text").toString());
            }
        }
        EXPECT_EQ(switches.value(0), "USE [" + QString(row.database).replace("]", "]]") + "]");
    }
}

// With the user field empty the button fills in the default login and a random password of 15
// letters and asks once; answered "Yes", that login is made with that password and signs in.
TEST(AutoCreateUserWindow, EmptyUserFieldMakesTheDefaultLoginWithTheFilledInPassword) {
    DBWIZARD_REQUIRE_KERBEROS();
    test::TdsServer server(catalogueWith({"ACUDB"}));
    ASSERT_TRUE(server.started()) << server.failure();
    dbw::test::TempDir folder;
    Window w(folder.path());
    autoCreate(w, server.port(), "", "", "ACUDB");

    EXPECT_EQ(w.text("EditUser"), "Korvex");
    const QString password = w.text("EditPassword");
    EXPECT_EQ(password.size(), 15);
    for (const QChar c : password) {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << password.toStdString();
    }
    EXPECT_EQ(w.dialogs.questions, 1);
    EXPECT_EQ(w.dialogs.errors, std::vector<Text>{});
    EXPECT_EQ(w.activePage(), u"WCP6INIFile");

    const Provisioned run = provisioningSince(server, 0);
    EXPECT_EQ(run.event.value("user").toString(), "Korvex");
    EXPECT_EQ(run.event.value("password_hex").toString(),
              dbw::test::TdsServer::passwordHex(password));
    EXPECT_EQ(run.event.value("outcome").toString(), "created");
    int signedIn = 0;
    for (const auto& login : server.events("login")) {
        if (login.value("kind").toString() == "sql") {
            EXPECT_EQ(login.value("user").toString(), "Korvex");
            EXPECT_EQ(login.value("password_hex").toString(),
                      dbw::test::TdsServer::passwordHex(password));
            EXPECT_EQ(login.value("outcome").toString(), "ok");
            ++signedIn;
        }
    }
    EXPECT_GE(signedIn, 1);
}

// The batch carries the new login's password: it travels only inside TLS, also where the server
// would encrypt the login alone, and a server that cannot encrypt gets nothing of it.
TEST(AutoCreateUserWindow, TheBatchTravelsOnlyInsideTls) {
    DBWIZARD_REQUIRE_KERBEROS();
    ASSERT_FALSE(test::TdsServer::certificatesDir().empty()) << "DBWIZARD_TEST_CERTS is not set";
    struct Case {
        const char* mode;
        bool made;
    };
    for (const Case c : {Case{"off", true}, Case{"not_supported", false}}) {
        SCOPED_TRACE(c.mode);
        QJsonObject catalogue =
            QJsonDocument::fromJson(QByteArray::fromStdString(catalogueWith({"shop"}))).object();
        catalogue.insert("encryption", c.mode);
        const test::TdsServer server(QJsonDocument(catalogue).toJson().toStdString());
        ASSERT_TRUE(server.started()) << server.failure();
        dbw::test::TempDir folder;
        Window w(folder.path());
        autoCreate(w, server.port(), "shop_user", "Pa55-word", "shop");
        const auto runs = server.events("provisioning");
        if (c.made) {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_TRUE(runs[0].value("encrypted").toBool());
            for (const auto& b : server.events("batch")) {
                if (b.value("conn") == runs[0].value("conn")) {
                    EXPECT_TRUE(b.value("encrypted").toBool());
                }
            }
        } else {
            EXPECT_TRUE(runs.empty());
            EXPECT_TRUE(server.events("batch").empty());
            ASSERT_EQ(w.dialogs.errors.size(), 1u);
            EXPECT_TRUE(contains(w.dialogs.errors[0], u"cannot encrypt"))
                << utf8FromText(w.dialogs.errors[0]);
        }
    }
}
