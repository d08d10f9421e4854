// Whether the window draws what is typed into its fields, as the operator sees them: the real
// window's credentials page, the user field grabbed before and after a value is typed into
// it (key presses), and the pixels of its text area compared. Under Wine without its fonts
// every line edit was drawn blank while its text was there. Prints what it saw; exit 0 when
// the typed value changed enough pixels, 1 when not, 2 when the page or field was not found.
// Run in the zip's folder (beside the Qt DLLs): drawn_fields_check.exe FOLDER [PICTURE.png].
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "QtText.h"
#include "WizardWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <cstdio>

namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool click(QWidget& window, const char* name) {
    auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
    if (button == nullptr || !button->isVisible() || !button->isEnabled()) {
        std::fprintf(stderr, "drawn_fields_check: no button %s to click\n", name);
        return false;
    }
    button->click();
    settle(300);
    return true;
}

// Pixels that differ between the two pictures of the same widget.
int changedPixels(const QImage& before, const QImage& after) {
    if (before.size() != after.size()) {
        return -1;
    }
    int changed = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            changed += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
        }
    }
    return changed;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: drawn_fields_check FOLDER [PICTURE.png]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    dbw::sqldata::QtDataAccess library;
    dbw::gui::QtDialogs dialogs;
    dbw::wizard::DBConnectForm form(library, dialogs, dbw::fromQString(folder));
    dbw::gui::WizardWindow window(form);
    dialogs.setWindow(&window);
    std::vector<dbw::Text> args{dbw::fromQString(QApplication::applicationFilePath())};
    window.handle([&] { form.FormCreate(args); });
    window.show();
    settle(1000);
    // The manual path to the ERP's credentials page.
    if (!click(window, "RadioGroupAutoManual_1") || !click(window, "ButtonNext") ||
        !click(window, "RadioGroupSystemType_0") || !click(window, "ButtonNext")) {
        return 2;
    }
    auto* user = window.findChild<QLineEdit*>(QStringLiteral("EditUser"));
    if (user == nullptr || !user->isVisible()) {
        std::fprintf(stderr,
                     "drawn_fields_check: the credentials page's user field is not shown\n");
        return 2;
    }
    user->setFocus();
    settle(300);
    const QImage before = user->grab().toImage();
    for (const QChar c : QStringLiteral("WWMM typed 88")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(user, &press);
        QApplication::sendEvent(user, &release);
    }
    settle(500);
    const QImage after = user->grab().toImage();
    if (argc > 2) {
        window.grab().save(QString::fromLocal8Bit(argv[2]));
    }
    const int changed = changedPixels(before, after);
    std::printf("field text \"%s\", %dx%d pixels, %d changed by typing\n",
                user->text().toUtf8().constData(), after.width(), after.height(), changed);
    std::fflush(stdout);
    // The text typed holds 13 characters: well over a hundred pixels where it is drawn (a
    // blinking cursor alone changes a few dozen at most).
    return user->text() == QStringLiteral("WWMM typed 88") && changed > 150 ? 0 : 1;
}
