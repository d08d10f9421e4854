#include "discovery/SearchTask.h"

#include <atomic>
#include <thread>

namespace dbw::discovery {

struct SearchTask::State {
    std::atomic<Status> status{Status::Created};
    Body body;
    Text result; // written by the task's thread before status becomes Ended
};

SearchTask::SearchTask(Body body) : m_state(std::make_shared<State>()) {
    m_state->body = std::move(body);
}

SearchTask::~SearchTask() = default;

void SearchTask::Start() {
    if (m_state->status.load() != Status::Created) {
        return;
    }
    m_state->status.store(Status::Running);
    try {
        // The thread shares the state, not the task: it may outlive both the task and its owner.
        std::thread([state = m_state] {
            Text result;
            try {
                result = state->body();
            } catch (...) {
                result.clear(); // a failed body ends like one that found nothing
            }
            state->body = nullptr;
            state->result = std::move(result);
            state->status.store(Status::Ended, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        m_state->status.store(Status::Ended);
    }
}

SearchTask::Status SearchTask::status() const {
    return m_state->status.load(std::memory_order_acquire);
}

Text SearchTask::result() const {
    return status() == Status::Ended ? m_state->result : Text();
}

} // namespace dbw::discovery
