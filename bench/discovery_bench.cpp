// The server search: the local-instance scan over 300 processes (the connection table read
// once), the listing split, and a whole search against a fake SQL Server Browser on loopback
// (the browse targets setting points at it; nothing leaves the machine).
#include "DroppedListener.h"
#include "FakeSqlBrowser.h"
#include "ScopedEnvironment.h"
#include "batch/Batch.h"
#include "discovery/RangeScan.h"
#include "discovery/ServerListing.h"
#include "discovery/ServerSearch.h"
#include "discovery/SqlBrowser.h"
#include "system/ListeningPorts.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <vector>

using namespace dbw;

namespace {

// 300 SQL Server processes among 1000, each listening on two ports; a netstat text of about
// 3000 lines (listeners, connections, IPv6).
class BusyMachine : public discovery::Machine {
public:
    BusyMachine() {
        std::string netstat =
            "\r\nActive Connections\r\n\r\n  Proto  Local Address  Foreign Address  "
            "State  PID\r\n";
        for (int pid = 1000; pid < 2000; ++pid) {
            const std::string id = std::to_string(pid);
            const bool sql = pid % 10 < 3;
            m_processes.add(textFromUtf8(id + (sql ? "=sqlservr.exe" : "=svchost.exe")));
            const std::string port = std::to_string(20000 + pid);
            const std::string listening = "  LISTENING  " + id + "\r\n";
            netstat.append("  TCP    0.0.0.0:")
                .append(port)
                .append("  0.0.0.0:0")
                .append(listening);
            netstat.append("  TCP    127.0.0.1:")
                .append(std::to_string(40000 + pid))
                .append("  0.0.0.0:0")
                .append(listening);
            netstat.append("  TCP    [::]:").append(port).append("  [::]:0").append(listening);
        }
        m_netstat = textFromUtf8(netstat);
    }
    CommandResult runCommand(TextView, const CommandLimits&) override { return {}; }
    bool programOnPath(TextView) override { return false; }
    TextList browseSqlServers(TextList&) override { return {}; }
    void findProcesses(TextView name, TextList& pairs) override {
        for (int i = 0; i < m_processes.count(); ++i) {
            if (m_processes.valueFromIndex(i).find(name) != Text::npos) {
                pairs.add(m_processes[i]);
            }
        }
    }
    std::unique_ptr<ListeningTable> listeningTable() override {
        ++tableReads;
        return listeningTableFromNetstat(m_netstat);
    }
    std::atomic<int> tableReads{0};

private:
    TextList m_processes;
    Text m_netstat;
};

void BM_LocalInstanceScan300Processes(benchmark::State& state) {
    BusyMachine machine;
    int found = 0;
    for (auto _ : state) {
        found = discovery::localInstances(machine, u"sqlser").count();
        benchmark::DoNotOptimize(found);
    }
    state.counters["instances"] = static_cast<double>(found);
    state.counters["table reads per scan"] =
        static_cast<double>(machine.tableReads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LocalInstanceScan300Processes)->Unit(benchmark::kMillisecond);

void BM_ListingSplit(benchmark::State& state) {
    Text listing = u"\r\nServers:\r\n";
    for (int i = 0; i < 500; ++i) {
        listing += u"    HOST" + textFromUtf8(std::to_string(i)) + u"\\SQLEXPRESS\r\n";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(discovery::serverEntriesFromListing(listing));
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_ListingSplit)->Unit(benchmark::kMicrosecond);

// Duplicate removal over n distinct listing names and n distinct Browser entries (letter case
// ignored): the hand-over text of the search task, its split, and the command line's listing.
// Linear: twice the names, twice the time.
void BM_DuplicateRemoval(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    Text listing = u"Servers:\r\n";
    TextList browsed;
    for (int i = 0; i < n; ++i) {
        const Text number = textFromUtf8(std::to_string(i));
        listing += u"    LISTED" + number + u"\r\n";
        browsed.add(u"BROWSED" + number + u"\\SQLEXPRESS");
    }
    std::size_t found = 0;
    for (auto _ : state) {
        found = batch::fServerListing(discovery::serverEntriesFromListing(
                                          discovery::searchOutputText(listing, browsed)))
                    .size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["entries"] = static_cast<double>(found);
}
BENCHMARK(BM_DuplicateRemoval)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond);

// Wall time of a whole search (no listing tool) against a Browser that floods the search with
// full-size answers of new names. Target: the Browser's 2 s, plus the local scan.
void BM_WholeSearchAgainstFloodingBrowser(benchmark::State& state) {
    test::FloodingSqlBrowser browser;
    test::ScopedEnvironment targets(discovery::kBrowseTargetsVariable, browser.target());
    test::ScopedEnvironment path("PATH", "/nonexistent");
    const auto machine = discovery::systemMachine();
    int found = 0;
    for (auto _ : state) {
        found = discovery::findSqlServers(machine).count();
    }
    state.counters["entries"] = static_cast<double>(found);
}
BENCHMARK(BM_WholeSearchAgainstFloodingBrowser)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Wall time of a whole search (listing where a sqlcmd is on the PATH, Browser, local
// instances) against the fake Browser. Target: at most 2.5 s.
void BM_WholeSearchAgainstFakeBrowser(benchmark::State& state) {
    test::FakeSqlBrowser browser;
    test::ScopedEnvironment targets(discovery::kBrowseTargetsVariable, browser.target());
    const auto machine = discovery::systemMachine();
    int found = 0;
    for (auto _ : state) {
        found = discovery::findSqlServers(machine).count();
    }
    state.counters["entries"] = static_cast<double>(found);
}
BENCHMARK(BM_WholeSearchAgainstFakeBrowser)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// This process's peak resident memory, in KiB (VmHWM).
double peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// Wall time of a scan of a /24 (254 addresses) where every address accepts on 1433 and never
// says a word (a listener nobody reads) and no Browser answers, with the connect time-out T
// of the argument in ms. Target: at most 2 T (four rounds of 64 attempts, each T/2).
void BM_ScanSilentSlash24(benchmark::State& state) {
    std::vector<std::unique_ptr<test::DroppedListener>> silent;
    for (int host = 1; host <= 254; ++host) {
        silent.push_back(std::make_unique<test::DroppedListener>(
            ("127.0.9." + std::to_string(host)).c_str(), 1433));
    }
    const auto range = discovery::parseAddressRange(u"127.0.9.0/24").range;
    discovery::ScanOptions options;
    options.connectTimeout = std::chrono::milliseconds(state.range(0));
    std::size_t found = 0;
    for (auto _ : state) {
        found = discovery::scanAddressRange(*range, options).size();
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["T_ms"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ScanSilentSlash24)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Peak memory of scans of growing ranges of refusing loopback addresses (nothing listens):
// what a scan holds is its workers and what answered, so the peak stays flat as the range
// grows from a /24 to a /16.
void BM_ScanMemoryByRangeSize(benchmark::State& state) {
    const std::uint64_t addresses = static_cast<std::uint64_t>(state.range(0));
    const auto range = discovery::parseAddressRange(addresses <= 256    ? u"127.2.0.0/24"
                                                    : addresses <= 1024 ? u"127.2.0.0/22"
                                                                        : u"127.2.0.0/16",
                                                    65536)
                           .range;
    discovery::ScanOptions options;
    options.connectTimeout = std::chrono::milliseconds(2000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(discovery::scanAddressRange(*range, options));
    }
    state.counters["addresses"] = static_cast<double>(range->count());
    state.counters["peak_KiB"] = peakResidentKiB();
}
BENCHMARK(BM_ScanMemoryByRangeSize)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
