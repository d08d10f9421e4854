// The automatic database walk in the window (offscreen): N entries of which K accept a TCP
// connection and never answer (listeners on loopback that never read) plus the SQL Server
// stand-in with Windows sign-in. Prints, for K = 0, 1, 4, 16, the walk's wall time as a
// ratio to one connect time-out, and the window's worst event-loop latency during the walk
// (a 10 ms timer's largest lateness). Bounded: every attempt gives up after the time-out.
// Needs the test servers (scripts/test-servers.sh start DIR; then source DIR/env).
#include "DroppedListener.h"
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "TdsServer.h"
#include "WizardWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace dbw;

constexpr int kTimeoutSeconds = 2;

struct Result {
    double ratio;
    qint64 worstLatencyMs;
    int rows;
};

Result walk(int silent, int tdsPort, const std::filesystem::path& folder) {
    std::vector<std::unique_ptr<test::DroppedListener>> listeners;
    TextList entries;
    for (int i = 0; i < silent; ++i) {
        listeners.push_back(std::make_unique<test::DroppedListener>());
        entries.add(u"localhost:" + textFromUtf8(std::to_string(listeners.back()->port())));
    }
    entries.add(u"localhost:" + textFromUtf8(std::to_string(tdsPort)));

    sqldata::QtDataAccess library(kTimeoutSeconds);
    gui::QtDialogs dialogs;
    wizard::DBConnectForm form(library, dialogs, folder.u16string());
    form.WorkerLibrary = [] { return std::make_unique<sqldata::QtDataAccess>(kTimeoutSeconds); };
    gui::WizardWindow window(form);
    dialogs.setWindow(&window);
    window.handle([&] { form.FormCreate({(folder / "dbwizard").u16string()}); });
    window.show();
    QApplication::processEvents();

    qint64 worst = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { worst = std::max(worst, sinceTick.restart() - 10); });
    QElapsedTimer wall;
    wall.start();
    window.handle([&] {
        form.ListServer = entries;
        form.pAutoFindERPDatabases(u"Pantheon", u"Microsoft SQL Server");
    });
    sinceTick.start();
    ticker.start();
    while (form.walkRunning()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    ticker.stop();
    if (std::getenv("DBWIZARD_BENCH_LOG") != nullptr) {
        std::fprintf(stderr, "%s\n", utf8FromText(form.MemoLogDB.text).c_str());
    }
    return {seconds / kTimeoutSeconds, worst, form.VirtualTableDBList.recordCount()};
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (const auto why = test::TdsServer::kerberosUnavailable()) {
        std::fprintf(stderr, "walk_bench: %s\n", why->c_str());
        return 1;
    }
    const QJsonObject login{{"name", "DBWIZARD\\operator"},
                            {"windows", test::TdsServer::operatorPrincipal()},
                            {"default_database", "master"}};
    const QJsonObject database{{"name", "PA_BENCH"},
                               {"pantheon", QJsonObject{{"company", "Bench d.o.o."},
                                                        {"last_login", "2024-03-01 10:00:00"}}}};
    test::TdsServer server(
        QJsonDocument(
            QJsonObject{{"logins", QJsonArray{login}},
                        {"databases", QJsonArray{QJsonObject{{"name", "master"}}, database}}})
            .toJson()
            .toStdString());
    if (!server.started()) {
        std::fprintf(stderr, "walk_bench: %s\n", server.failure().c_str());
        return 1;
    }
    test::TempDir folder;
    std::printf("connect time-out %d s, %d workers\n", kTimeoutSeconds, discovery::kWalkWorkers);
    std::printf("%4s %8s %10s %22s %5s\n", "K", "entries", "wall/T", "worst loop latency ms",
                "rows");
    for (const int k : {0, 1, 4, 16}) {
        const Result r = walk(k, server.port(), folder.path());
        std::printf("%4d %8d %10.2f %22lld %5d\n", k, k + 1, r.ratio,
                    static_cast<long long>(r.worstLatencyMs), r.rows);
        std::fflush(stdout);
    }
    return 0;
}
