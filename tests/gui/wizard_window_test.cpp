// The real window, offscreen, driven by objectName through the manual path against the real
// test servers: a web-store connection on MariaDB, an ERP connection on PostgreSQL, a second
// run pre-filled from the file written by the first, and a failed connection. Then the window
// as operators meet it: focus moves, repeated choices, text set through the accessibility
// interface, long values, input queued after close, folders differing in case, accessible
// names, what the status page writes, the database grid's columns and tooltips, the folder tree
// and field, and the message boxes copying their text.
#include "QtText.h"
#include "ServerEnvironment.h"
#include "TestSupport.h"
#include "WindowHarness.h"
#include "cipher/ValueCipher.h"
#include "settings/IniFile.h"
#include "settings/IniKey.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

using namespace dbw;

namespace {

using Window = test::WindowHarness;

QString fact(const char* name) {
    return toQString(dbw::test::serverFact(name));
}

// The section the wizard writes for the test user on 127.0.0.1, as stored.
Text expectedSection(TextView section, TextView provider, TextView nameKey, TextView system,
                     const QString& port, const QString& password, TextView db) {
    return u"[" + Text(section) + u"]\r\nSQLProvider=" + Text(provider) + u"\r\n" + Text(nameKey) +
           u"=" + Text(system) + u"\r\nSQLServer=127.0.0.1\r\nSQLServerPort=" + fromQString(port) +
           u"\r\nSQLUser=" + fEncryptValue(u"wizard", c_ini_key()) + u"\r\nSQLPassw=" +
           fEncryptValue(fromQString(password), c_ini_key()) + u"\r\nSQLDB=" + Text(db) +
           u"\r\n\r\n";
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

// From the start to the system page of an automatic web-store connection.
void toSystemPage(Window& w) {
    w.click("ButtonNext");
    w.click("RadioGroupSystemType_1");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP3SystemSelect");
}

// The window's picture, where DBWIZARD_SCREENSHOT_DIR names a folder (for looking at by hand).
void screenshot(Window& w, const char* name) {
    if (const char* dir = std::getenv("DBWIZARD_SCREENSHOT_DIR")) {
        QCoreApplication::processEvents();
        w.window.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name));
    }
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

// Focus shows the model's choice and never makes one: entering the page (which focuses the
// list), Tab out and Shift+Tab back, a click below the rows. A click or an arrow key chooses.
TEST(WizardWindow, FocusNeverChoosesASystem) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    toSystemPage(w);
    auto* list = w.find<QListWidget>("ImageListBoxSystem");
    ASSERT_EQ(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), list);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(4, list->viewport()->height() - 4));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(w.form.ImageListBoxSystem.ItemIndex, -1);
    w.click("ButtonNext");
    EXPECT_EQ(w.activePage(), u"WCP3SystemSelect");
    EXPECT_EQ(w.dialogs.errors, std::vector<Text>{u"Please make a selection."});

    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->selectedItems().size(), 1);
    const QString chosen = list->selectedItems()[0]->text();
    EXPECT_EQ(toQString(w.form.ImageListBoxSystem.selectedText()), chosen);
    EXPECT_EQ(toQString(w.form.ImageComboBoxSql.selectedText()), "MySQL");
    w.click("ButtonNext");
    EXPECT_EQ(w.activePage(), u"WCP5Connect");
    EXPECT_EQ(w.text("ImageComboBoxSystem"), chosen);
}

// Choosing a system always selects its provider, also when it is the one already selected.
TEST(WizardWindow, ChoosingTheSelectedSystemAgainDerivesItsProvider) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    toSystemPage(w);
    w.clickRow("ImageListBoxSystem", "PrestaShop");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP5Connect");
    EXPECT_EQ(w.text("ImageComboBoxSql"), "MySQL");
    w.choose("ImageComboBoxSql", "ODBC");
    w.click("ButtonBack");
    ASSERT_EQ(w.activePage(), u"WCP3SystemSelect");
    w.clickRow("ImageListBoxSystem", "PrestaShop");
    EXPECT_EQ(toQString(w.form.ImageComboBoxSql.selectedText()), "MySQL");
    w.click("ButtonNext");
    EXPECT_EQ(w.text("ImageComboBoxSql"), "MySQL");
}

