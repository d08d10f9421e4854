// The connector's overhead: fDBConnectToServer + fDBConnectToDB against each local test server,
// next to the same database opened directly with QSqlDatabase in the same run, and the ratio
// of the two per server. Needs the test
// servers (scripts/test-servers.sh start DIR; then source DIR/env).
#include "QtDataAccess.h"
#include "QtText.h"
#include "db/TSQL.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using namespace dbw;

struct Target {
    const char* provider;
    const char* driver;
    const char* portVariable;
    const char* database; // or the name of the variable holding it
    bool databaseFromEnvironment;
};

constexpr Target kTargets[] = {
    {"MySQL", "QMYSQL", "DBWIZARD_MYSQL_PORT", "magento", false},
    {"PostgreSQL", "QPSQL", "DBWIZARD_PG_PORT", "erp_demo", false},
    {"InterBase", "QIBASE", "DBWIZARD_FB_PORT", "DBWIZARD_FB_DATABASE", true},
};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void BM_Connector(benchmark::State& state, const Target& t) {
    if (env(t.portVariable).empty()) {
        state.SkipWithError("test servers not running");
        return;
    }
    sqldata::QtDataAccess library;
    TSQL connector(library);
    auto connection = library.createConnection();
    const Text database = textFromUtf8(t.databaseFromEnvironment ? env(t.database) : t.database);
    Text out;
    for (auto _ : state) {
        const bool ok =
            connector.fDBConnectToServer(*connection, textFromUtf8(t.provider), u"127.0.0.1",
                                         textFromUtf8(env(t.portVariable)), u"F",
                                         textFromUtf8(env("DBWIZARD_TEST_USER")),
                                         textFromUtf8(env("DBWIZARD_TEST_PASSWORD")), out) &&
            connector.fDBConnectToDB(*connection, database, out);
        if (!ok) {
            state.SkipWithError(utf8FromText(out).c_str());
            break;
        }
    }
}

void BM_QSqlDatabaseDirect(benchmark::State& state, const Target& t) {
    if (env(t.portVariable).empty()) {
        state.SkipWithError("test servers not running");
        return;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(t.driver, "direct");
        db.setHostName("127.0.0.1");
        db.setPort(std::stoi(env(t.portVariable)));
        db.setUserName(QString::fromStdString(env("DBWIZARD_TEST_USER")));
        db.setPassword(QString::fromStdString(env("DBWIZARD_TEST_PASSWORD")));
        db.setDatabaseName(
            QString::fromStdString(t.databaseFromEnvironment ? env(t.database) : t.database));
        for (auto _ : state) {
            if (!db.open()) {
                state.SkipWithError("open failed");
                break;
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase("direct");
}

// The console output, then for each server the connector's time over one direct open.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& t : kTargets) {
            const auto connector = m_seconds.find(std::string("Connector/") + t.provider);
            const auto direct = m_seconds.find(std::string("QSqlDatabase/") + t.provider);
            if (connector != m_seconds.end() && direct != m_seconds.end() && direct->second > 0) {
                std::printf("%-12s connector / direct open = %.2fx\n", t.provider,
                            connector->second / direct->second);
            }
        }
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const auto& t : kTargets) {
        benchmark::RegisterBenchmark((std::string("Connector/") + t.provider).c_str(), BM_Connector,
                                     t)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("QSqlDatabase/") + t.provider).c_str(),
                                     BM_QSqlDatabaseDirect, t)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
