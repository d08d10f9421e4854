// One network action of the window off the event loop: a job on a std::thread of its own,
// with the text of what it does, a deadline it is shown against, and cancellation. The job
// returns what is to be done with its result; the owner's thread does it (from its timer,
// as the database walk's results are committed), so the job touches nothing of the form.
//
// Cancelling never waits: the job's thread is left to end on its own (a driver call cannot
// be interrupted) and what it returns is dropped. Every job's thread is counted until it has
// returned, so a program can leave without waiting for a driver and a test can wait for the
// stragglers before it frees what they use.
#pragma once

#include "text/Text.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace dbw::tasks {

// What a job that was cancelled is reported as.
inline constexpr char16_t kCancelledByOperator[] = u"Cancelled by the operator";

// What to do with a job's result, on the owner's thread; empty: nothing.
using Commit = std::function<void()>;
// The job: runs on the task's thread, touches only what it owns, and returns its commit.
using Job = std::function<Commit()>;

class BackgroundTask {
public:
    // `doing`: what the job does, in the operator's words ("Connecting to 127.0.0.1:3306 as
    // erp"); `deadline`: how long it may take (0: not said).
    BackgroundTask(Text doing, std::chrono::seconds deadline, Job job);
    // Drops the task without waiting (as cancel()).
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Runs the job on a thread of its own (once). inBackground false, or no thread to be had:
    // the job runs here, to its end, before Start returns.
    void Start(bool inBackground = true);
    // The job has returned (its commit is ready).
    bool finished() const;
    bool cancelled() const;
    // Once the job has returned: does its commit (once) and returns true. An error the job
    // threw is thrown here, on the owner's thread. False while the job runs or once cancelled.
    bool commit();
    // Ends the wait at once: the commit is dropped, the job's thread ends on its own.
    void cancel();

    const Text& doing() const { return m_doing; }
    std::chrono::seconds deadline() const { return m_deadline; }
    std::chrono::milliseconds elapsed() const;
    // What the task does and for how long: "Connecting to 127.0.0.1:3306 as erp… 4 s of 15".
    Text progressText() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    Text m_doing;
    std::chrono::seconds m_deadline;
    std::chrono::steady_clock::time_point m_started;
    bool m_committed = false;
};

// How many jobs' threads have not returned yet, cancelled ones included.
int unfinishedJobs();
// Waits until every job's thread has returned, at most `max`; whether they all had.
bool waitForJobs(std::chrono::milliseconds max);

} // namespace dbw::tasks