// Text set through the accessibility interface reaches the model before the next action, and
// no refresh puts the model's old text back over it.
TEST(WizardWindow, TextSetThroughAccessibilityReachesTheModel) {
    dbw::test::TempDir folder;
    const QString port = fact("DBWIZARD_MYSQL_PORT");
    const QString password = fact("DBWIZARD_TEST_PASSWORD");
    pWriteINIValues((folder / "settings.ini").u16string(), u"WSConnection",
                    {{u"SQLProvider", u"MySQL"},
                     {u"WS", u"Magento"},
                     {u"SQLServer", u"127.0.0.1"},
                     {u"SQLServerPort", fromQString(port)},
                     {u"SQLUser", u"wizard", true},
                     {u"SQLPassw", fromQString(password), true},
                     {u"SQLDB", u"magento"}});
    Window w(folder.path(), {u"/WS"});
    ASSERT_EQ(w.activePage(), u"WCP5Connect");
    ASSERT_EQ(w.text("EditPassword"), password);

    w.setAccessibly("EditPassword", "Wrong-" + password);
    w.click("ButtonLoadIni"); // a handler and a refresh (the dialog is cancelled)
    EXPECT_EQ(w.text("EditPassword"), "Wrong-" + password);
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_TRUE(w.text("HTMLReview").contains(">Failed<")) << w.text("HTMLReview").toStdString();

    w.click("ButtonBack");
    w.chooseAccessibly("ImageComboBoxSql", "ODBC");
    w.chooseAccessibly("ImageComboBoxSystem", "PrestaShop"); // and its provider with it
    EXPECT_EQ(w.text("ImageComboBoxSql"), "MySQL");
    w.setAccessibly("ComboBoxServer", "127.0.0.1:" + port);
    w.window.refresh(); // the server box keeps its text until it is complete
    EXPECT_EQ(w.text("ComboBoxServer"), "127.0.0.1:" + port);
    w.setAccessibly("EditUser", "wizard");
    w.setAccessibly("EditPassword", password);
    w.setAccessibly("ComboBoxDB", "prestashop");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_TRUE(w.text("HTMLReview").contains(">Successful<"))
        << w.text("HTMLReview").toStdString();
    EXPECT_EQ(w.text("ComboBoxServer"), "127.0.0.1");
    EXPECT_EQ(w.text("EditPort"), port);
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP7Status");
    EXPECT_EQ(dbw::test::readBytes(folder / "settings.ini"),
              "\xEF\xBB\xBF" +
                  utf8FromText(expectedSection(u"WSConnection", u"MySQL", u"WS", u"PrestaShop",
                                               port, password, u"prestashop")));
}

// A long value wraps inside its panel; the window keeps its size and the settings-file fields
// their width. SQLite has no data access, so no server is contacted.
TEST(WizardWindow, LongValuesWrapInsideTheWindow) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", "SQLite");
    w.type("EditUser", "user");
    w.type("ComboBoxServer", "h");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    const QSize windowSize = w.window.size();
    const int fileNameWidth = w.find<QWidget>("EditINIFile")->width();
    const int reviewWidth = w.find<QWidget>("HTMLReview")->width();

    const QString host = QStringLiteral("averyveryverylonghostname").repeated(9).left(212);
    w.click("ButtonBack");
    w.type("ComboBoxServer", host);
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    ASSERT_TRUE(w.text("HTMLReview").contains(host));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.window.size(), windowSize);
    EXPECT_EQ(w.find<QWidget>("EditINIFile")->width(), fileNameWidth);
    auto* review = w.find<QWidget>("HTMLReview");
    EXPECT_EQ(review->width(), reviewWidth);
    if (auto* scrolled = qobject_cast<QAbstractScrollArea*>(review)) {
        EXPECT_EQ(scrolled->horizontalScrollBar()->maximum(), 0) << "the value is cut off";
    }
}

