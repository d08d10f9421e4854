// The window's diagnosis against the SQL Server stand-in, made through the real window: its
// ladder (the rows as assistive technology reads them, the failing step's cause and command)
// is what dbwizard --diagnose says of the same connection, with the advice in the window's own
// words; Copy and Save report give --diagnose's text and JSON; Details after a test that
// passed ends with the server's own account of the session. With DBWIZARD_SCREENSHOT_DIR set to
// a folder, the window is saved there as PNG at each ladder.
#include "FakedClock.h"
#include "ProgramRun.h"
#include "ScopedEnvironment.h"
#include "TdsServer.h"
#include "TestSupport.h"
#include "WindowHarness.h"

#include <QAccessibleTableCellInterface>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTreeWidget>
#include <fstream>

using namespace dbw;
using Window = test::WindowHarness;

namespace {

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

struct Case {
    const char* name;
    bool ownServer;          // a stand-in of the test's own (else the suite's, with Kerberos)
    const char* encryption;  // of the own stand-in
    const char* certificate; // of the own stand-in
    const char* user;        // empty: Windows sign-in
    const char* password;
    const char* windowEncryption;  // the window's choice; null: the default
    QStringList encryptionOptions; // the same choice for --diagnose
    const char* button;            // ButtonDiagnose after a failed test, ButtonDetails
    const char* command;           // of the failing step
    const char* windowFix;         // words of the window's advice
    QList<std::pair<QString, QString>> environment = {};
    std::vector<std::pair<const char*, const char*>> session = {};
};

std::string standIn(const char* encryption, const char* certificate) {
    return std::string(R"({"logins": [{"name": "wizard", "password": "pw", "db_owner": ["shop"]}],
                           "databases": [{"name": "master"}, {"name": "shop"}],
                           "encryption": ")") +
           encryption + R"(", "certificate": ")" + certificate + "\"}";
}

// The rows of the ladder (not their facts) as the accessibility interface names them.
QStringList accessibleRows(QTreeWidget* steps) {
    static const QRegularExpression row(
        QStringLiteral("^[a-z-]+: (passed|failed|skipped|not reached|as the server sees it)$"));
    QStringList rows;
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(steps);
    for (int i = 0; tree != nullptr && i < tree->childCount(); ++i) {
        QAccessibleInterface* cell = tree->child(i);
        const auto* table = cell != nullptr ? cell->tableCellInterface() : nullptr;
        if (table != nullptr && table->columnIndex() == 0 &&
            row.match(cell->text(QAccessible::Name)).hasMatch()) {
            rows << cell->text(QAccessible::Name);
        }
    }
    return rows;
}

// A plain report with what differs between two runs taken out: the numbers (times, ports of
// the moment, a ticket's minutes) and the advice, which each front end words its own way.
QString comparable(QString report) {
    static const QRegularExpression fix(QStringLiteral("; fix: .*?(?=; command: |\n)"));
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    return report.remove(fix).replace(digits, QStringLiteral("#"));
}

void screenshot(Window& w, const char* name) {
    const QString folder = env("DBWIZARD_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QString file = QString::fromLatin1(name);
        file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        EXPECT_TRUE(
            w.window.grab().save(folder + QLatin1Char('/') + file + QStringLiteral(".png")));
    }
}

// Runs the case in the window and with --diagnose, and compares.
void compare(const Case& c) {
    SCOPED_TRACE(c.name);
    std::optional<test::TdsServer> server;
    QString host = QStringLiteral("localhost:") + env("DBWIZARD_TDS_PORT");
    if (c.ownServer) {
        server.emplace(standIn(c.encryption, c.certificate));
        ASSERT_TRUE(server->started()) << server->failure();
        host = QStringLiteral("localhost:") + QString::number(server->port());
    }
    const QString database = c.ownServer ? QStringLiteral("shop") : QStringLiteral("master");
    std::vector<std::unique_ptr<test::ScopedEnvironment>> scoped;
    for (const auto& [name, value] : c.environment) {
        scoped.push_back(
            std::make_unique<test::ScopedEnvironment>(name.toStdString(), value.toStdString()));
    }

    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", "Microsoft SQL Server");
    if (c.windowEncryption != nullptr) {
        w.chooseAccessibly("ComboBoxEncryption", QString::fromLatin1(c.windowEncryption));
    }
    w.type("ComboBoxServer", host);
    // The credentials page takes no empty user name: a Windows sign-in is diagnosed after a
    // failed test of a SQL login, with the user name then emptied in the form.
    const bool windows = *c.user == '\0';
    w.type("EditUser", windows ? QStringLiteral("nobody") : QString::fromLatin1(c.user));
    w.type("EditPassword", windows ? QStringLiteral("x") : QString::fromLatin1(c.password));
    w.type("ComboBoxDB", database);
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_FALSE(w.visible("DiagnosisLadder"));
    if (windows) {
        w.window.handle([&] {
            w.form.EditUser.setText({});
            w.form.EditPassword.setText({});
        });
    }
    w.click(c.button);
    QTest::qWait(50); // the new ladder laid out
    ASSERT_TRUE(w.visible("DiagnosisLadder"));
    auto* ladder = w.find<gui::DiagnosisLadder>("DiagnosisLadder");
    auto* steps = w.find<QTreeWidget>("DiagnosisSteps");
    const QString cause = w.text("DiagnosisCause");
    const QString fix = w.text("DiagnosisFix");
    const QString command = w.find<QLineEdit>("DiagnosisCommand")->text();
    const QStringList rows = accessibleRows(steps);
    // Both in view at the window's own size: the failure's words and the whole ladder.
    EXPECT_TRUE(w.visible("DiagnosisCause") && w.visible("DiagnosisSteps"));
    EXPECT_GE(steps->viewport()->height(),
              steps->visualItemRect(steps->topLevelItem(0)).height() * steps->topLevelItemCount())
        << "the ladder's rows do not all show at the window's size";
    screenshot(w, c.name);
    w.click("ButtonCopyDiagnosis");
    const QString copied = QGuiApplication::clipboard()->text();
    const std::filesystem::path saved = folder.path() / "report.json";
    EXPECT_TRUE(ladder->saveReport(QString::fromStdString(saved.string())).isEmpty());

    // The window's connection is the ERP's: its login must own the database.
    QStringList arguments{"--diagnose", "--erp", "--provider", "SQL Server",
                          "--server",   host,    "--database", database};
    if (*c.user != '\0') {
        arguments << "--user" << c.user;
    }
    arguments << c.encryptionOptions;
    const QString input = *c.user != '\0' ? QString::fromLatin1(c.password) + "\n" : QString();
    const test::Outcome plain = test::dbwizard(arguments, input, c.environment);
    const test::Outcome asJson =
        test::dbwizard(QStringList{"--json"} + arguments, input, c.environment);
    const QJsonObject report = test::json(asJson);

    QStringList expected;
    QJsonObject failed;
    for (const auto& v : report["steps"].toArray()) {
        const QJsonObject s = v.toObject();
        expected << s["step"].toString() + ": " + s["verdict"].toString();
        if (failed.isEmpty() && s["verdict"].toString() == "failed") {
            failed = s;
        }
    }
    if (report.contains("session")) {
        expected << QStringLiteral("session: as the server sees it");
    }
    EXPECT_EQ(rows, expected) << test::describe(asJson);
    if (!failed.isEmpty()) {
        EXPECT_EQ(cause, failed["step"].toString() + ": " + failed["cause"].toString());
        EXPECT_EQ(command, failed["command"].toString());
        EXPECT_TRUE(command.contains(QString::fromLatin1(c.command))) << command.toStdString();
    } else {
        EXPECT_EQ(cause, "Every step passed or did not apply.");
    }
    // The window's advice names its own fields, never an option.
    EXPECT_TRUE(fix.contains(QString::fromLatin1(c.windowFix))) << fix.toStdString();
    EXPECT_FALSE(fix.contains("--")) << fix.toStdString();
    EXPECT_EQ(comparable(copied), comparable(plain.out)) << copied.toStdString();
    EXPECT_FALSE(copied.contains(QString::fromLatin1(c.password)) && *c.password != '\0');

    // The saved report is --diagnose --json's document.
    const QJsonObject file =
        QJsonDocument::fromJson(QByteArray::fromStdString(test::readBytes(saved))).object();
    EXPECT_EQ(file["ok"], report["ok"]);
    EXPECT_EQ(file["session"], report["session"]);
    ASSERT_EQ(file["steps"].toArray().size(), report["steps"].toArray().size());
    for (qsizetype i = 0; i < file["steps"].toArray().size(); ++i) {
        const QJsonObject a = file["steps"].toArray()[i].toObject();
        const QJsonObject b = report["steps"].toArray()[i].toObject();
        for (const char* key : {"step", "verdict", "cause", "command"}) {
            EXPECT_EQ(a[key], b[key]) << key;
        }
        EXPECT_EQ(a["facts"].toObject().keys(), b["facts"].toObject().keys());
    }
    const QJsonObject session = report["session"].toObject();
    for (const auto& [name, value] : c.session) {
        EXPECT_EQ(session[name].toString(), value) << name << test::describe(asJson);
    }
}

} // namespace

