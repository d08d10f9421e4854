// The button "Auto create user" in the real window, offscreen, with the real data access: a
// provider other than SQL Server is refused, and a Windows-account connect that fails (FreeTDS
// against a loopback port where nothing listens) is reported in the wizard's own words.
#include "QtText.h"
#include "TestSupport.h"
#include "WindowHarness.h"
#include "text/TextRules.h"

#include <QTcpServer>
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
    EXPECT_EQ(w.dialogs.errors,
              std::vector<Text>{u"Database connection using windows credentials was not "
                                u"successful. User cannot be created automatically."});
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
