// "Auto create user" and --create-login against server states in which the login batch would
// make a login that cannot sign in, or would fail halfway: the window, --create-login and
// --create-login --dry-run each against one stand-in per state, signed in with the operator's
// Kerberos ticket. What the operator sees, what reached the server (nothing of the batch after
// a check found a problem; the batch inside TLS) and the settings file (written only after the
// new login signed in).
#include "ProgramRun.h"
#include "QtText.h"
#include "TdsServer.h"
#include "TestSupport.h"
#include "WindowHarness.h"
#include "text/TextRules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

struct ServerState {
    const char* label;
    QJsonObject catalogue; // members of the stand-in's catalogue beyond the base
    QJsonArray logins;     // logins beside the operator's
    QJsonArray users;      // database users of ACUDB
    QString user;          // empty: the default login with a random password
    QString password;
    const char* refusal = nullptr; // part of the message that stops before the batch
    const char* unknown = nullptr; // a check the server did not let the operator ask
};

std::string catalogueFor(const ServerState& s) {
    QJsonObject c = s.catalogue;
    QJsonArray logins{QJsonObject{{"name", "DBWIZARD\\operator"},
                                  {"windows", test::TdsServer::operatorPrincipal()}}};
    for (const auto& login : s.logins) {
        logins.append(login);
    }
    c["encryption"] = "on";
    c["logins"] = logins;
    c["databases"] = QJsonArray{QJsonObject{{"name", "master"}},
                                QJsonObject{{"name", "ACUDB"}, {"users", s.users}}};
    return QJsonDocument(c).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<QJsonObject> since(const test::TdsServer& server, std::size_t from,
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

// The batch arrived once since `from`, inside TLS, and the new login signed in after it.
void expectProvisioned(const test::TdsServer& server, std::size_t from, const QString& user,
                       const QString& outcome) {
    const auto runs = since(server, from, "provisioning");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].value("user").toString(), user);
    EXPECT_EQ(runs[0].value("outcome").toString(), outcome);
    EXPECT_TRUE(runs[0].value("encrypted").toBool()) << "the batch travelled in clear text";
    bool signedIn = false;
    for (const auto& login : since(server, from, "login")) {
        signedIn = signedIn || (login.value("kind").toString() == "sql" &&
                                login.value("user").toString() == user &&
                                login.value("outcome").toString() == "ok" &&
                                login.value("conn").toInt() > runs[0].value("conn").toInt());
    }
    EXPECT_TRUE(signedIn) << "the new login signed in after the batch";
}

void expectNothingChanged(const test::TdsServer& server, std::size_t from) {
    EXPECT_TRUE(since(server, from, "provisioning").empty()) << "the batch was sent";
    for (const auto& b : since(server, from, "batch")) {
        EXPECT_FALSE(b.value("text").toString().contains("sp_addrolemember"));
    }
}

} // namespace