// Escape and Enter queued together: Escape closes the form, and Enter then reaches nothing.
TEST(WizardWindow, NothingReachesTheFormAfterItClosed) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", "SQLite");
    w.type("EditUser", "user");
    QCoreApplication::postEvent(&w.window,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(&w.window,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.form.closed());
    EXPECT_EQ(w.activePage(), u"WCP5Connect");
    EXPECT_TRUE(w.form.c_status_info.empty()) << "the review ran after close";
    ASSERT_TRUE(test::eventually([&] { return !w.window.isVisible(); }));
}

// Folder names are compared as the file system compares them: exactly, outside Windows.
TEST(WizardWindow, FoldersThatDifferOnlyInCaseCanBothBeChosen) {
#ifdef _WIN32
    GTEST_SKIP() << "one folder on a file system that ignores case";
#endif
    dbw::test::TempDir folder;
    std::filesystem::create_directory(folder / "Case");
    std::filesystem::create_directory(folder / "case");
    Window w(folder.path());
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", "SQLite");
    w.type("EditUser", "user");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    auto* tree = w.find<QTreeView>("DirectoryListBox");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    for (const char* name : {"Case", "case", "Case"}) {
        SCOPED_TRACE(name);
        const QString path = toQString((folder / name).u16string());
        const QModelIndex index = model->index(path);
        ASSERT_TRUE(index.isValid());
        tree->scrollTo(index);
        ASSERT_TRUE(test::eventually([&] { return tree->visualRect(index).isValid(); }));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
        EXPECT_EQ(w.text("EditINIFilePath"), path);
        EXPECT_EQ(model->filePath(tree->currentIndex()), path);
    }
}

// A screen reader can name every control and tell the two search buttons apart; the captions
// designed in bold are bold.
TEST(WizardWindow, ControlsHaveAccessibleNamesAndBoldCaptions) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.window.buildAllPages();
    const auto name = [&](const char* control) {
        return QAccessible::queryAccessibleInterface(w.find<QWidget>(control))
            ->text(QAccessible::Name);
    };
    for (const char* control : {"ImageListBoxSystem", "DirectoryListBox", "MemoIniFile",
                                "ButtonSQLServerSearch", "ButtonSQLDBSearch", "HTMLReview"}) {
        EXPECT_FALSE(name(control).isEmpty()) << control;
    }
    EXPECT_EQ(name("ImageListBoxSystem"), "ERP system");
    EXPECT_NE(name("ButtonSQLServerSearch"), name("ButtonSQLDBSearch"));
    const QString serverTip = w.find<QWidget>("ButtonSQLServerSearch")->toolTip();
    const QString databaseTip = w.find<QWidget>("ButtonSQLDBSearch")->toolTip();
    EXPECT_FALSE(serverTip.isEmpty());
    EXPECT_FALSE(databaseTip.isEmpty());
    EXPECT_NE(serverTip, databaseTip);

    QStringList captions;
    for (auto* box : w.window.findChildren<QGroupBox*>()) {
        if (box->title().isEmpty()) {
            continue;
        }
        captions << box->title();
        EXPECT_TRUE(box->font().bold()) << box->title().toStdString();
        for (auto* child : box->findChildren<QWidget*>()) {
            EXPECT_FALSE(child->font().bold()) << child->objectName().toStdString();
        }
    }
    captions.sort();
    EXPECT_EQ(captions, QStringList({"Create encrypted file", "Database credentials", "System type",
                                     "Type of connection"}));
}

