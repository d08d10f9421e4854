// Start-up cost of the wizard's first page next to a bare Qt Widgets dialog (three labels,
// three buttons). The program shows one of the two ("wizard" or "bare") and quits right after
// the window's first paint, printing how long after the launcher's clock reading that paint
// was over (DBWIZARD_LAUNCH_NS: the steady clock, CLOCK_MONOTONIC, in nanoseconds, read just
// before the launch). bench/startup/startup.py runs both alternately and compares them.
// Built twice: first_paint links what the wizard's program links; first_paint_bare
// (FIRST_PAINT_BARE_ONLY) links Qt Widgets alone, as a bare dialog's program would.
#ifndef FIRST_PAINT_BARE_ONLY
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "QtText.h"
#include "WizardWindow.h"
#endif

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
#include <map>
#include <memory>
#include <string>

namespace {

// DBWIZARD_FIRST_PAINT_MEMORY: where the resident memory is once the page is painted, in KiB
// per mapped file (and the heap, the stack and the unnamed mappings), to stderr.
void printResidentMemory() {
    FILE* maps = std::fopen("/proc/self/smaps", "r");
    if (maps == nullptr) {
        return;
    }
    std::map<std::string, long> kib;
    std::string name;
    char line[1024];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        char path[900] = "";
        long value = 0;
        if (std::sscanf(line, "%llx-%llx %*s %*s %*s %*s %899[^\n]", &from, &to, path) >= 2) {
            name = path[0] != '\0' ? path : "[unnamed]";
        } else if (std::sscanf(line, "Rss: %ld kB", &value) == 1) {
            kib[name] += value;
        }
    }
    std::fclose(maps);
    for (const auto& [mapping, size] : kib) {
        std::fprintf(stderr, "rss_kib %ld %s\n", size, mapping.c_str());
    }
}

// Quits after the first paint of the watched window.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(long long launchNs) : m_launchNs(launchNs) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            // The window paints first and its children after it, all in this one pass: the
            // clock is read once the pass is over, when the whole page is on the screen.
            QTimer::singleShot(0, qApp, [this, watched] {
                const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count();
                std::printf("first_paint_ns=%lld\n", m_launchNs > 0 ? now - m_launchNs : -1);
                std::fflush(stdout);
                // DBWIZARD_FIRST_PAINT_PNG: keep a picture of the first page (to compare
                // versions).
                if (const char* png = std::getenv("DBWIZARD_FIRST_PAINT_PNG")) {
                    static_cast<QWidget*>(watched)->grab().save(QString::fromLocal8Bit(png));
                }
                if (std::getenv("DBWIZARD_FIRST_PAINT_MEMORY")) {
                    printResidentMemory();
                }
                QCoreApplication::quit();
            });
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
    [[maybe_unused]] const bool wizard = argc > 1 && std::strcmp(argv[1], "wizard") == 0;
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
#ifdef FIRST_PAINT_BARE_ONLY
    if (!bare) {
        std::fprintf(stderr, "usage: first_paint_bare bare\n");
        return 2;
    }
#else
    if (!wizard && !bare) {
        std::fprintf(stderr, "usage: first_paint wizard|bare\n");
        return 2;
    }
#endif
    QApplication app(argc, argv);
    FirstPaint watcher(launch ? std::atoll(launch) : 0);
    if (bare) {
        auto dialog = bareDialog();
        dialog->installEventFilter(&watcher);
        dialog->show();
        return QApplication::exec();
    }
#ifndef FIRST_PAINT_BARE_ONLY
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
#endif
}
