// The credentials page in the real window, offscreen, driven through the accessibility
// interface: the encryption panel (its rows keep their room, the name a certificate must hold,
// Browse… for the certificate file, strict encryption offered only where the driver can give
// it), the provider's default port as the port field's placeholder and the connect time-out
// field. DBWIZARD_SCREENSHOT_DIR=<folder> saves the page for each encryption choice there.
#include "DiscoveryFixtures.h"
#include "DroppedListener.h"
#include "QtText.h"
#include "ScopedEnvironment.h"
#include "TdsServer.h"
#include "TestSupport.h"
#include "WindowHarness.h"
#include "discovery/SqlBrowser.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace dbw;

namespace {

using Window = test::WindowHarness;

const char* const kSqlServer = "Microsoft SQL Server";

bool hidden(Window& w, const char* name) {
    return w.find<QWidget>(name)->isHidden();
}

// Presses a button as assistive technology does, and waits until `done` (the press is
// animated: the click comes from the event loop).
void pressAccessibly(Window& w, const char* name, const std::function<bool()>& done) {
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(w.find<QWidget>(name));
    ASSERT_TRUE(button && button->actionInterface()) << name;
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    for (int i = 0; i < 200 && !done(); ++i) {
        QTest::qWait(25);
    }
    ASSERT_TRUE(done()) << name << " pressed, nothing came of it";
}

// The accessible item of a fixed list box.
QAccessibleInterface* listItem(Window& w, const char* box, const QString& item) {
    QAccessibleInterface* list =
        QAccessible::queryAccessibleInterface(w.find<QComboBox>(box))->child(0);
    for (int i = 0; list != nullptr && i < list->childCount(); ++i) {
        if (list->child(i)->text(QAccessible::Name) == item) {
            return list->child(i);
        }
    }
    ADD_FAILURE() << "no item " << item.toStdString() << " in " << box;
    return nullptr;
}

QString accessibleText(Window& w, const char* name, QAccessible::Text kind) {
    return QAccessible::queryAccessibleInterface(w.find<QWidget>(name))->text(kind);
}

// Where the page's fields stand in the window, once the layout has settled.
std::map<std::string, QRect> fieldPlaces(Window& w) {
    QTest::qWait(20);
    std::map<std::string, QRect> places;
    for (const char* name : {"ImageComboBoxSql", "ComboBoxEncryption", "ComboBoxServer", "EditPort",
                             "EditUser", "EditPassword", "ComboBoxDB", "HTMLForm2"}) {
        QWidget* field = w.find<QWidget>(name);
        places[name] = QRect(field->mapTo(&w.window, QPoint(0, 0)), field->size());
    }
    return places;
}

void screenshot(QWidget& widget, const QString& name) {
    const QByteArray folder = qgetenv("DBWIZARD_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(widget.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png"));
    }
}

void screenshot(Window& w, const QString& name) {
    screenshot(w.window, name);
}

std::string tlsCatalogue(const char* certificate = "other-name") {
    return QJsonDocument(
               QJsonObject{{"logins", QJsonArray{QJsonObject{{"name", "wizard"},
                                                             {"password", "pw"},
                                                             {"default_database", "master"}}}},
                           {"databases", QJsonArray{QJsonObject{{"name", "master"}},
                                                    QJsonObject{{"name", "shop"}}}},
                           {"encryption", "on"},
                           {"certificate", certificate}})
        .toJson()
        .toStdString();
}

} // namespace