// The window carries the program's icon at the title bar's size and at the task switcher's,
// drawn (not an empty picture).
TEST(WizardWindow, TheWindowHasTheProgramsIcon) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    const QIcon icon = w.window.windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 32, 64}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    EXPECT_GT(drawn, 32 * 32 / 4);
}

// A save that fails says so in the page's description too, not "completed".
TEST(WizardWindow, AFailedSaveSaysTheFileWasNotWritten) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    fillManualPath(w, 1, "Magento", "MySQL", "127.0.0.1:" + fact("DBWIZARD_MYSQL_PORT"), "wizard",
                   fact("DBWIZARD_TEST_PASSWORD"), "magento");
    std::filesystem::create_directory(folder / "taken");
    w.type("EditINIFile", "taken"); // a folder stands where the file should go
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP7Status");
    EXPECT_EQ(w.dialogs.errors.size(), 1u);
    EXPECT_TRUE(w.text("HTMLStatus").contains("was not written"));
    EXPECT_FALSE(w.text("PageDescription").contains("completed"));
    EXPECT_TRUE(w.text("PageDescription").contains("not written"));

    w.click("ButtonBack");
    w.type("EditINIFile", "settings.ini");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP7Status");
    EXPECT_EQ(w.text("PageDescription"), "Description: creation of encrypted INI file completed.");
}

// "Yes" on the last page empties the fields; going back to the status page must not save the
// emptied values over the tested ones.
TEST(WizardWindow, TheStatusPageWritesOnlyTestedValues) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    fillManualPath(w, 0, "Pantheon", "MySQL", "127.0.0.1:" + fact("DBWIZARD_MYSQL_PORT"), "wizard",
                   fact("DBWIZARD_TEST_PASSWORD"), "magento");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP7Status");
    const std::string saved = dbw::test::readBytes(folder / "settings.ini");
    ASSERT_NE(saved.find("ERP=Pantheon"), std::string::npos);
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP8End");
    w.click("RadioGroupWSINICreate_1");
    ASSERT_EQ(w.text("EditUser"), "");
    w.click("ButtonBack");
    ASSERT_EQ(w.activePage(), u"WCP7Status");
    EXPECT_EQ(dbw::test::readBytes(folder / "settings.ini"), saved);
    EXPECT_TRUE(w.text("HTMLStatus").contains("Nothing was written"))
        << w.text("HTMLStatus").toStdString();
    EXPECT_TRUE(w.text("PageDescription").contains("not written"));
}

// The settings page opens its folder tree on the chosen folder, as a folder list shows its
// current folder: every folder above it expanded, it selected and in view.
TEST(WizardWindow, TheFolderTreeOpensOnTheChosenFolder) {
    dbw::test::TempDir top;
    const std::filesystem::path folder = top / "a" / "b" / "c" / "d";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 60; ++i) { // enough siblings to push it out of sight
        std::filesystem::create_directory(top / "a" / "b" / ("sibling" + std::to_string(i)));
    }
    Window w(folder);
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", "SQLite");
    w.type("EditUser", "user");
    w.type("ComboBoxServer", "h");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_EQ(w.text("EditINIFilePath"), toQString(folder.u16string()));
    auto* tree = w.find<QTreeView>("DirectoryListBox");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    const QModelIndex chosen = model->index(toQString(folder.u16string()));
    ASSERT_TRUE(chosen.isValid());
    ASSERT_TRUE(test::eventually([&] { return tree->currentIndex() == chosen; }));
    for (QModelIndex parent = chosen.parent(); parent.isValid(); parent = parent.parent()) {
        EXPECT_TRUE(tree->isExpanded(parent)) << model->filePath(parent).toStdString();
    }
    ASSERT_TRUE(test::eventually(
        [&] { return tree->viewport()->rect().contains(tree->visualRect(chosen)); }));
    EXPECT_TRUE(tree->selectionModel()->isSelected(chosen));
}

