// The real window, offscreen, driven by objectName through the manual path against the real
// test servers: a web-store connection on MariaDB, an ERP connection on PostgreSQL, a second
// run pre-filled from the file written by the first, and a failed connection.
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "QtText.h"
#include "ServerEnvironment.h"
#include "TestSupport.h"
#include "WizardWindow.h"
#include "cipher/ValueCipher.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

// Message boxes answered by preset answers; focus and repaint go to the real window.
class RecordingDialogs : public gui::QtDialogs {
public:
    std::vector<Text> errors;
    void showError(TextView message) override { errors.emplace_back(message); }
    void showInformation(TextView) override {}
    bool confirm(TextView) override { return false; }
    std::optional<Text> openFile(TextView, TextView, TextView) override { return std::nullopt; }
};

class Window {
public:
    explicit Window(const std::filesystem::path& folder, std::vector<Text> args = {})
        : form(library, dialogs, folder.u16string()), window(form) {
        dialogs.setWindow(&window);
        args.insert(args.begin(), (folder / "dbwizard").u16string());
        window.handle([&] { form.FormCreate(args); });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    template <typename T> T* find(const char* name) {
        T* w = window.findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr) {
            ADD_FAILURE() << "no widget " << name;
        }
        return w;
    }
    void click(const char* name) {
        auto* b = find<QAbstractButton>(name);
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name << " cannot be clicked";
        // A radio button takes clicks on its mark and caption, at its left.
        const QPoint at =
            qobject_cast<QRadioButton*>(b) ? QPoint(6, b->height() / 2) : b->rect().center();
        QTest::mouseClick(b, Qt::LeftButton, {}, at);
    }
    void type(const char* name, const QString& text) {
        QWidget* w = window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            w = box->lineEdit();
        }
        auto* e = qobject_cast<QLineEdit*>(w);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    // Picks an item of a fixed list box with the keyboard, as an operator would.
    void choose(const char* name, const QString& item) {
        auto* box = find<QComboBox>(name);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i <= box->count() && box->currentText() != item; ++i) {
            QTest::keyClick(box, Qt::Key_Down);
        }
        ASSERT_EQ(box->currentText(), item);
    }
    QString text(const char* name) {
        QWidget* w = window.findChild<QWidget*>(QString::fromLatin1(name));
        if (auto* l = qobject_cast<QLabel*>(w)) {
            return l->text();
        }
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            return e->text();
        }
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            return c->currentText();
        }
        if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
            return m->toPlainText();
        }
        ADD_FAILURE() << "no text widget " << name;
        return {};
    }
    Text activePage() const { return form.WizardControl.activePage().name; }

    sqldata::QtDataAccess library{5};
    RecordingDialogs dialogs;
    wizard::DBConnectForm form;
    gui::WizardWindow window;
};

QString fact(const char* name) {
    return toQString(dbw::test::serverFact(name));
}

const Text kKey = u"Rb7tWmq2KzdVn4e";

// The section the wizard writes for the test user on 127.0.0.1, as stored.
Text expectedSection(TextView section, TextView provider, TextView nameKey, TextView system,
                     const QString& port, const QString& password, TextView db) {
    return u"[" + Text(section) + u"]\r\nSQLProvider=" + Text(provider) + u"\r\n" + Text(nameKey) +
           u"=" + Text(system) + u"\r\nSQLServer=127.0.0.1\r\nSQLServerPort=" + fromQString(port) +
           u"\r\nSQLUser=" + fEncryptValue(u"wizard", kKey) + u"\r\nSQLPassw=" +
           fEncryptValue(fromQString(password), kKey) + u"\r\nSQLDB=" + Text(db) + u"\r\n\r\n";
}

// The manual path up to the review page.
void fillManualPath(Window& w, int systemType, const QString& system, const QString& provider,
                    const QString& server, const QString& user, const QString& password,
                    const QString& db) {
    w.click("RadioGroupAutoManual_1");
    w.click("ButtonNext");
    w.click(systemType == 0 ? "RadioGroupSystemType_0" : "RadioGroupSystemType_1");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP5Connect");
    w.choose("ImageComboBoxSystem", system);
    w.choose("ImageComboBoxSql", provider);
    w.type("ComboBoxServer", server);
    w.type("EditUser", user);
    w.type("EditPassword", password);
    w.type("ComboBoxDB", db);
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
}

} // namespace

TEST(WizardWindow, WebStoreConnectionOnMariaDbWritesTheSettingsFile) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    const QString port = fact("DBWIZARD_MYSQL_PORT");
    const QString password = fact("DBWIZARD_TEST_PASSWORD");
    fillManualPath(w, 1, "Magento", "MySQL", "127.0.0.1:" + port, "wizard", password, "magento");
    // The host:port text was split into the server box and the port field.
    EXPECT_EQ(w.text("ComboBoxServer"), "127.0.0.1");
    EXPECT_EQ(w.text("EditPort"), port);
    EXPECT_TRUE(w.text("HTMLReview").contains("<FONT color=\"#00FF80\" >Successful</FONT>"));
    EXPECT_TRUE(w.text("HTMLReview").contains("Password = ***"));
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP7Status");
    EXPECT_TRUE(w.find<QAbstractButton>("ButtonFinish")->isVisible());

    const Text expected =
        expectedSection(u"WSConnection", u"MySQL", u"WS", u"Magento", port, password, u"magento");
    EXPECT_EQ(dbw::test::readBytes(folder / "settings.ini"),
              "\xEF\xBB\xBF" + utf8FromText(expected));
    EXPECT_EQ(w.text("MemoIniFile"), toQString(expected).replace("\r\n", "\n"));
    EXPECT_TRUE(w.text("HTMLStatus").contains(toQString(w.form.settingsFilePath())));
    EXPECT_TRUE(w.dialogs.errors.empty());
    w.click("ButtonFinish");
    EXPECT_TRUE(w.form.closed());
}

