// The database walk off the main thread: several servers at once, each by a worker with its
// own data access (a connection belongs to the thread that made it), the databases of one
// server in order on its session. The owner's thread commits the results in list order, so
// that it reports exactly what the sequential walk (pAutoFindERPDatabases) reports, only
// sooner.
#pragma once

#include "discovery/DatabaseProbe.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace dbw::discovery {

// Makes a worker's data access; called on the worker's thread, which alone uses what it
// makes.
using DataAccessFactory = std::function<std::unique_ptr<DataAccess>()>;

// How many servers are walked at once at most. A worker that waits for a server which never
// answers costs a thread and a socket, nothing more, so every entry of a listing gets its own
// worker up to this many: a large site's listing of gone or firewalled servers (a few dozen)
// costs one connect time-out, not one per round of workers.
inline constexpr int kWalkWorkers = 64;

class ParallelWalk {
public:
    // With a login, every server is signed in to with it instead of the Windows account.
    ParallelWalk(DataAccessFactory factory, const TextList& servers, Text c_erp, Text c_provider,
                 int workers = kWalkWorkers, std::optional<SqlLogin> login = std::nullopt);
    // Cancels what still runs and waits for the workers: a connection attempt already in a
    // driver ends within that attempt's connect time-out.
    ~ParallelWalk();
    ParallelWalk(const ParallelWalk&) = delete;
    ParallelWalk& operator=(const ParallelWalk&) = delete;

    // Adds the cause to each server failure's line (before Start).
    void explainFailures(FailureExplainer explain);
    // Starts the workers (once).
    void Start();

    // Hands to `report` what is due: the lines and rows of each server once every server
    // before it in the list is done (the first unfinished server's as they come). True once
    // every server has been committed. Never clears the log (the caller does, at the start).
    bool commit(ProbeReport& report);
    // The entry the commit waits for (the first one not done); empty when none.
    Text waitingFor() const;
    bool done() const;
    // How many servers have been walked to their end (committed or not).
    std::size_t walked() const;
    // Waits until a worker reports something or ends, at most maxMs milliseconds.
    void waitForProgress(int maxMs) const;

    // Ends the walk: nothing more is started, the workers stop at their next cancellation
    // point, and `report` gets, in list order, every line and row found so far, then one
    // line for each server that was not finished. Returns those servers' entries.
    TextList stop(ProbeReport& report);
    // Ends the walk without reporting anything.
    void cancel();
    // Whether every worker has returned (a stopped walk may still wait for a driver).
    bool idle() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads;
    int m_workers;
};

// Walks the servers with workers and waits for the end, reporting as pAutoFindERPDatabases
// does (log cleared first). For callers without an event loop (the command line).
void walkInParallel(DataAccessFactory factory, const TextList& servers, TextView c_erp,
                    TextView c_provider, ProbeReport& report, int workers = kWalkWorkers,
                    std::optional<SqlLogin> login = std::nullopt, FailureExplainer explain = {});

} // namespace dbw::discovery