// A host:port text handed over without leaving the server box still reaches the model whole
// and is split: set through the accessibility interface with no other field edited after
// it, then Next; or chosen from the box's list.
TEST(WizardWindow, AServerTextReachesTheModelSplitWithoutLeavingTheBox) {
    dbw::test::TempDir folder;
    {
        Window w(folder.path());
        w.toCredentials(0);
        w.choose("ImageComboBoxSql", "PostgreSQL"); // a provider whose server is a host
        w.type("EditUser", "user");
        w.setAccessibly("ComboBoxServer", "db.example:5433");
        w.click("ButtonNext");
        ASSERT_EQ(w.activePage(), u"WCP6INIFile");
        EXPECT_EQ(w.form.ComboBoxServer.text(), u"db.example");
        EXPECT_EQ(w.form.EditPort.text(), u"5433");
    }
    Window w(folder.path());
    w.toCredentials(0);
    w.window.handle([&] { w.form.ComboBoxServer.Items = {u"other", u"db.example:5433"}; });
    auto* box = w.find<QComboBox>("ComboBoxServer");
    ASSERT_EQ(box->count(), 2);
    box->setFocus();
    box->showPopup();
    box->view()->setCurrentIndex(box->model()->index(1, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    EXPECT_EQ(w.form.ComboBoxServer.text(), u"db.example");
    EXPECT_EQ(w.form.EditPort.text(), u"5433");
    EXPECT_EQ(w.text("ComboBoxServer"), "db.example");
    EXPECT_EQ(w.text("EditPort"), "5433");
}

// The window goes with the focus still in the server box and a text the model has not seen:
// the focus leaves as the fields are deleted, and nothing is handed to what is already gone.
TEST(WizardWindow, TheWindowGoesWithTheFocusInTheServerBox) {
    dbw::test::TempDir folder;
    auto w = std::make_unique<Window>(folder.path());
    w->toCredentials(0);
    w->type("ComboBoxServer", "db.example:5433");
    ASSERT_TRUE(w->find<QComboBox>("ComboBoxServer")->lineEdit()->hasFocus());
    w.reset();
    SUCCEED();
}

// The error, information and question boxes, as the window shows them: their text can be
// selected, and Ctrl+C copies the whole of it (every line of a long message).
TEST(WizardWindow, MessageBoxesCopyTheirWholeTextWithCtrlC) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    gui::QtDialogs boxes;
    boxes.setWindow(&w.window);
    const Text message = u"Error connecting to sql server: [FreeTDS][SQL Server]Unable to connect\n"
                         u"\n(why: tcp: Nothing listens on port 1433 of db1.)";
    struct Case {
        const char* kind;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"error", [&] { boxes.showError(message); }},
        {"information", [&] { boxes.showInformation(message); }},
        {"question", [&] { boxes.confirm(message, wizard::DefaultButton::No); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QApplication::clipboard()->clear();
        Qt::TextInteractionFlags flags;
        QString copied;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (box == nullptr) {
                ADD_FAILURE() << "no box";
                return;
            }
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                flags = label->textInteractionFlags();
            }
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
            copied = QApplication::clipboard()->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        c.show();
        EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByMouse));
        EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByKeyboard));
        EXPECT_TRUE(copied.contains(toQString(message))) << copied.toStdString();
    }
}

