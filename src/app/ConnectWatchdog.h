// The command line's bound on connection attempts from outside the driver: an attempt that has
// not ended kGraceSeconds after its connect time-out ends the command (status 1) with a message
// that names the time-out, whatever the driver does meanwhile. The diagnosis' network steps
// (the program's own probe, one connect time-out in all) are bounded the same way.
#pragma once

#include "QtDataAccess.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace dbw::app {

class ConnectWatchdog : public sqldata::ConnectWatch {
public:
    static constexpr int kGraceSeconds = 5;

    // expired: called on the watchdog's thread with the message when an attempt outlives its
    // bound; it is not expected to return (the program's ends the process).
    explicit ConnectWatchdog(std::function<void(const QString&)> expired);
    ~ConnectWatchdog() override;
    ConnectWatchdog(const ConnectWatchdog&) = delete;
    ConnectWatchdog& operator=(const ConnectWatchdog&) = delete;

    std::shared_ptr<void> watch(const ConnectionProperties& properties,
                                int timeoutSeconds) override;
    // The same for the diagnosis' network steps, which share one time-out.
    std::shared_ptr<void> watchNetworkSteps(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<void> add(std::chrono::steady_clock::time_point deadline, QString message);
    struct Attempt {
        std::chrono::steady_clock::time_point deadline;
        QString message;
    };
    void run();

    std::function<void(const QString&)> m_expired;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, Attempt> m_attempts;
    std::uint64_t m_next = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace dbw::app
