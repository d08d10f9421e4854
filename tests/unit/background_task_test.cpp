// The background task of the window's network actions: its job runs on a thread of its own
// and its commit on the owner's; a cancel returns at once and drops what the job returns, and
// the job's thread is counted until it has returned; an error the job throws reaches the
// owner at the commit; without a background the job runs before Start returns.
#include "tasks/BackgroundTask.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace dbw;
using namespace std::chrono_literals;

namespace {

// Waits until the task's job has returned, at most 10 s.
bool finishes(const tasks::BackgroundTask& task) {
    for (int i = 0; i < 1000 && !task.finished(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return task.finished();
}

} // namespace

TEST(BackgroundTask, TheJobRunsAwayAndItsCommitHere) {
    const auto owner = std::this_thread::get_id();
    std::thread::id jobThread;
    std::thread::id commitThread;
    tasks::BackgroundTask task(u"Connecting to h as u", 15s, [&]() -> tasks::Commit {
        jobThread = std::this_thread::get_id();
        return [&] { commitThread = std::this_thread::get_id(); };
    });
    EXPECT_FALSE(task.commit()) << "nothing to commit before Start";
    task.Start();
    ASSERT_TRUE(finishes(task));
    EXPECT_TRUE(task.commit());
    EXPECT_FALSE(task.commit()) << "a commit is done once";
    EXPECT_NE(jobThread, owner);
    EXPECT_EQ(commitThread, owner);
}

TEST(BackgroundTask, CancelReturnsAtOnceAndDropsTheResult) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool committed = false;
    auto task =
        std::make_unique<tasks::BackgroundTask>(u"w", 15s, [&, released]() -> tasks::Commit {
            released.wait(); // a driver call that does not return
            return [&] { committed = true; };
        });
    const int before = tasks::unfinishedJobs();
    task->Start();
    EXPECT_EQ(tasks::unfinishedJobs(), before + 1);
    const auto asked = std::chrono::steady_clock::now();
    task->cancel();
    task.reset(); // dropping it waits for nothing either
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 100ms);
    EXPECT_FALSE(tasks::waitForJobs(50ms)) << "the job's thread is still counted";
    release.set_value();
    EXPECT_TRUE(tasks::waitForJobs(10s));
    EXPECT_EQ(tasks::unfinishedJobs(), before);
    EXPECT_FALSE(committed);
}

TEST(BackgroundTask, AnErrorOfTheJobReachesTheOwnerAtTheCommit) {
    tasks::BackgroundTask task(u"w", 0s,
                               []() -> tasks::Commit { throw std::runtime_error("port refused"); });
    task.Start();
    ASSERT_TRUE(finishes(task));
    EXPECT_THROW(task.commit(), std::runtime_error);
}

TEST(BackgroundTask, WithoutABackgroundTheJobRunsInStart) {
    std::thread::id jobThread;
    tasks::BackgroundTask task(u"w", 0s, [&]() -> tasks::Commit {
        jobThread = std::this_thread::get_id();
        return {};
    });
    task.Start(false);
    EXPECT_TRUE(task.finished());
    EXPECT_EQ(jobThread, std::this_thread::get_id());
    EXPECT_TRUE(task.commit());
}

TEST(BackgroundTask, TheProgressSaysWhatAndForHowLong) {
    tasks::BackgroundTask task(u"Connecting to 127.0.0.1:3306 as erp", 15s,
                               []() -> tasks::Commit { return {}; });
    EXPECT_EQ(task.progressText(), u"Connecting to 127.0.0.1:3306 as erp\u2026 0 s of 15");
    tasks::BackgroundTask unbounded(u"Checking", 0s, []() -> tasks::Commit { return {}; });
    EXPECT_EQ(unbounded.progressText(), u"Checking\u2026 0 s");
}