// The database grid sizes its columns to what they hold, the additional information taking
// the rest of the row; a cell still cut (the window made narrow) shows its whole text as its
// tooltip.
TEST(WizardWindow, TheDatabaseGridFitsItsColumnsAndShowsCutCellsWhole) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    const Text database = u"PANTHEON_KORVEX_PROIZVODNJA_IN_TRGOVINA_2024";
    const Text info = u"Pantheon 5.0 database of Korvex d.o.o., last posting 2024-12-31, "
                      u"company register number 1234567, 14 users";
    w.window.resize(1400, 500);
    w.window.handle([&] {
        // The page as the walk leaves it, without a search.
        w.form.WizardControl.setActivePage(u"WCP4ERPListDB");
        auto& table = w.form.VirtualTableDBList;
        for (int i = 0; i < 3; ++i) {
            table.Insert();
            table.setFieldValue(u"c_company", u"Korvex d.o.o. " + Text(1, char16_t(u'A' + i)));
            table.setFieldValue(u"c_database", database + Text(1, char16_t(u'0' + i)));
            table.setFieldValue(u"c_server", u"sql-erp-01.korvex.example\\PANTHEON");
            table.setFieldValue(u"c_port", u"1433");
            table.setFieldValue(u"c_info", info);
            table.setFieldValue(u"n_order", u"1");
            table.Post();
        }
        w.form.GridDB.Visible = true;
    });
    ASSERT_EQ(w.activePage(), u"WCP4ERPListDB");
    auto* grid = w.find<QTableWidget>("GridDB");
    // What a cell needs to show its text whole: the text and the style's margin on each side.
    const auto needed = [grid](const QTableWidgetItem* item) {
        const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid);
        return grid->fontMetrics().horizontalAdvance(item->text()) + 2 * (margin + 1);
    };
    QCoreApplication::processEvents();
    ASSERT_TRUE(grid->isVisible());
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        for (int r = 0; r < grid->rowCount(); ++r) {
            EXPECT_GE(grid->columnWidth(c), needed(grid->item(r, c))) << r;
        }
    }
    QHeaderView* header = grid->horizontalHeader();
    EXPECT_EQ(header->sectionViewportPosition(4) + grid->columnWidth(4), grid->viewport()->width())
        << "the additional information takes the rest";
    screenshot(w, "grid-wide.png");

    // Narrowed: the database column by the operator, the window so that the information is cut.
    grid->setColumnWidth(1, 80);
    w.window.resize(w.window.minimumSizeHint().width(), 500);
    QCoreApplication::processEvents();
    screenshot(w, "grid-narrow.png");
    for (const int column : {1, 4}) {
        SCOPED_TRACE(column);
        QTableWidgetItem* item = grid->item(0, column);
        grid->scrollToItem(item);
        const QRect rect = grid->visualItemRect(item);
        ASSERT_LT(rect.width(), needed(item)) << "not cut";
        QHelpEvent help(QEvent::ToolTip, rect.center(),
                        grid->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(grid->viewport(), &help);
        EXPECT_EQ(QToolTip::text(), item->text());
        EXPECT_TRUE(item->text().startsWith(toQString(column == 1 ? database : info)));
        QToolTip::hideText();
    }
}

namespace {

// The settings page of a SQLite connection (no server needed) started from `folder`.
void toSettingsPage(Window& w) {
    w.toCredentials(0);
    w.choose("ImageComboBoxSql", "SQLite");
    w.type("EditUser", "user");
    w.type("ComboBoxServer", "h");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
}

bool inView(QTreeView* tree, const QModelIndex& index) {
    return tree->viewport()->rect().contains(tree->visualRect(index));
}

} // namespace

