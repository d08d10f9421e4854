// The window's network actions against a server that never answers and one that keeps
// sending (offscreen, the real client stack): for each action, the longest time the window
// left a question of assistive technology unanswered (StallProbe: one every 20 ms from a
// thread of its own) while the action ran, and the time from the wizard's Cancel, clicked
// 500 ms into the wait, to the window's close. Each is measured with the actions in the
// background (as the window runs them) and inside their handlers (as they ran before), so
// the two columns are before and after.
//
//     window_wait_bench [--timeout S]     (each connect gives up after S seconds; default 5)
//
// With DBWIZARD_WAIT_SHOTS=DIR set, the window a second into each wait in the background is
// saved as DIR/ACTION-SERVER.png.
//
// Needs no test servers (the Kerberos ticket of scripts/test-servers.sh makes the Windows
// sign-in of "Auto create user" go as far as the server).
#include "TestSupport.h"
#include "gui/NetworkActions.h"
#include "gui/StallProbe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace dbw;
using namespace std::chrono_literals;

int g_timeout = 5;

std::unique_ptr<test::Window> window(const test::TempDir& folder, bool background) {
    auto w = std::make_unique<test::Window>(folder.path(), std::vector<Text>{},
                                            std::make_unique<sqldata::QtDataAccess>(g_timeout),
                                            test::Window::qtWorkers(g_timeout));
    w->form.BackgroundNetwork = background;
    return w;
}

// The longest silence while the action runs to its end.
long long longestSilence(const test::Action& action, const test::Server& server, bool background) {
    int port = 0;
    const std::shared_ptr<void> running = server.start(port);
    test::TempDir folder;
    const auto w = window(folder, background);
    action.prepare(*w, port);
    test::StallProbe probe(w->window);
    w->start(action.button);
    // DBWIZARD_WAIT_SHOTS=DIR: the window a second into each wait, as DIR/ACTION-SERVER.png.
    if (const char* shots = std::getenv("DBWIZARD_WAIT_SHOTS"); shots != nullptr && background) {
        QTest::qWait(1000);
        QString name = QString::fromUtf8(action.name) + "-" + server.name + ".png";
        w->window.grab().save(QString::fromUtf8(shots) + "/" + name.replace(' ', '-'));
    }
    w->waitForTask(std::chrono::seconds(20 * g_timeout));
    return probe.stop().count();
}

// From the wizard's Cancel, posted 500 ms into the wait by another thread (as the operator's
// click reaches a window's queue), to the end of the wait: the click taken and no task left
// (in the handler, the click waits for the handler's return and then closes the window).
long long timeToCancel(const test::Action& action, const test::Server& server, bool background) {
    int port = 0;
    const std::shared_ptr<void> running = server.start(port);
    test::TempDir folder;
    const auto w = window(folder, background);
    action.prepare(*w, port);
    std::atomic<long long> postedAt{0};
    std::atomic<bool> taken{false};
    QElapsedTimer clock;
    clock.start();
    std::thread clicker([&] {
        std::this_thread::sleep_for(500ms);
        postedAt.store(clock.elapsed());
        QMetaObject::invokeMethod(
            &w->window,
            [&w, &taken] {
                w->start("ButtonCancel");
                taken = true;
            },
            Qt::QueuedConnection);
    });
    w->start(action.button);
    while (!(taken && !w->form.taskRunning()) && clock.elapsed() < 1000LL * 20 * g_timeout) {
        QTest::qWait(5);
    }
    const long long ended = clock.elapsed();
    clicker.join();
    return ended - postedAt.load();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0) {
            g_timeout = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::printf("connect time-out %d s; milliseconds, before (in the handler) / after (in the "
                "background)\n",
                g_timeout);
    std::printf("%-18s %-9s %22s %22s\n", "action", "server", "longest silence",
                "Cancel to its end");
    for (const test::Server& server : test::kServers) {
        for (const test::Action& action : test::kActions) {
            const long long silenceBefore = longestSilence(action, server, false);
            const long long silenceAfter = longestSilence(action, server, true);
            const long long cancelBefore = timeToCancel(action, server, false);
            const long long cancelAfter = timeToCancel(action, server, true);
            std::printf("%-18s %-9s %10lld / %-10lld %10lld / %-10lld\n", action.name, server.name,
                        silenceBefore, silenceAfter, cancelBefore, cancelAfter);
            std::fflush(stdout);
        }
    }
    dbw::tasks::waitForJobs(std::chrono::seconds(20 * g_timeout));
    return 0;
}