TEST(LoginChecks, EachServerStateInTheWindowAndOnTheCommandLine) {
    DBWIZARD_REQUIRE_KERBEROS();
    const QString acu = QStringLiteral("acu_user");
    const QString pass = QStringLiteral("Acu-Pass-1");
    const std::vector<ServerState> states = {
        {"nothing in the way: the default login with a random password", {}, {}, {}, "", ""},
        {"Windows Authentication mode",
         {{"properties", QJsonObject{{"IsIntegratedSecurityOnly", 1}}}},
         {},
         {},
         acu,
         pass,
         "The server accepts Windows sign-in only (Windows Authentication mode), so no SQL login "
         "can sign in to it. Switch the server to SQL Server and Windows Authentication mode"},
        {"a Windows login of that name",
         {},
         {QJsonObject{{"name", acu}, {"windows", "acu_user@DBWIZARD.TEST"}}},
         {},
         acu,
         pass,
         "The server already has a Windows login named acu_user, not an SQL login"},
        {"a Windows group of that name",
         {},
         {QJsonObject{{"name", "ACU_USER"}, {"type", "G"}}},
         {},
         acu,
         pass,
         "The server already has a Windows group named acu_user"},
        {"a disabled login",
         {},
         {QJsonObject{{"name", acu}, {"password", "old"}, {"disabled", true}}},
         {},
         acu,
         pass,
         "The SQL login acu_user is disabled"},
        {"no ALTER ANY LOGIN",
         {{"permissions",
           QJsonObject{{"server", QJsonArray{}},
                       {"databases", QJsonObject{{"ACUDB", QJsonArray{"CONTROL"}}}}}}},
         {},
         {},
         acu,
         pass,
         "it lacks the server permission ALTER ANY LOGIN"},
        {"not owner of the database",
         {{"permissions", QJsonObject{{"server", QJsonArray{"ALTER ANY LOGIN"}}}}},
         {},
         {},
         acu,
         pass,
         "may not add users to the database ACUDB: it lacks the permission CONTROL"},
        {"a database user bound to another login",
         {},
         {QJsonObject{{"name", "restored"}, {"password", "x"}}},
         {QJsonObject{{"name", acu}, {"login", "restored"}}},
         acu,
         pass,
         "The user acu_user of the database ACUDB is bound to the login restored, not to the "
         "login acu_user"},
        {"a password the server would cut",
         {},
         {},
         {},
         acu,
         QString(300, QChar('p')),
         "The server would change the password before setting it"},
        {"an orphaned database user (the batch binds it)",
         {},
         {},
         {QJsonObject{{"name", acu}, {"login", QJsonValue::Null}}},
         acu,
         pass},
        {"a Latin1 server and a password beyond Latin1",
         {{"collation_code_page", 1252}},
         {},
         {},
         acu,
         QString::fromUtf8("Geslo-\xc4\x8d-\xe2\x82\xac-\xf0\x9f\x94\x91")},
        {"catalogue views the operator may not read",
         {{"denied_views", QJsonArray{"sys.server_principals", "sys.database_principals"}}},
         {},
         {},
         acu,
         pass,
         nullptr,
         "Check server principal: unknown (The server did not answer: "},
    };

    for (const ServerState& s : states) {
        SCOPED_TRACE(s.label);
        const test::TdsServer server(catalogueFor(s));
        ASSERT_TRUE(server.started()) << server.failure();
        const QString user = s.user.isEmpty() ? QStringLiteral("Korvex") : s.user;
        const QString input = s.user.isEmpty() ? QString() : s.password + "\n";
        dbw::test::TempDir folder;
        const QString settings = QString::fromStdString((folder / "settings.ini").string());
        QStringList args{"--create-login", "--erp",
                         "--system",       "Pantheon",
                         "--server",       "127.0.0.1:" + QString::number(server.port()),
                         "--database",     "ACUDB",
                         "--settings",     settings};
        if (!s.user.isEmpty()) {
            args << "--user" << s.user;
        }

        // --dry-run: the checks, and the batch with the password hidden; nothing changes.
        std::size_t from = server.events().size();
        const test::Outcome dry = test::dbwizard(args + QStringList{"--dry-run"}, input);
        if (s.refusal != nullptr) {
            EXPECT_EQ(dry.status, 1) << test::describe(dry);
            EXPECT_TRUE(dry.err.contains(s.refusal)) << test::describe(dry);
        } else {
            EXPECT_EQ(dry.status, 0) << test::describe(dry);
            EXPECT_TRUE(dry.out.contains("SET @password = N'***';")) << test::describe(dry);
        }
        if (!s.password.isEmpty()) {
            EXPECT_FALSE(dry.out.contains(s.password) || dry.err.contains(s.password));
        }
        expectNothingChanged(server, from);
        EXPECT_FALSE(QFile::exists(settings));

        // The window, every question answered "Yes".
        from = server.events().size();
        {
            dbw::test::TempDir windowFolder;
            test::WindowHarness w(windowFolder.path());
            w.dialogs.answer = true;
            w.toCredentials(0);
            w.choose("ImageComboBoxSql", "Microsoft SQL Server");
            w.type("ComboBoxServer", "127.0.0.1");
            w.type("EditPort", QString::number(server.port()));
            w.setAccessibly("EditUser", s.user);
            w.setAccessibly("EditPassword", s.password);
            w.setAccessibly("ComboBoxDB", "ACUDB");
            w.click("ButtonAutoCreateUser");
            // The checks come before the question: a refused attempt asks nothing.
            EXPECT_EQ(w.dialogs.questions, s.refusal != nullptr ? 0 : 1)
                << "the dialog flow's one question";
            if (s.refusal != nullptr) {
                EXPECT_EQ(w.dialogs.errors.size(), 1u);
                EXPECT_TRUE(!w.dialogs.errors.empty() &&
                            contains(w.dialogs.errors[0], textFromUtf8(s.refusal)))
                    << (w.dialogs.errors.empty() ? "no error" : utf8FromText(w.dialogs.errors[0]));
                EXPECT_TRUE(w.dialogs.informations.empty());
                EXPECT_EQ(w.activePage(), u"WCP5Connect");
                expectNothingChanged(server, from);
                EXPECT_FALSE(std::filesystem::exists(windowFolder / "settings.ini"));
            } else {
                EXPECT_EQ(w.dialogs.errors, std::vector<Text>{});
                EXPECT_EQ(w.dialogs.informations,
                          std::vector<Text>{u"User created or updated successfully: the login " +
                                            fromQString(user) +
                                            u" with the role db_owner in the database ACUDB."});
                EXPECT_EQ(w.activePage(), u"WCP6INIFile");
                expectProvisioned(server, from, user, "created");
                // The status page saves what the review page tested: the new login.
                w.click("ButtonNext");
                EXPECT_EQ(w.activePage(), u"WCP7Status");
                const test::Outcome saved = test::dbwizard(
                    {"--check", "--erp", "--settings",
                     QString::fromStdString((windowFolder / "settings.ini").string())});
                EXPECT_EQ(saved.status, 0) << test::describe(saved);
                EXPECT_TRUE(saved.out.contains("user \"" + user + "\": OK"))
                    << test::describe(saved);
            }
        }

        // --create-login: saved only after the new login signed in; --check proves that the
        // saved password (for the default login one nobody saw) is the login's.
        from = server.events().size();
        const test::Outcome run = test::dbwizard(args, input);
        if (s.refusal != nullptr) {
            EXPECT_EQ(run.status, 1) << test::describe(run);
            EXPECT_TRUE(run.err.contains(s.refusal)) << test::describe(run);
            EXPECT_TRUE(run.err.contains("nothing was changed")) << test::describe(run);
            expectNothingChanged(server, from);
            EXPECT_FALSE(QFile::exists(settings));
            continue;
        }
        EXPECT_EQ(run.status, 0) << test::describe(run);
        EXPECT_TRUE(run.out.contains("User created or updated successfully: the login " + user +
                                     " with the role db_owner in the database ACUDB."))
            << test::describe(run);
        if (s.unknown != nullptr) {
            EXPECT_TRUE(run.out.contains(s.unknown)) << test::describe(run);
        }
        expectProvisioned(server, from, user, "updated");
        const test::Outcome check = test::dbwizard({"--check", "--erp", "--settings", settings});
        EXPECT_EQ(check.status, 0) << test::describe(check);
        EXPECT_TRUE(check.out.contains("user \"" + user + "\": OK")) << test::describe(check);
    }
}

