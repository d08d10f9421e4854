// Makes a timer of the form tick: a QTimer started and stopped by the form's timer, calling
// back on every timeout.
#pragma once

#include "wizard/Timer.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace dbw::gui {

class FormTimer : public QObject, public wizard::TimerDriver {
public:
    FormTimer(wizard::Timer& model, QObject* parent, std::function<void()> onTick);
    ~FormTimer() override;

    void start(int intervalMs) override;
    void stop() override;
    bool active() const { return m_timer.isActive(); }

private:
    wizard::Timer& m_model;
    QTimer m_timer;
};

} // namespace dbw::gui
