// How long the window leaves the operator without an answer, measured as assistive technology
// meets it: a thread of its own asks the window for its accessible name every 20 ms (the
// question runs on the window's thread, as a screen reader's does) and keeps the longest time
// a question waited. The window's thread must run its event loop meanwhile (QTest::qWait).
#pragma once

#include <QAccessible>
#include <QMetaObject>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace dbw::test {

class StallProbe {
public:
    explicit StallProbe(QWidget& window) : m_window(window) {
        m_thread = std::thread([this] { ask(); });
    }
    ~StallProbe() { stop(); }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    // Ends the questions (the event loop answers the last one) and returns the longest wait.
    std::chrono::milliseconds stop() {
        m_stop.store(true);
        while (m_thread.joinable() && !m_done.load()) {
            QTest::qWait(5);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return longest();
    }
    std::chrono::milliseconds longest() const {
        return std::chrono::milliseconds(m_longest.load());
    }

private:
    void ask() {
        using Clock = std::chrono::steady_clock;
        while (!m_stop.load()) {
            const auto asked = Clock::now();
            QMetaObject::invokeMethod(
                &m_window,
                [this] {
                    if (QAccessibleInterface* a =
                            QAccessible::queryAccessibleInterface(&m_window)) {
                        (void)a->text(QAccessible::Name);
                    }
                },
                Qt::BlockingQueuedConnection);
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
            m_longest.store(std::max<long long>(m_longest.load(), waited));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_done.store(true);
    }

    QWidget& m_window;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<long long> m_longest{0};
    std::thread m_thread;
};

} // namespace dbw::test