// Checks that find nothing, and a batch the server fails all the same: status 1 with the
// window's words and the server's message, and nothing saved.
TEST(LoginChecks, CreateLoginReportsABatchTheServerFailed) {
    DBWIZARD_REQUIRE_KERBEROS();
    ServerState s{"", {}, {}, {}, "acu_user", "Acu-Pass-1"};
    s.catalogue["provisioning"] = QJsonObject{
        {"status", "1"}, {"message", "Cannot alter the login 'acu_user'. ERROR_LINE = 12"}};
    const test::TdsServer server(catalogueFor(s));
    ASSERT_TRUE(server.started()) << server.failure();
    dbw::test::TempDir folder;
    const QString settings = QString::fromStdString((folder / "settings.ini").string());
    const test::Outcome r =
        test::dbwizard({"--create-login", "--erp", "--system", "Pantheon", "--server",
                        "127.0.0.1:" + QString::number(server.port()), "--database", "ACUDB",
                        "--user", s.user, "--settings", settings},
                       s.password + "\n");
    EXPECT_EQ(r.status, 1) << test::describe(r);
    EXPECT_TRUE(r.err.contains("Error creating or updating user: Cannot alter the login "
                               "'acu_user'. ERROR_LINE = 12"))
        << test::describe(r);
    EXPECT_EQ(server.events("provisioning").size(), 1u);
    EXPECT_FALSE(QFile::exists(settings));
}