// The folder tree: the chosen folder in view on the first visit also when many folders sort
// before it; and the view stays where the operator put it when a shown folder is read again
// (expanded, or changed on disk), also on a later visit.
TEST(WizardWindow, TheFolderTreeShowsTheChosenFolderAndThenStaysStill) {
    dbw::test::TempDir top;
    const std::filesystem::path folder = top / "zz";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 80; ++i) { // siblings that sort before it
        std::filesystem::create_directories(top / ("a" + std::to_string(100 + i)) / "inner");
    }
    Window w(folder);
    toSettingsPage(w);
    auto* tree = w.find<QTreeView>("DirectoryListBox");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    // Indexes are looked up each time: the model's rows move as it sorts.
    const auto chosen = [&] { return model->index(toQString(folder.u16string())); };
    const auto first = [&] { return model->index(toQString((top / "a100").u16string())); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(chosen().parent()) == 81; }));
    QTest::qWait(300); // the model sorts what it read
    EXPECT_TRUE(inView(tree, chosen())) << "first visit";
    screenshot(w, "folder-page-first-visit.png");

    // A later visit; then the operator scrolls up and opens a folder there.
    w.click("ButtonBack");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    ASSERT_TRUE(QTest::qWaitFor([&] { return inView(tree, chosen()); }));
    QTest::qWait(300);
    QScrollBar* bar = tree->verticalScrollBar();
    while (!inView(tree, first()) && bar->value() > bar->minimum()) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    }
    ASSERT_TRUE(inView(tree, first()));
    ASSERT_FALSE(inView(tree, chosen()));
    const int shownAt = bar->value();
    tree->expand(first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(first()) == 1; }));
    QTest::qWait(300);
    EXPECT_EQ(bar->value(), shownAt) << "expanding a folder moved the view";
    EXPECT_TRUE(inView(tree, first()));

    // A shown folder changes on disk.
    std::filesystem::create_directory(top / "a100" / "new");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(first()) == 2; }));
    QTest::qWait(300);
    EXPECT_EQ(bar->value(), shownAt) << "a change on disk moved the view";
    screenshot(w, "folder-page-after-changes.png");
}

// The Folder field takes a typed or pasted folder as the list's own choice when the operator
// presses Enter (which does not press Next) or leaves it; what is no folder is refused with
// the reason, the text kept and the folder unchanged.
TEST(WizardWindow, TheFolderFieldTakesATypedOrPastedFolder) {
    dbw::test::TempDir top;
    const std::filesystem::path start = top / "start";
    const std::filesystem::path other = top / "other";
    std::filesystem::create_directories(start);
    std::filesystem::create_directories(other);
    dbw::test::writeBytes(top / "file.txt", "x");
    Window w(start);
    toSettingsPage(w);
    auto* field = w.find<QLineEdit>("EditINIFilePath");
    auto* tree = w.find<QTreeView>("DirectoryListBox");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    const QString startText = toQString(start.u16string());
    struct Case {
        const char* label;
        QString text;
        bool paste;      // pasted with Ctrl+V and left with Tab; else typed and Enter pressed
        QString refusal; // the start of the error; empty: taken
    };
    const Case cases[] = {
        {"missing, pasted", toQString((top / "missing").u16string()), true,
         "The folder \"" + toQString((top / "missing").u16string()) + "\" does not exist."},
        {"a file", toQString((top / "file.txt").u16string()), false,
         "\"" + toQString((top / "file.txt").u16string()) + "\" is a file, not a folder."},
        {"not a whole path", "relative/folder", false, "\"relative/folder\" is not a whole path"},
        {"typed", toQString(other.u16string()), false, ""},
        {"pasted, blanks around it", "  " + startText + "\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Text before = w.form.directory();
        w.dialogs.errors.clear();
        field->setFocus();
        field->selectAll();
        if (c.paste) {
            QApplication::clipboard()->setText(c.text);
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Tab);
        } else {
            QTest::keyClick(field, Qt::Key_Delete);
            QTest::keyClicks(field, c.text);
            QTest::keyClick(field, Qt::Key_Return);
        }
        EXPECT_EQ(w.activePage(), u"WCP6INIFile");
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(w.dialogs.errors.empty());
            const QString taken = c.text.trimmed();
            EXPECT_EQ(toQString(w.form.directory()), taken);
            EXPECT_EQ(field->text(), taken);
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return tree->currentIndex() == model->index(taken); }));
        } else {
            ASSERT_EQ(w.dialogs.errors.size(), 1u);
            EXPECT_TRUE(toQString(w.dialogs.errors[0]).startsWith(c.refusal))
                << utf8FromText(w.dialogs.errors[0]);
            EXPECT_EQ(w.form.directory(), before);
            EXPECT_TRUE(field->text().contains(c.text.trimmed())) << "the text is kept";
        }
    }
}

