// A timer of the form: its interval and enabled state are the form's; the window makes it
// tick (with a QTimer) through the TimerDriver it registers, and calls the form's tick handler.
#pragma once

namespace dbw::wizard {

class TimerDriver {
public:
    virtual ~TimerDriver() = default;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
};

class Timer {
public:
    explicit Timer(int intervalMs) : Interval(intervalMs) {}

    const int Interval;

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled) {
        if (enabled == m_enabled) {
            return;
        }
        m_enabled = enabled;
        if (m_driver != nullptr) {
            enabled ? m_driver->start(Interval) : m_driver->stop();
        }
    }
    // The driver that makes the timer tick (nullptr: none; the form is then ticked by hand).
    void setDriver(TimerDriver* driver) {
        m_driver = driver;
        if (m_driver != nullptr && m_enabled) {
            m_driver->start(Interval);
        }
    }

private:
    bool m_enabled = false;
    TimerDriver* m_driver = nullptr;
};

} // namespace dbw::wizard