// Wrong uses end with status 2 before any connection (the server given is a port nothing
// listens on; a connection attempt would end with status 1).
TEST(LoginChecks, WrongUseOfCreateLoginEndsBeforeAnyConnection) {
    const QStringList base{"--create-login", "--erp",      "--server",
                           "127.0.0.1:9",    "--settings", "/nonexistent-folder/settings.ini"};
    const struct {
        QStringList args;
        QString input;
        const char* message;
    } cases[] = {
        {{"--system", "Vasco", "--database", "D"},
         "",
         "Auto creating user is supported only with Microsoft SQL Server"},
        {{"--system", "Pantheon", "--database", ""}, "", "The database is empty."},
        {{"--system", "Pantheon", "--database", "D", "--user", ""}, "", "--user needs a name"},
        {{"--system", "Pantheon", "--database", "D", "--user", "u"}, "\n", "The password is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const test::Outcome r = test::dbwizard(base + c.args, c.input);
        EXPECT_EQ(r.status, 2) << test::describe(r);
        EXPECT_TRUE(r.err.contains(c.message)) << test::describe(r);
    }
}

// Values the new login could not sign in with (a password FreeTDS cannot be handed, one holding
// NUL, names beyond SQL Server's 128 characters) are refused before anything reaches the server,
// in the window, by --create-login and by --dry-run alike: the existing login keeps its
// password and no batch arrives.
TEST(LoginChecks, ValuesTheNewLoginCouldNotUseAreRefusedBeforeAnyBatch) {
    DBWIZARD_REQUIRE_KERBEROS();
    const QString acu = QStringLiteral("acu_user");
    const struct {
        const char* label;
        QString user;
        QString password;
        QString database;
        const char* refusal;
    } cases[] = {
        {"a password holding \"};\"", acu, "Acu};Pass", "ACUDB",
         "The password cannot be passed to the ODBC driver: it holds \"};\""},
        {"a password holding NUL", acu, QStringLiteral("Acu") + QChar(0) + "Pass", "ACUDB",
         "The password cannot be passed to the ODBC driver: it holds a NUL character"},
        {"a user name of 129 characters", QString(129, QChar('u')), "Acu-Pass-1", "ACUDB",
         "The user name has 129 characters, and SQL Server's login names have at most 128."},
        {"a database name of 129 characters", acu, "Acu-Pass-1", QString(129, QChar('d')),
         "The database name has 129 characters, and SQL Server's database names have at most "
         "128"},
    };
    ServerState s{"", {}, {QJsonObject{{"name", acu}, {"password", "old"}}}, {}, acu, {}};
    const test::TdsServer server(catalogueFor(s));
    ASSERT_TRUE(server.started()) << server.failure();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dbw::test::TempDir folder;
        const QString settings = QString::fromStdString((folder / "settings.ini").string());
        const QStringList args{
            "--create-login", "--erp",      "--system",
            "Pantheon",       "--server",   "127.0.0.1:" + QString::number(server.port()),
            "--database",     c.database,   "--user",
            c.user,           "--settings", settings};
        for (const QStringList& extra : {QStringList{"--dry-run"}, QStringList{}}) {
            const std::size_t from = server.events().size();
            const test::Outcome r = test::dbwizard(args + extra, c.password + "\n");
            EXPECT_EQ(r.status, 2) << test::describe(r);
            EXPECT_TRUE(r.err.contains(c.refusal)) << test::describe(r);
            EXPECT_TRUE(since(server, from, "batch").empty()) << test::describe(r);
            EXPECT_FALSE(QFile::exists(settings));
        }

        const std::size_t from = server.events().size();
        dbw::test::TempDir windowFolder;
        test::WindowHarness w(windowFolder.path());
        w.dialogs.answer = true;
        w.toCredentials(0);
        w.choose("ImageComboBoxSql", "Microsoft SQL Server");
        w.type("ComboBoxServer", "127.0.0.1");
        w.type("EditPort", QString::number(server.port()));
        w.setAccessibly("EditUser", c.user);
        w.setAccessibly("EditPassword", c.password);
        w.setAccessibly("ComboBoxDB", c.database);
        ASSERT_EQ(w.text("EditPassword"), c.password);
        w.click("ButtonAutoCreateUser");
        ASSERT_EQ(w.dialogs.errors.size(), 1u);
        EXPECT_TRUE(contains(w.dialogs.errors[0], textFromUtf8(c.refusal)))
            << utf8FromText(w.dialogs.errors[0]);
        EXPECT_EQ(w.dialogs.questions, 0) << "refused before the question";
        // Only the driver's own question as it signs in with the Windows account.
        for (const auto& b : since(server, from, "batch")) {
            EXPECT_TRUE(b.value("text").toString().startsWith("sp_datatype_info"))
                << b.value("text").toString().toStdString();
        }
        EXPECT_EQ(w.activePage(), u"WCP5Connect");
    }
    EXPECT_TRUE(server.events("provisioning").empty());
}
