// Start-up cost of the wizard's first page next to a bare Qt Widgets dialog (three labels,
// three buttons). The program shows one of the two ("wizard" or "bare") and quits right after
// the window's first paint, printing how long after the launcher's clock reading that paint
// came (DBWIZARD_LAUNCH_NS: the steady clock, CLOCK_MONOTONIC, in nanoseconds, read just
// before the launch). bench/startup/startup.py runs both alternately and compares them.
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "QtText.h"
#include "WizardWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Quits after the first paint of the watched window.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(long long launchNs) : m_launchNs(launchNs) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
            std::printf("first_paint_ns=%lld\n", m_launchNs > 0 ? now - m_launchNs : -1);
            std::fflush(stdout);
            // DBWIZARD_FIRST_PAINT_PNG: keep a picture of the first page (to compare versions).
            if (const char* png = std::getenv("DBWIZARD_FIRST_PAINT_PNG")) {
                QTimer::singleShot(0, qApp, [watched, png] {
                    static_cast<QWidget*>(watched)->grab().save(QString::fromLocal8Bit(png));
                });
            }
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    long long m_launchNs;
    bool m_seen = false;
};

std::unique_ptr<QDialog> bareDialog() {
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QStringLiteral("Bare dialog"));
    auto* layout = new QVBoxLayout(dialog.get());
    for (const char* text : {"First label", "Second label", "Third label"}) {
        layout->addWidget(new QLabel(QString::fromLatin1(text)));
    }
    auto* buttons = new QHBoxLayout;
    for (const char* text : {"Back", "Next", "Cancel"}) {
        buttons->addWidget(new QPushButton(QString::fromLatin1(text)));
    }
    layout->addLayout(buttons);
    return dialog;
}

} // namespace

int main(int argc, char* argv[]) {
    const char* launch = std::getenv("DBWIZARD_LAUNCH_NS");
    const bool wizard = argc > 1 && std::strcmp(argv[1], "wizard") == 0;
    if (argc < 2 || (!wizard && std::strcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr, "usage: first_paint wizard|bare\n");
        return 2;
    }
    QApplication app(argc, argv);
    FirstPaint watcher(launch ? std::atoll(launch) : 0);
    if (!wizard) {
        auto dialog = bareDialog();
        dialog->installEventFilter(&watcher);
        dialog->show();
        return QApplication::exec();
    }
    // Wired as the program wires it.
    dbw::sqldata::QtDataAccess library;
    dbw::gui::QtDialogs dialogs;
    dbw::wizard::DBConnectForm form(
        library, dialogs,
        dbw::fromQString(QDir::toNativeSeparators(QApplication::applicationDirPath())));
    dbw::gui::WizardWindow window(form);
    dialogs.setWindow(&window);
    window.handle(
        [&] { form.FormCreate({dbw::fromQString(QApplication::applicationFilePath())}); });
    window.installEventFilter(&watcher);
    window.show();
    return QApplication::exec();
}
