/*
 * Drives a wizard::Timer with a QTimer for as long as this object lives, so the model must outlive
 * it.
 */
#include "FormTimer.h"

namespace dbw::gui {

FormTimer::FormTimer(wizard::Timer& model, QObject* parent, std::function<void()> onTick)
    : QObject(parent), m_model(model) {
    connect(&m_timer, &QTimer::timeout, this, [onTick = std::move(onTick)] { onTick(); });
    m_model.setDriver(this);
}

FormTimer::~FormTimer() {
    // Otherwise the model would keep a dangling driver pointer.
    m_model.setDriver(nullptr);
}

void FormTimer::start(int intervalMs) {
    m_timer.start(intervalMs);
}

void FormTimer::stop() {
    m_timer.stop();
}

} // namespace dbw::gui
