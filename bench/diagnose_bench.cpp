// What a diagnosis costs, against its bounds: a name that does not resolve and a refused port
// answer within a second; a server that accepts and never answers costs one connect time-out in
// all (printed as a ratio to it); the diagnosis of a working MariaDB connection costs at most
// one sign-in more than --check's one (printed as the extra time over one sign-in). Ends with
// status 1 when a bound is exceeded. With --benchmark_repetitions=N the bounds take medians. Needs
// the test servers (scripts/test-servers.sh start DIR; then source DIR/env).
#include "DroppedListener.h"
#include "QtDataAccess.h"
#include "diagnosis/Diagnosis.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace dbw;

constexpr std::chrono::seconds kTimeout{2};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

diagnosis::Target sqlServerAt(const std::string& server, int port) {
    diagnosis::Target t;
    t.provider = u"SQL Server";
    t.server = textFromUtf8(server);
    t.port = port;
    t.user = u"wizard";
    t.password = u"pw";
    t.timeout = kTimeout;
    return t;
}

diagnosis::Target mariadb() {
    diagnosis::Target t;
    t.provider = u"MySQL";
    t.server = u"127.0.0.1";
    t.port = std::atoi(env("DBWIZARD_MYSQL_PORT").c_str());
    t.user = textFromUtf8(env("DBWIZARD_TEST_USER"));
    t.password = textFromUtf8(env("DBWIZARD_TEST_PASSWORD"));
    t.database = u"magento";
    t.timeout = kTimeout;
    return t;
}

// Each iteration one whole diagnosis; `failing` names the step that must fail ("" none).
void BM_Diagnose(benchmark::State& state, diagnosis::Target (*target)(), const char* failing) {
    sqldata::QtDataAccess library(static_cast<int>(kTimeout.count()));
    const diagnosis::Target t = target();
    for (auto _ : state) {
        const diagnosis::Diagnosis d = diagnosis::diagnose(library, t);
        const diagnosis::Step* f = d.failure();
        if ((f == nullptr) != (*failing == '\0') || (f != nullptr && f->name != failing)) {
            state.SkipWithError(("unexpected outcome: " + d.summary()).c_str());
            break;
        }
    }
}

// The sign-in of --check: one connection with the database.
void BM_SignIn(benchmark::State& state) {
    sqldata::QtDataAccess library(static_cast<int>(kTimeout.count()));
    const diagnosis::Target t = mariadb();
    for (auto _ : state) {
        auto connection = library.createConnection();
        connection->properties.ProviderName = t.provider;
        connection->properties.Server = t.server;
        connection->properties.Port = t.port;
        connection->properties.Username = t.user;
        connection->properties.Password = t.password;
        connection->properties.Database = t.database;
        try {
            connection->Connect();
            connection->Disconnect();
        } catch (const DataAccessError& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

test::DroppedListener* silentListener = nullptr;
int closedPort = 0;

diagnosis::Target unresolvable() {
    return sqlServerAt("db.invalid", 1433);
}
diagnosis::Target refused() {
    return sqlServerAt("127.0.0.1", closedPort);
}
diagnosis::Target silent() {
    return sqlServerAt("127.0.0.1", silentListener->port());
}

// The console output, then each bound with what was measured.
class BoundsReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // With --benchmark_repetitions, the median of the repetitions.
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (!run.error_occurred &&
                (aggregate ? run.aggregate_name == "median" : run.iterations > 0)) {
                m_seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1000.0;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto seconds = [this](const std::string& name) {
            const auto found = m_seconds.find(name);
            return found == m_seconds.end() ? -1.0 : found->second;
        };
        const auto bound = [this](const char* what, double value, double limit) {
            const bool kept = value >= 0 && value <= limit;
            std::printf("%-44s %6.2f  (bound %.2f) %s\n", what, value, limit,
                        value < 0 ? "not measured"
                        : kept    ? "kept"
                                  : "EXCEEDED");
            m_failed = m_failed || !kept;
        };
        const double timeout = static_cast<double>(kTimeout.count());
        bound("name that does not resolve, s", seconds("Diagnose/unresolvable"), 1.0);
        bound("refused port, s", seconds("Diagnose/refused"), 1.0);
        bound("silent server, connect time-outs", seconds("Diagnose/silent") / timeout, 1.1);
        const double signIn = seconds("SignIn/mariadb");
        const double working = seconds("Diagnose/mariadb");
        bound("working connection, sign-ins beyond --check's",
              signIn > 0 && working >= 0 ? (working - signIn) / signIn : -1.0, 1.0);
    }
    bool failed() const { return m_failed; }

private:
    std::map<std::string, double> m_seconds;
    bool m_failed = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (env("DBWIZARD_MYSQL_PORT").empty()) {
        std::fprintf(stderr, "diagnose_bench: the test servers are not running\n");
        return 2;
    }
    test::DroppedListener listener;
    silentListener = &listener;
    closedPort = test::closedLoopbackPort();
    const auto add = [](const char* name, diagnosis::Target (*target)(), const char* failing,
                        int iterations) {
        benchmark::RegisterBenchmark(name, BM_Diagnose, target, failing)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(iterations);
    };
    add("Diagnose/unresolvable", unresolvable, "name", 10);
    add("Diagnose/refused", refused, "tcp", 10);
    add("Diagnose/silent", silent, "greeting", 3);
    add("Diagnose/mariadb", mariadb, "", 10);
    benchmark::RegisterBenchmark("SignIn/mariadb", BM_SignIn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10);
    benchmark::Initialize(&argc, argv);
    BoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}
