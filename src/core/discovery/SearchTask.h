// The background task of the server search, over std::thread. The main thread starts it and
// asks whether it still runs; the body's result is published before the task reports its end.
// Dropping the task never waits: a body that still runs finishes on its own and its result
// is thrown away.
#pragma once

#include "text/Text.h"

#include <functional>
#include <memory>

namespace dbw::discovery {

class SearchTask {
public:
    using Body = std::function<Text()>;
    enum class Status { Created, Running, Ended };

    explicit SearchTask(Body body);
    ~SearchTask();
    SearchTask(const SearchTask&) = delete;
    SearchTask& operator=(const SearchTask&) = delete;

    // Runs the body on a thread of its own (once).
    void Start();
    Status status() const;
    bool running() const { return status() == Status::Running; }
    // The body's result once the task has ended; empty before, and when the body failed.
    Text result() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace dbw::discovery