TEST(WizardWindow, ErpConnectionOnPostgreSqlThenASecondRunIsPrefilled) {
    dbw::test::TempDir folder;
    const QString port = fact("DBWIZARD_PG_PORT");
    const QString password = fact("DBWIZARD_TEST_PASSWORD");
    {
        Window w(folder.path());
        fillManualPath(w, 0, "Other", "PostgreSQL", "127.0.0.1", "wizard", password, "erp_demo");
        w.type("EditPort", port); // too late for this review: go back and forth
        w.click("ButtonBack");
        w.type("EditPort", port);
        w.click("ButtonNext");
        ASSERT_EQ(w.activePage(), u"WCP6INIFile");
        ASSERT_TRUE(w.find<QAbstractButton>("ButtonNext")->isEnabled())
            << w.text("HTMLReview").toStdString();
        w.click("ButtonNext");
        ASSERT_EQ(w.activePage(), u"WCP7Status");
        w.click("ButtonNext");
        ASSERT_EQ(w.activePage(), u"WCP8End");
        w.click("ButtonFinish"); // "No": the program closes
        EXPECT_TRUE(w.form.closed());
    }
    const Text expected = expectedSection(u"ERPConnection", u"PostgreSQL", u"ERP", u"Other", port,
                                          password, u"erp_demo");
    EXPECT_EQ(dbw::test::readBytes(folder / "settings.ini"),
              "\xEF\xBB\xBF" + utf8FromText(expected));

    // A second run with /ERP: manual connection, straight to the filled credentials page.
    Window again(folder.path(), {u"/ERP"});
    EXPECT_EQ(again.activePage(), u"WCP5Connect");
    EXPECT_EQ(again.text("ImageComboBoxSystem"), "Other");
    EXPECT_EQ(again.text("ImageComboBoxSql"), "PostgreSQL");
    EXPECT_EQ(again.text("ComboBoxServer"), "127.0.0.1");
    EXPECT_EQ(again.text("EditPort"), port);
    EXPECT_EQ(again.text("EditUser"), "wizard");
    EXPECT_EQ(again.text("EditPassword"), password);
    EXPECT_EQ(again.find<QLineEdit>("EditPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(again.text("ComboBoxDB"), "erp_demo");
    again.click("ButtonNext");
    EXPECT_TRUE(again.text("HTMLReview").contains("Successful"));
}

TEST(WizardWindow, AFailedConnectionShowsFailedInRedAndDisablesNext) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    const QString password = QStringLiteral("Wrong-") + fact("DBWIZARD_TEST_PASSWORD");
    fillManualPath(w, 1, "PrestaShop", "MySQL", "127.0.0.1:" + fact("DBWIZARD_MYSQL_PORT"),
                   "wizard", password, "prestashop");
    const QString review = w.text("HTMLReview");
    EXPECT_TRUE(review.contains("<FONT color=\"#FF0000\" >Failed</FONT>")) << review.toStdString();
    EXPECT_TRUE(review.contains("Error connecting to sql server: Access denied for user"))
        << review.toStdString();
    EXPECT_TRUE(review.contains("Connection to database not established.")) << review.toStdString();
    EXPECT_FALSE(review.contains(password));
    EXPECT_FALSE(w.find<QAbstractButton>("ButtonNext")->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini"));
    w.click("ButtonBack");
    EXPECT_TRUE(w.find<QAbstractButton>("ButtonNext")->isEnabled());
}

TEST(WizardWindow, DatabaseSearchOpensTheListOfTheServersDatabases) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.click("RadioGroupAutoManual_1");
    w.click("ButtonNext");
    w.click("RadioGroupSystemType_1");
    w.click("ButtonNext");
    w.choose("ImageComboBoxSql", "MySQL");
    w.type("ComboBoxServer", "127.0.0.1:" + fact("DBWIZARD_MYSQL_PORT"));
    w.type("EditUser", "wizard");
    w.type("EditPassword", fact("DBWIZARD_TEST_PASSWORD"));
    w.click("ButtonSQLDBSearch");
    auto* box = w.find<QComboBox>("ComboBoxDB");
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    EXPECT_TRUE(items.contains("magento")) << items.join(',').toStdString();
    EXPECT_TRUE(items.contains("prestashop"));
    EXPECT_EQ(w.window.focusWidget(), box);
    EXPECT_TRUE(box->view()->isVisible()) << "the list is open";
    box->hidePopup();
    EXPECT_TRUE(w.dialogs.errors.empty());
}