// Each encryption choice shows the certificate's rows (file, Browse…, host name) only where
// the certificate is checked, and no field of the page moves when they come and go, nor when
// the provider is one without the encryption choice.
TEST(CredentialsWindow, EncryptionRowsComeAndGoWithoutMovingThePage) {
    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", kSqlServer);
    const auto still = fieldPlaces(w);
    struct Case {
        const char* choice;
        bool certificateChecked;
        const char* picture;
    };
    for (const Case& c : {Case{"Mandatory, certificate checked", true, "encryption-mandatory"},
                          Case{"Mandatory, certificate trusted", false, "encryption-trusted"},
                          Case{"As the server offers (certificate not checked)", false,
                               "encryption-server-choice"}}) {
        SCOPED_TRACE(c.choice);
        w.chooseAccessibly("ComboBoxEncryption", c.choice);
        EXPECT_EQ(w.text("ComboBoxEncryption"), c.choice);
        for (const char* row :
             {"EditServerCertificate", "ButtonBrowseCertificate", "EditHostNameInCertificate"}) {
            EXPECT_EQ(hidden(w, row), !c.certificateChecked) << row;
        }
        EXPECT_EQ(fieldPlaces(w), still);
        screenshot(w, c.picture);
    }
    w.choose("ImageComboBoxSql", "MySQL");
    EXPECT_TRUE(hidden(w, "ComboBoxEncryption"));
    auto places = fieldPlaces(w);
    places.erase("ComboBoxEncryption");
    auto withoutEncryption = still;
    withoutEncryption.erase("ComboBoxEncryption");
    EXPECT_EQ(places, withoutEncryption);
    screenshot(w, "encryption-mysql");
}

// A certificate issued for another name: the review's advice names the window's fields (not
// the command line's options), and the name typed in "Host name in certificate" makes the
// checked connection succeed, encrypted throughout (FreeTDS, with the certificate the program
// checked pinned).
TEST(CredentialsWindow, HostNameInCertificateIsTheNameTheCertificateMustHold) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const std::filesystem::path certificates = test::TdsServer::certificatesDir();
    ASSERT_FALSE(certificates.empty()) << "DBWIZARD_TEST_CERTS is not set";
    test::TdsServer server(tlsCatalogue());
    ASSERT_TRUE(server.started()) << server.failure();

    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", kSqlServer);
    w.chooseAccessibly("ComboBoxEncryption", "Mandatory, certificate checked");
    EXPECT_EQ(accessibleText(w, "EditHostNameInCertificate", QAccessible::Name),
              "Host name in certificate");
    w.setAccessibly("EditServerCertificate",
                    QString::fromStdString((certificates / "ca.pem").string()));
    w.setAccessibly("ComboBoxServer", "localhost:" + QString::number(server.port()));
    w.setAccessibly("EditUser", "wizard");
    w.setAccessibly("EditPassword", "pw");
    w.setAccessibly("ComboBoxDB", "shop");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    const QString review = w.text("HTMLReview");
    EXPECT_TRUE(review.contains("Host name in certificate")) << review.toStdString();
    EXPECT_FALSE(review.contains("--")) << review.toStdString();
    EXPECT_TRUE(server.events("login").empty()) << "the password went to an unchecked server";
    screenshot(w, "review-certificate-for-another-name");

    w.click("ButtonBack");
    w.setAccessibly("EditHostNameInCertificate", "sql.other.test");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_TRUE(w.text("HTMLReview").contains(">Successful<"))
        << w.text("HTMLReview").toStdString();
    const auto logins = server.events("login");
    ASSERT_FALSE(logins.empty());
    for (const auto& login : logins) {
        EXPECT_TRUE(login["encrypted"].toBool());
    }
}

