/*
 * Runs a job on a detached thread and hands its result to the owner through a shared state. The
 * thread stores a commit or an exception and then sets an atomic flag; the owner polls that flag
 * and calls commit() to apply the result or rethrow the error. Cancelling marks the state and
 * returns at once. Both sides hold the state, so it outlives a task destroyed in mid-job. A
 * process-wide count of running threads lets callers wait for those left behind.
 */
#include "tasks/BackgroundTask.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace dbw::tasks {

namespace {

// The jobs' threads that have not returned. Never destroyed: a thread left in a driver call
// may return while the program ends.
struct Registry {
    std::mutex mutex;
    std::condition_variable returned;
    int running = 0;
};

Registry& registry() {
    static Registry* r = new Registry; // NOLINT(cppcoreguidelines-owning-memory): see above
    return *r;
}

} // namespace

struct BackgroundTask::State {
    Job job;
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};
    // Written by the job's thread before `finished` is set; read by the owner after.
    Commit commit;
    std::exception_ptr error;

    // The job is released before the thread is counted as returned, so what it captured is gone
    // once waitForJobs() succeeds.
    void run() {
        try {
            commit = job();
        } catch (...) {
            error = std::current_exception();
        }
        job = nullptr; // what the job holds goes now, on its own thread
        if (cancelled.load()) {
            commit = nullptr;
            error = nullptr;
        }
        finished.store(true);
    }
};

BackgroundTask::BackgroundTask(Text doing, std::chrono::seconds deadline, Job job)
    : m_state(std::make_shared<State>()), m_doing(std::move(doing)), m_deadline(deadline),
      m_started(std::chrono::steady_clock::now()) {
    m_state->job = std::move(job);
}

BackgroundTask::~BackgroundTask() {
    cancel();
}

void BackgroundTask::Start(bool inBackground) {
    // An empty job is never run: finished() stays false and commit() keeps returning false.
    if (!m_state->job) {
        return;
    }
    m_started = std::chrono::steady_clock::now();
    if (inBackground) {
        Registry& r = registry();
        {
            // Counted before the thread exists, so a wait begun right after Start sees it and a
            // quick job cannot decrement first.
            std::lock_guard lock(r.mutex);
            ++r.running;
        }
        try {
            std::thread([state = m_state] {
                state->run();
                Registry& reg = registry();
                {
                    std::lock_guard lock(reg.mutex);
                    --reg.running;
                }
                reg.returned.notify_all();
            }).detach();
            return;
        } catch (const std::system_error&) {
            std::lock_guard lock(r.mutex);
            --r.running; // no thread to be had: the job runs here
        }
    }
    m_state->run();
}

bool BackgroundTask::finished() const {
    return m_state->finished.load();
}

bool BackgroundTask::cancelled() const {
    return m_state->cancelled.load();
}

bool BackgroundTask::commit() {
    if (m_committed || cancelled() || !finished()) {
        return false;
    }
    // Set before the error is rethrown or the commit runs, so a commit that throws is not tried
    // again.
    m_committed = true;
    const Commit commit = std::move(m_state->commit);
    m_state->commit = nullptr;
    if (const std::exception_ptr error = std::exchange(m_state->error, nullptr)) {
        std::rethrow_exception(error);
    }
    if (commit) {
        commit();
    }
    return true;
}

void BackgroundTask::cancel() {
    // After a commit this does nothing, and cancelled() stays false.
    if (m_committed || m_state->cancelled.exchange(true)) {
        return;
    }
    // The job's thread writes the result until it sets finished, so it may be cleared from here
    // only after that.
    if (m_state->finished.load()) {
        // Returned but not committed: its result goes here.
        m_state->commit = nullptr;
        m_state->error = nullptr;
    }
}

std::chrono::milliseconds BackgroundTask::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 m_started);
}

Text BackgroundTask::progressText() const {
    // Whole seconds, rounded down: 4999 ms shows as 4 s. The deadline is display text here and
    // stops nothing.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count();
    Text text = m_doing + u"\u2026 " + textFromUtf8(std::to_string(seconds)) + u" s";
    if (m_deadline.count() > 0) {
        text += u" of " + textFromUtf8(std::to_string(m_deadline.count()));
    }
    return text;
}

int unfinishedJobs() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.running;
}

bool waitForJobs(std::chrono::milliseconds max) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    // The predicate is tested under the lock before waiting, so with no jobs running this returns
    // true at once.
    return r.returned.wait_for(lock, max, [&r] { return r.running == 0; });
}

} // namespace dbw::tasks
