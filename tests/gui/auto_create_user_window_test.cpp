// The button "Auto create user" in the real window, offscreen, with the real data access: a
// provider other than SQL Server is refused, and a Windows-account connect that fails (FreeTDS
// against a loopback port where nothing listens) is reported in the wizard's own words.
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "QtText.h"
#include "TestSupport.h"
#include "WizardWindow.h"
#include "text/TextRules.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

class RecordingDialogs : public gui::QtDialogs {
public:
    std::vector<Text> errors;
    int questions = 0;
    void showError(TextView message) override { errors.emplace_back(message); }
    void showInformation(TextView) override {}
    bool confirm(TextView) override {
        ++questions;
        return false;
    }
};

class Window {
public:
    explicit Window(const std::filesystem::path& folder)
        : form(library, dialogs, folder.u16string()), window(form) {
        dialogs.setWindow(&window);
        window.handle([&] { form.FormCreate({(folder / "dbwizard").u16string()}); });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    template <typename T> T* find(const char* name) {
        T* w = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* name) {
        auto* b = find<QAbstractButton>(name);
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name << " cannot be clicked";
        const QPoint at =
            qobject_cast<QRadioButton*>(b) ? QPoint(6, b->height() / 2) : b->rect().center();
        QTest::mouseClick(b, Qt::LeftButton, {}, at);
    }
    void type(const char* name, const QString& text) {
        QWidget* w = find<QWidget>(name);
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            w = box->lineEdit();
        }
        auto* e = qobject_cast<QLineEdit*>(w);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    void choose(const char* name, const QString& item) {
        auto* box = find<QComboBox>(name);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i <= box->count() && box->currentText() != item; ++i) {
            QTest::keyClick(box, Qt::Key_Down);
        }
        ASSERT_EQ(box->currentText(), item);
    }
    QString edit(const char* name) { return find<QLineEdit>(name)->text(); }

    // The manual ERP path to the credentials page, where the button is enabled.
    void toCredentials() {
        click("RadioGroupAutoManual_1");
        click("ButtonNext");
        click("RadioGroupSystemType_0");
        click("ButtonNext");
        ASSERT_EQ(form.WizardControl.activePage().name, u"WCP5Connect");
    }

    sqldata::QtDataAccess library{5};
    RecordingDialogs dialogs;
    wizard::DBConnectForm form;
    gui::WizardWindow window;
};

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
    w.toCredentials();
    w.choose("ImageComboBoxSql", "MySQL");
    w.type("ComboBoxServer", "127.0.0.1");
    w.click("ButtonAutoCreateUser");
    EXPECT_EQ(w.dialogs.errors,
              std::vector<Text>{u"Auto creating user is supported only with Microsoft SQL Server"});
    EXPECT_EQ(w.dialogs.questions, 0);
    EXPECT_EQ(w.edit("EditUser"), "");
    EXPECT_EQ(w.edit("EditPassword"), "");
    EXPECT_FALSE(w.form.UniConnection->Connected());
    EXPECT_TRUE(w.form.UniConnection->properties.ProviderName.empty()) << "no connect was made";
}

TEST(AutoCreateUserWindow, NoReachableSqlServerGivesTheWindowsCredentialsError) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.toCredentials();
    const QString port = QString::number(closedLoopbackPort());
    w.choose("ImageComboBoxSql", "Microsoft SQL Server");
    w.type("ComboBoxServer", "127.0.0.1");
    w.type("EditPort", port);
    w.click("ButtonAutoCreateUser");
    EXPECT_EQ(w.dialogs.errors,
              std::vector<Text>{u"Database connection using windows credentials was not "
                                u"successful. User cannot be created automatically."});
    EXPECT_EQ(w.dialogs.questions, 0);
    EXPECT_EQ(w.edit("EditUser"), "") << "the fields are filled only after the connect";
    EXPECT_EQ(w.edit("EditPassword"), "");
    EXPECT_EQ(w.edit("EditPort"), port);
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
