// The real wizard window for the window tests, offscreen: form and window over a data access
// the test chooses, message boxes answered by preset answers, widgets driven by objectName.
#pragma once

#include "DiagnosisLadder.h"
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "RichTextPanel.h"
#include "ScriptedDialogs.h"
#include "WizardWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

QT_BEGIN_NAMESPACE
// Failures print texts as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace dbw::test {

// Message boxes answered by preset answers (`answer` to every question, "No" unless a test
// says otherwise; no file) and recorded; focus and repaint go to the real window.
using RecordingDialogs = AnswerQueue<gui::QtDialogs>;

// Runs the event loop until `done()` holds or `timeoutMs` has passed; whether it held. The
// window tests wait with it and assert on what it returns: Qt's QTRY_ macros report a failure
// to QTest's log alone, and the GoogleTest test would pass on.
template <typename Done> [[nodiscard]] bool eventually(Done done, int timeoutMs = 5000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() >= timeoutMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

class WindowHarness {
public:
    // The real data access for the window and the walk's workers, giving up a connect after
    // `seconds`.
    static discovery::DataAccessFactory qtWorkers(int seconds = 5) {
        return [seconds] { return std::make_unique<sqldata::QtDataAccess>(seconds); };
    }

    // The program started from `folder` with `args`, over `library` (by default the real data
    // access, giving up a connect after 5 seconds); the walk's workers use what `workers`
    // makes (none: the walk runs on the form's connection, as one handler).
    explicit WindowHarness(
        const std::filesystem::path& folder, std::vector<Text> args = {},
        std::unique_ptr<DataAccess> library = std::make_unique<sqldata::QtDataAccess>(5),
        discovery::DataAccessFactory workers = qtWorkers())
        : library(std::move(library)), form(*this->library, dialogs, folder.u16string()),
          window(form) {
        form.WorkerLibrary = std::move(workers);
        form.ExplainWalkFailures = true;
        dialogs.setWindow(&window);
        args.insert(args.begin(), (folder / "dbwizard").u16string());
        window.handle([&] { form.FormCreate(args); });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Jobs a test left in a driver call use the data access: it stays until they have ended.
    ~WindowHarness() { tasks::waitForJobs(std::chrono::seconds(120)); }
    WindowHarness(const WindowHarness&) = delete;
    WindowHarness& operator=(const WindowHarness&) = delete;

    // Lets the event loop run until the network action the window runs has been committed (at
    // most `max`); whether it was.
    bool waitForTask(std::chrono::milliseconds max = std::chrono::seconds(120)) {
        QElapsedTimer waited;
        waited.start();
        while (form.taskRunning() && waited.elapsed() < max.count()) {
            QTest::qWait(10);
        }
        return !form.taskRunning();
    }

    template <typename T> T* find(const char* name) {
        T* w = window.findChild<T*>(QString::fromLatin1(name));
        if (w == nullptr) {
            ADD_FAILURE() << "no widget " << name;
        }
        return w;
    }
    bool enabled(const char* name) { return find<QWidget>(name)->isEnabled(); }
    bool visible(const char* name) { return find<QWidget>(name)->isVisible(); }
    // Clicks, then waits for the network action the click started (if any) to end, as an
    // operator waits for the outcome.
    void click(const char* name) {
        start(name);
        EXPECT_TRUE(waitForTask()) << name << ": its network action did not end";
    }
    // Clicks, and returns while what the click started still runs.
    void start(const char* name) {
        // A button shown by what ran last gets its place from a posted layout request: until
        // then it is 0 by 0 pixels, and a click misses it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto* b = find<QAbstractButton>(name);
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name << " cannot be clicked";
        ASSERT_FALSE(b->rect().isEmpty()) << name << " has no place on the window";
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
    // Replaces a field's text through the accessibility interface, as a screen reader or an
    // on-screen keyboard does: no key presses reach the field.
    void setAccessibly(const char* name, const QString& text) {
        QWidget* w = window.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            w = box->lineEdit();
        }
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(field && field->editableTextInterface()) << name;
        field->editableTextInterface()->replaceText(0, field->textInterface()->characterCount(),
                                                    text);
    }
    // Selects an item of a fixed list box through the accessibility interface: the toggle
    // action of the item in the box's (closed) list.
    void chooseAccessibly(const char* name, const QString& item) {
        QAccessibleInterface* list =
            QAccessible::queryAccessibleInterface(find<QComboBox>(name))->child(0);
        ASSERT_NE(list, nullptr) << name;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* cell = list->child(i);
            if (cell->text(QAccessible::Name) == item) {
                cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
                return;
            }
        }
        ADD_FAILURE() << "no item " << item.toStdString() << " in " << name;
    }
    // Clicks the row of a list that shows the given text.
    void clickRow(const char* name, const QString& text) {
        auto* list = find<QListWidget>(name);
        const auto items = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << text.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(items[0]).center());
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
        if (auto* p = qobject_cast<gui::RichTextPanel*>(w)) {
            return p->text();
        }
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
        if (auto* d = dynamic_cast<gui::DiagnosisLadder*>(w)) {
            return d->plainReport(); // what its Copy puts on the clipboard
        }
        ADD_FAILURE() << "no text widget " << name;
        return {};
    }
    Text activePage() const { return form.WizardControl.activePage().name; }

    // The manual path to the credentials page: an ERP (0) or a web-store (1) connection.
    void toCredentials(int systemType) {
        click("RadioGroupAutoManual_1");
        click("ButtonNext");
        click(systemType == 0 ? "RadioGroupSystemType_0" : "RadioGroupSystemType_1");
        click("ButtonNext");
        ASSERT_EQ(activePage(), u"WCP5Connect");
    }

    // The automatic ERP path up to the database-list page for the named system.
    void toDatabaseList(const QString& system) {
        click("ButtonNext");
        click("ButtonNext");
        clickRow("ImageListBoxSystem", system);
        click("ButtonNext");
        ASSERT_EQ(activePage(), u"WCP4ERPListDB");
    }

    std::unique_ptr<DataAccess> library;
    RecordingDialogs dialogs;
    wizard::DBConnectForm form;
    gui::WizardWindow window;
};

} // namespace dbw::test