// A certificate that fails the check: the review's advice names what to change in the window's
// own words (its fields and choices), never a command-line option.
TEST(CredentialsWindow, CertificateAdviceNamesTheWindowsFields) {
    DBWIZARD_REQUIRE_TDS_SERVER();
    const std::filesystem::path certificates = test::TdsServer::certificatesDir();
    ASSERT_FALSE(certificates.empty()) << "DBWIZARD_TEST_CERTS is not set";
    struct Case {
        const char* certificate; // the stand-in's
        bool caFile;             // the test CA given as the certificate file
        std::vector<QString> advice;
    };
    const std::vector<Case> cases{
        {"fallback",
         true,
         {"self-signed", "choose its file as the \"Certificate file\"",
          "Encryption \"Mandatory, certificate trusted\""}},
        {"localhost",
         false,
         {"not issued by the authorities this machine trusts",
          "choose it as the \"Certificate file\"",
          "Encryption \"Mandatory, certificate trusted\""}},
        {"other-name", true, {"is for sql.other.test", "in \"Host name in certificate\""}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        test::TdsServer server(tlsCatalogue(c.certificate));
        ASSERT_TRUE(server.started()) << server.failure();
        test::TempDir folder;
        Window w(folder.path());
        w.toCredentials(0);
        w.choose("ImageComboBoxSql", kSqlServer);
        w.chooseAccessibly("ComboBoxEncryption", "Mandatory, certificate checked");
        if (c.caFile) {
            w.setAccessibly("EditServerCertificate",
                            QString::fromStdString((certificates / "ca.pem").string()));
        }
        w.setAccessibly("ComboBoxServer", "localhost:" + QString::number(server.port()));
        w.setAccessibly("EditUser", "wizard");
        w.setAccessibly("EditPassword", "pw");
        w.setAccessibly("ComboBoxDB", "shop");
        w.click("ButtonNext");
        ASSERT_EQ(w.activePage(), u"WCP6INIFile");
        const QString review = w.text("HTMLReview");
        for (const QString& words : c.advice) {
            EXPECT_TRUE(review.contains(words.toHtmlEscaped())) << words.toStdString() << "\n"
                                                                << review.toStdString();
        }
        EXPECT_FALSE(review.contains("--")) << review.toStdString();
    }
}

// Browse… opens the file dialog for certificate files, from the program's folder and then
// from the folder of the file given; the chosen file lands in the field, and a cancelled
// dialog leaves the field as it was.
TEST(CredentialsWindow, BrowseChoosesTheCertificateFile) {
    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", kSqlServer);
    w.chooseAccessibly("ComboBoxEncryption", "Mandatory, certificate checked");
    ASSERT_FALSE(hidden(w, "ButtonBrowseCertificate"));
    const QString chosen = toQString((folder.path() / "certs" / "server.crt").u16string());
    w.dialogs.fileToOpen = fromQString(chosen);
    pressAccessibly(w, "ButtonBrowseCertificate",
                    [&] { return w.text("EditServerCertificate") == chosen; });
    EXPECT_EQ(w.dialogs.lastOpenFilter, u"Certificates (PEM, CRT, CER) (*.pem *.crt *.cer)");
    EXPECT_EQ(w.dialogs.lastOpenFolder, (folder.path() / "").u16string());
    EXPECT_EQ(w.form.encryptionChoice().serverCertificate, fromQString(chosen));

    w.dialogs.fileToOpen.reset();
    const Text opened = w.dialogs.lastOpenFolder;
    pressAccessibly(w, "ButtonBrowseCertificate",
                    [&] { return w.dialogs.lastOpenFolder != opened; });
    EXPECT_EQ(w.dialogs.lastOpenFolder, (folder.path() / "certs" / "").u16string());
    EXPECT_EQ(w.text("EditServerCertificate"), chosen);
}

// "Strict (TDS 8.0)" is shown but cannot be chosen where the SQL Server driver this machine
// uses cannot give it (FreeTDS 1.3, Debian's), with the driver's reason as its tooltip and in
// the help panel; with Microsoft's Driver 18 registered it is offered as the other choices.
// The driver manager reads where its driver list is (ODBCSYSINI) once a process, so each case
// runs in a process of its own: this test again, with the case in its environment.
TEST(CredentialsWindow, StrictIsOfferedOnlyWhereTheDriverCanGiveIt) {
    const char* const strictChoice = "Strict (TDS 8.0), certificate checked";
    const QString driver = qEnvironmentVariable("DBWIZARD_TEST_SQL_SERVER_DRIVER");
    if (driver.isEmpty()) {
        for (const char* name : {"FreeTDS", "ODBC Driver 18 for SQL Server"}) {
            SCOPED_TRACE(name);
            test::TempDir drivers;
            std::ofstream(drivers.path() / "odbcinst.ini")
                << "[" << name << "]\nDriver=libtdsodbc.so\n";
            QProcess run;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("ODBCSYSINI", QString::fromStdString(drivers.path().string()));
            environment.insert("DBWIZARD_TEST_SQL_SERVER_DRIVER", name);
            run.setProcessEnvironment(environment);
            run.setProcessChannelMode(QProcess::MergedChannels);
            run.start(
                QCoreApplication::applicationFilePath(),
                {"--gtest_filter=CredentialsWindow.StrictIsOfferedOnlyWhereTheDriverCanGiveIt"});
            ASSERT_TRUE(run.waitForFinished(60000));
            const QString output = QString::fromUtf8(run.readAll());
            EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
            EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
        }
        return;
    }
    const bool offered = driver != "FreeTDS";
    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", kSqlServer);
    QAccessibleInterface* strict = listItem(w, "ComboBoxEncryption", strictChoice);
    ASSERT_NE(strict, nullptr);
    // Qt's item states have no "disabled": an item that cannot be chosen is not selectable.
    EXPECT_EQ(strict->state().selectable, offered);
    const QString reason = strict->text(QAccessible::Description);
    const QString help = w.text("HTMLForm2");
    if (offered) {
        EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
        EXPECT_FALSE(help.contains("Strict")) << help.toStdString();
        w.chooseAccessibly("ComboBoxEncryption", strictChoice);
        EXPECT_EQ(w.text("ComboBoxEncryption"), strictChoice);
        EXPECT_FALSE(hidden(w, "EditHostNameInCertificate"));
        screenshot(w, "encryption-strict-offered");
        return;
    }
    EXPECT_TRUE(reason.contains("FreeTDS")) << reason.toStdString();
    EXPECT_TRUE(help.contains("Strict (TDS 8.0)")) << help.toStdString();
    EXPECT_TRUE(help.contains("FreeTDS")) << help.toStdString();
    screenshot(w, "encryption-strict-not-offered");
    if (!qEnvironmentVariableIsEmpty("DBWIZARD_SCREENSHOT_DIR")) {
        auto* box = w.find<QComboBox>("ComboBoxEncryption");
        box->showPopup();
        QTest::qWait(50);
        screenshot(*box->view()->window(), "encryption-strict-not-offered-list");
        box->hidePopup();
    }
    // Neither assistive technology nor the keyboard chooses it.
    w.chooseAccessibly("ComboBoxEncryption", strictChoice);
    auto* box = w.find<QComboBox>("ComboBoxEncryption");
    box->setFocus();
    QTest::keyClick(box, Qt::Key_End);
    EXPECT_EQ(w.text("ComboBoxEncryption"), "Mandatory, certificate trusted");
    EXPECT_EQ(w.form.ComboBoxEncryption.ItemIndex(), 2);
    // Should anything hand the choice over all the same, it is refused with the reason.
    w.window.handle([&] { w.form.ComboBoxEncryptionChange(wizard::kStrictEncryptionChoice); });
    EXPECT_EQ(w.form.ComboBoxEncryption.ItemIndex(), 2);
    ASSERT_EQ(w.dialogs.errors.size(), 1U);
    EXPECT_EQ(toQString(w.dialogs.errors[0]), reason);
}

// The port field's placeholder is the chosen provider's default port (none for a provider
// without one, nor for a named instance, whose port the Browser tells); it follows the
// provider box, while a port the operator typed stays, and an empty field stays empty.
TEST(CredentialsWindow, PortFieldShowsTheProviderDefault) {
    test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    const auto placeholder = [&] { return w.find<QLineEdit>("EditPort")->placeholderText(); };
    struct Case {
        const char* provider;
        const char* server;
        const char* defaultPort; // "": none shown
    };
    for (const Case& c :
         {Case{kSqlServer, "db1", "1433"}, Case{"MySQL", "db1", "3306"},
          Case{"PostgreSQL", "db1", "5432"}, Case{"Firebird/InterBase", "db1", "3050"},
          Case{"SQLite", "db1", ""}, Case{"ODBC", "dsn", ""}, Case{kSqlServer, "db1\\ERP", ""},
          Case{"MySQL", "db1\\ERP", "3306"}}) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.server);
        w.setAccessibly("ComboBoxServer", c.server);
        w.choose("ImageComboBoxSql", c.provider);
        EXPECT_EQ(placeholder(), c.defaultPort);
        EXPECT_EQ(w.text("EditPort"), "");
        if (*c.defaultPort != '\0') {
            EXPECT_TRUE(
                accessibleText(w, "EditPort", QAccessible::Description).contains(c.defaultPort));
        }
    }
    w.setAccessibly("ComboBoxServer", "db1");
    w.setAccessibly("EditPort", "14330");
    w.choose("ImageComboBoxSql", kSqlServer);
    EXPECT_EQ(w.text("EditPort"), "14330");
    EXPECT_EQ(placeholder(), "1433");
}

