// The automatic database walk in the window (offscreen): N entries of which K accept a TCP
// connection and never answer (listeners on loopback that never read) plus the SQL Server
// stand-in with Windows sign-in. Prints, for K = 0, 1, 4, 16, 32, the walk's wall time as a
// ratio to one connect time-out, and the window's worst event-loop latency during the walk
// (a 10 ms timer's largest lateness). Then the same walk without the window, as
// `dbwizard --find-databases --connect-timeout T` runs it (a fake listing tool names the
// entries), for K = 16 and 32: its wall time as a ratio to T (the program's start and search
// included); beyond 3 T (the walk took longer than the time-out given, or went in rounds) the
// bench ends with status 1. Bounded: every attempt gives up after the time-out.
// Needs the test servers (scripts/test-servers.sh start DIR; then source DIR/env).
#include "DroppedListener.h"
#include "QtDataAccess.h"
#include "QtDialogs.h"
#include "TdsServer.h"
#include "WizardWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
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

// `dbwizard --find-databases` over K silent entries and the stand-in: wall time / T, and the
// rows it printed.
std::pair<double, int> commandLineWalk(int silent, int tdsPort) {
    std::vector<std::unique_ptr<test::DroppedListener>> listeners;
    std::string listing = "\r\nServers:\r\n";
    for (int i = 0; i < silent; ++i) {
        listeners.push_back(std::make_unique<test::DroppedListener>());
        listing += "    localhost:" + std::to_string(listeners.back()->port()) + "\r\n";
    }
    listing += "    localhost:" + std::to_string(tdsPort) + "\r\n";
    // The listing tool the search runs, first on the PATH; the Browser is asked nowhere.
    test::TempDir tool;
    test::writeBytes(tool / "sqlcmd", "#!/bin/sh\ncat <<'END'\n" + listing + "END\n");
    std::filesystem::permissions(tool / "sqlcmd", std::filesystem::perms::owner_all);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QString::fromStdString(tool.path().string()) +
                                           QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("DBWIZARD_BROWSE_TARGETS"), QStringLiteral("none"));
    p.setProcessEnvironment(env);
    QElapsedTimer wall;
    wall.start();
    // DBWIZARD_BENCH_PROGRAM: another build of the program (to compare versions).
    const QString program = qEnvironmentVariableIsEmpty("DBWIZARD_BENCH_PROGRAM")
                                ? QStringLiteral(DBWIZARD_EXE)
                                : qEnvironmentVariable("DBWIZARD_BENCH_PROGRAM");
    p.start(program, {QStringLiteral("--find-databases"), QStringLiteral("--erp"),
                      QStringLiteral("--system"), QStringLiteral("pantheon"),
                      QStringLiteral("--connect-timeout"), QString::number(kTimeoutSeconds)});
    p.closeWriteChannel();
    p.waitForFinished(120000);
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    const int rows = static_cast<int>(p.readAllStandardOutput().count('\n'));
    return {seconds / kTimeoutSeconds, rows};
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
    for (const int k : {0, 1, 4, 16, 32}) {
        const Result r = walk(k, server.port(), folder.path());
        std::printf("%4d %8d %10.2f %22lld %5d\n", k, k + 1, r.ratio,
                    static_cast<long long>(r.worstLatencyMs), r.rows);
        std::fflush(stdout);
    }
    std::printf("\ndbwizard --find-databases --connect-timeout %d\n", kTimeoutSeconds);
    std::printf("%4s %8s %10s %5s\n", "K", "entries", "wall/T", "rows");
    int status = 0;
    for (const int k : {16, 32}) {
        const auto [ratio, rows] = commandLineWalk(k, server.port());
        std::printf("%4d %8d %10.2f %5d%s\n", k, k + 1, ratio, rows,
                    ratio > 3.0 ? "  (beyond 3 T)" : "");
        std::fflush(stdout);
        if (ratio > 3.0 || rows != 1) {
            status = 1;
        }
    }
    return status;
}