TEST(DiagnosisWindow, LadderIsWhatDiagnoseSaysInTheWindowsWords) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    DBWIZARD_REQUIRE_KERBEROS();
    const test::TempDir dir;
    const std::string emptyCache = (dir.path() / "empty-cc").string();
    std::ofstream(emptyCache).close();
    const QStringList trusted{"--encrypt", "mandatory", "--trust-server-certificate"};
    const std::vector<Case> cases{
        {"Windows sign-in without a ticket",
         false,
         "",
         "",
         "",
         "",
         nullptr,
         {},
         "ButtonDiagnose",
         "kinit",
         "enter a SQL login's user name and password",
         {{"KRB5CCNAME", QString::fromStdString("FILE:" + emptyCache)}}},
        {"a certificate from an authority not given (and for another name)",
         true,
         "on",
         "other-name",
         "wizard",
         "pw",
         "Mandatory, certificate checked",
         {"--encrypt", "mandatory"},
         "ButtonDiagnose",
         "",
         "choose it as the \"Certificate file\""},
        {"Windows sign-in, details",
         false,
         "",
         "",
         "",
         "",
         nullptr,
         {},
         "ButtonDiagnose",
         "",
         "",
         {},
         {{"signed in by", "KERBEROS"}, {"login", "DBWIZARD\\operator"}, {"encrypted", "no"}}},
        {"SQL login encrypted throughout, details",
         true,
         "on",
         "localhost",
         "wizard",
         "pw",
         "Mandatory, certificate trusted",
         trusted,
         "ButtonDetails",
         "",
         "",
         {},
         {{"encrypted", "yes"},
          {"signed in by", "SQL"},
          {"login", "wizard"},
          {"owns the database", "yes (db_owner)"}}},
        {"SQL login without TLS, details",
         true,
         "not_supported",
         "fallback",
         "wizard",
         "pw",
         nullptr,
         {},
         "ButtonDetails",
         "",
         "",
         {},
         {{"encrypted", "no"}, {"signed in by", "SQL"}, {"login", "wizard"}}},
    };
    for (const Case& c : cases) {
        compare(c);
    }
}

// The clock cannot be set back and forth in this process once it runs: the case runs in a
// child, this test's own program with libfaketime preloaded, whose dbwizard inherits the clock.
TEST(DiagnosisWindow, SkewedClockGivesTheClockAdvice) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    DBWIZARD_REQUIRE_KERBEROS();
    if (qEnvironmentVariableIsSet("DBWIZARD_SKEWED_CHILD")) {
        compare({"Windows sign-in with the clock 2 hours ahead",
                 false,
                 "",
                 "",
                 "",
                 "",
                 nullptr,
                 {},
                 "ButtonDiagnose",
                 "timedatectl set-ntp true",
                 "then sign in to Kerberos again (kinit)"});
        return;
    }
    const test::TempDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : test::skewedClock(dir.path())) {
        environment.insert(name, value);
    }
    environment.insert("DBWIZARD_SKEWED_CHILD", "1");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=DiagnosisWindow.SkewedClockGivesTheClockAdvice"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