// "New folder…" makes a folder in the chosen one and chooses it; a name that is a path is
// refused.
TEST(WizardWindow, NewFolderMakesAndChoosesAFolder) {
    dbw::test::TempDir top;
    Window w(top.path());
    toSettingsPage(w);
    struct Case {
        const char* name;
        bool made;
    };
    for (const Case& c : {Case{"a/b", false}, Case{"Korvex settings", true}}) {
        SCOPED_TRACE(c.name);
        w.dialogs.errors.clear();
        QString label;
        QTimer::singleShot(0, [&] {
            auto* ask = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (ask == nullptr) {
                ADD_FAILURE() << "no question";
                return;
            }
            label = ask->labelText();
            ask->setTextValue(QString::fromUtf8(c.name));
            ask->accept();
        });
        w.click("ButtonNewFolder");
        EXPECT_TRUE(label.contains(toQString(top.path().u16string()))) << label.toStdString();
        const std::filesystem::path made = top / c.name;
        EXPECT_EQ(std::filesystem::is_directory(made), c.made);
        if (c.made) {
            EXPECT_TRUE(w.dialogs.errors.empty());
            EXPECT_EQ(w.form.directory(), made.u16string());
            EXPECT_EQ(w.text("EditINIFilePath"), toQString(made.u16string()));
            screenshot(w, "folder-page-new-folder.png");
        } else {
            EXPECT_EQ(w.dialogs.errors.size(), 1u);
            EXPECT_EQ(w.form.directory(), top.path().u16string());
        }
    }
}

// A folder set through the accessibility interface is checked when Next is pressed: refused,
// the page stays (and shows the folder in use when entered again); taken, the settings file is
// written there.
TEST(WizardWindow, AFolderSetAccessiblyIsCheckedOnNext) {
    dbw::test::TempDir folder;
    dbw::test::TempDir other;
    Window w(folder.path());
    const QString port = fact("DBWIZARD_MYSQL_PORT");
    fillManualPath(w, 1, "Magento", "MySQL", "127.0.0.1:" + port, "wizard",
                   fact("DBWIZARD_TEST_PASSWORD"), "magento");
    const QString missing = toQString((other / "missing").u16string());
    w.setAccessibly("EditINIFilePath", missing);
    w.click("ButtonNext");
    EXPECT_EQ(w.activePage(), u"WCP6INIFile");
    ASSERT_EQ(w.dialogs.errors.size(), 1u);
    EXPECT_EQ(w.text("EditINIFilePath"), missing);
    // Back and again: the page shows the folder it uses, the refused text dropped.
    w.click("ButtonBack");
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP6INIFile");
    EXPECT_EQ(w.text("EditINIFilePath"), toQString(folder.path().u16string()));

    w.setAccessibly("EditINIFilePath", toQString(other.path().u16string()));
    w.click("ButtonNext");
    ASSERT_EQ(w.activePage(), u"WCP7Status");
    EXPECT_TRUE(std::filesystem::exists(other / "settings.ini"));
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.ini"));
}

// The first page opens with the keyboard on its choice, and shows it there as the style draws a
// focus (a focus frame is drawn only once the window is marked as used from the keyboard):
// no Tab press is needed to find it.
TEST(WizardWindow, TheStartPageShowsTheFocusOnItsChoice) {
    dbw::test::TempDir folder;
    Window w(folder.path());
    w.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    auto* choice = w.find<QAbstractButton>("RadioGroupAutoManual_0");
    ASSERT_TRUE(choice->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), choice);
    QStyleOption option;
    option.initFrom(choice);
    EXPECT_TRUE(option.state.testFlag(QStyle::State_HasFocus));
    EXPECT_TRUE(option.state.testFlag(QStyle::State_KeyboardFocusChange))
        << "the focus is not drawn";
    screenshot(w, "start-page.png");
}
