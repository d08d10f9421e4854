#include "ConnectWatchdog.h"

#include "QtText.h"

namespace dbw::app {

ConnectWatchdog::ConnectWatchdog(std::function<void(const QString&)> expired)
    : m_expired(std::move(expired)), m_thread([this] { run(); }) {}

ConnectWatchdog::~ConnectWatchdog() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::shared_ptr<void> ConnectWatchdog::watch(const ConnectionProperties& properties,
                                             int timeoutSeconds) {
    // The provider, not the server text: an ODBC connection string may hold a password.
    const QString message =
        QStringLiteral("A connection attempt (provider \"%1\") did not end within its connect "
                       "time-out of %2 s: its driver does not keep to the time-out, so the "
                       "command was stopped %3 s after it.")
            .arg(toQString(properties.ProviderName))
            .arg(timeoutSeconds)
            .arg(kGraceSeconds);
    return add(std::chrono::steady_clock::now() +
                   std::chrono::seconds(timeoutSeconds + kGraceSeconds),
               message);
}

std::shared_ptr<void> ConnectWatchdog::watchNetworkSteps(std::chrono::milliseconds timeout) {
    const QString message =
        QStringLiteral("The diagnosis' network steps (name, instance, TCP, greeting, TLS) did "
                       "not end within their connect time-out of %1 s, so the command was "
                       "stopped %2 s after it.")
            .arg(QString::number(static_cast<double>(timeout.count()) / 1000.0))
            .arg(kGraceSeconds);
    return add(std::chrono::steady_clock::now() + timeout + std::chrono::seconds(kGraceSeconds),
               message);
}

std::shared_ptr<void> ConnectWatchdog::add(std::chrono::steady_clock::time_point deadline,
                                           QString message) {
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(m_mutex);
        id = ++m_next;
        m_attempts.emplace(id, Attempt{deadline, std::move(message)});
    }
    m_changed.notify_all();
    return std::shared_ptr<void>(nullptr, [this, id](void*) {
        {
            const std::lock_guard lock(m_mutex);
            m_attempts.erase(id);
        }
        m_changed.notify_all();
    });
}

void ConnectWatchdog::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_attempts.empty()) {
            m_changed.wait(lock);
            continue;
        }
        auto first = m_attempts.begin();
        for (auto it = m_attempts.begin(); it != m_attempts.end(); ++it) {
            if (it->second.deadline < first->second.deadline) {
                first = it;
            }
        }
        if (std::chrono::steady_clock::now() >= first->second.deadline) {
            const QString message = first->second.message;
            m_attempts.erase(first);
            lock.unlock();
            m_expired(message);
            lock.lock();
            continue;
        }
        // A copy: the attempt may end (and its entry go) while this waits.
        const auto deadline = first->second.deadline;
        m_changed.wait_until(lock, deadline);
    }
}

} // namespace dbw::app