// The connect time-out field starts at the data access's own time-out (the program's is 15 s)
// and takes what --connect-timeout takes: other texts are refused by name when the page is left
// and when a connection is asked for; a good one is the time-out of the window's connections
// (a silent server is given up well before the data access's own 30 s) and of the diagnosis.
TEST(CredentialsWindow, ConnectTimeoutFieldIsCheckedAndUsed) {
    test::TempDir folder;
    {
        Window program(folder.path(), {}, std::make_unique<sqldata::QtDataAccess>());
        program.toCredentials(0);
        EXPECT_EQ(program.text("EditConnectTimeout"), "15");
    }
    Window w(folder.path(), {}, std::make_unique<sqldata::QtDataAccess>(30));
    w.toCredentials(0);
    EXPECT_EQ(w.text("EditConnectTimeout"), "30");
    w.choose("ImageComboBoxSql", "MySQL");
    w.setAccessibly("ComboBoxServer", "127.0.0.1");
    w.setAccessibly("EditUser", "wizard");
    for (const char* bad : {"0", "3601", "1.5", "-3", "ten", ""}) {
        SCOPED_TRACE(bad);
        w.dialogs.errors.clear();
        w.setAccessibly("EditConnectTimeout", bad);
        const Text refusal = u"The Connect time-out field takes whole seconds from 1 to 3600, "
                             u"not \"" +
                             fromQString(bad) + u"\".";
        w.click("ButtonNext");
        EXPECT_EQ(w.activePage(), u"WCP5Connect");
        w.click("ButtonSQLDBSearch");
        EXPECT_EQ(w.dialogs.errors, (std::vector<Text>{refusal, refusal}));
    }

    // A server that never answers.
    test::DroppedListener silent;
    ASSERT_NE(silent.port(), 0);
    w.setAccessibly("EditConnectTimeout", " 1 ");
    w.setAccessibly("EditPort", QString::number(silent.port()));
    w.dialogs.errors.clear();
    QElapsedTimer took;
    took.start();
    w.click("ButtonTestConnection");
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_TRUE(w.text("PanelTestOutcome").contains(">Failed<"))
        << w.text("PanelTestOutcome").toStdString();
    took.restart();
    w.click("ButtonSQLDBSearch");
    EXPECT_LT(took.elapsed(), 15000);
    ASSERT_EQ(w.dialogs.errors.size(), 1U);
    EXPECT_TRUE(toQString(w.dialogs.errors[0]).startsWith("Error getting a list of databases"));
    w.setAccessibly("ComboBoxDB", "shop");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    pressAccessibly(w, "ButtonDiagnose", [&] { return !hidden(w, "DiagnosisLadder"); });
    EXPECT_TRUE(w.text("DiagnosisLadder").contains("nothing answers within 1 s"))
        << w.text("DiagnosisLadder").toStdString();
}

// The automatic path's database walk runs before the credentials page, with the window's
// time-out (here the window's data access's 1 s): its workers give up a server that never
// answers then, not after their own data access's 60 s.
TEST(CredentialsWindow, TheWalkGivesUpWithTheWindowsTimeOut) {
    DBWIZARD_REQUIRE_KERBEROS();
    test::DroppedListener silent;
    ASSERT_NE(silent.port(), 0);
    test::ScopedEnvironment noBrowser{discovery::kBrowseTargetsVariable, "none"};
    test::FakeSqlcmd listing(0, "\r\nServers:\r\n    localhost:" + std::to_string(silent.port()) +
                                    "\r\n");
    test::TempDir folder;
    Window w(folder.path(), {}, std::make_unique<sqldata::QtDataAccess>(1), Window::qtWorkers(60));
    QElapsedTimer took;
    took.start();
    w.toDatabaseList("Pantheon");
    // The failure's line in the log comes once the walk has given the server up.
    const QString entry = "localhost:" + QString::number(silent.port());
    while (!w.text("MemoLogDB").contains(entry) && took.elapsed() < 70000) {
        QTest::qWait(50);
    }
    EXPECT_LT(took.elapsed(), 30000) << w.text("MemoLogDB").toStdString();
    EXPECT_TRUE(w.text("MemoLogDB").contains(entry)) << w.text("MemoLogDB").toStdString();
}
