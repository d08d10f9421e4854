#include "discovery/ParallelWalk.h"

#include "system/Secrets.h"
#include "text/TextRules.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <variant>

namespace dbw::discovery {

namespace {

// A server that answered, with the number of databases it listed.
struct Answered {
    std::size_t databases;
};
using Event = std::variant<Text, DatabaseRow, Answered>; // a log line, a row, an answer

void deliver(const Event& event, ProbeReport& report) {
    if (const Text* line = std::get_if<Text>(&event)) {
        report.logLine(*line);
    } else if (const Answered* answered = std::get_if<Answered>(&event)) {
        report.serverAnswered(answered->databases);
    } else {
        report.addRow(std::get<DatabaseRow>(event));
    }
}

} // namespace

struct ParallelWalk::State {
    DataAccessFactory factory;
    std::vector<Text> servers;
    Text erp;
    Text provider;
    std::optional<SqlLogin> login;
    FailureExplainer explain;

    ~State() {
        if (login) {
            wipe(login->password);
        }
    }

    std::atomic<bool> cancel{false};
    std::atomic<std::size_t> next{0}; // the next entry a worker takes
    std::atomic<int> running{0};      // workers that have not returned

    struct Slot {
        std::vector<Event> events;
        bool done = false; // walked to its end
    };
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Slot> slots; // under mutex

    // The owner's thread only: how far the commit has come.
    std::size_t committedServer = 0;
    std::size_t committedEvent = 0;

    void record(std::size_t index, Event event) {
        {
            std::lock_guard lock(mutex);
            slots[index].events.push_back(std::move(event));
        }
        changed.notify_all();
    }
    // The worker is done with the entry: walked to its end, or stopped on the way.
    void markWalked(std::size_t index, bool walked) {
        {
            std::lock_guard lock(mutex);
            slots[index].done = walked;
        }
        changed.notify_all();
    }
    void work();
};

namespace {

// A worker's report: every line and row is kept in its server's slot.
class SlotReport : public ProbeReport {
public:
    SlotReport(const std::function<void(Event)>& record) : m_record(record) {}
    void clearLog() override {}
    void logLine(TextView line) override { m_record(Text(line)); }
    void addRow(const DatabaseRow& row) override { m_record(row); }
    void serverAnswered(std::size_t databases) override { m_record(Answered{databases}); }

private:
    const std::function<void(Event)>& m_record;
};

} // namespace

void ParallelWalk::State::work() {
    std::unique_ptr<DataAccess> library;
    Text libraryFailure;
    for (;;) {
        const std::size_t index = next.fetch_add(1);
        if (index >= servers.size() || cancel.load()) {
            break;
        }
        const std::function<void(Event)> keep = [this, index](Event e) {
            record(index, std::move(e));
        };
        SlotReport report(keep);
        bool walked = true;
        try {
            if (!library && libraryFailure.empty()) {
                library = factory();
            }
            if (!library) {
                throw DataAccessError(libraryFailure.empty() ? "No data access."
                                                             : utf8FromText(libraryFailure));
            }
            // This entry's own connection, query and connector, made and ended on this thread.
            std::unique_ptr<Connection> connection = library->createConnection();
            std::unique_ptr<Query> query = library->createQuery();
            query->setConnection(*connection);
            TSQL sql(*library);
            ProbeContext context{sql,
                                 *connection,
                                 *query,
                                 [&connection] {
                                     TextList names;
                                     connection->GetDatabaseNames(names);
                                     return names;
                                 },
                                 report,
                                 login ? &*login : nullptr,
                                 &explain};
            walked = walkServer(context, servers[index], erp, provider, &cancel);
        } catch (const std::exception& e) {
            if (!library) {
                libraryFailure = textFromUtf8(e.what());
            }
            if (cancel.load()) {
                walked = false;
            } else {
                const ServerAndPort split = splitServerEntry(servers[index]);
                report.logLine(u"Error connecting to server " + split.server + u":" + split.port +
                               u" - " + textFromUtf8(e.what()));
            }
        }
        markWalked(index, walked);
    }
    library.reset();
}

ParallelWalk::ParallelWalk(DataAccessFactory factory, const TextList& servers, Text c_erp,
                           Text c_provider, int workers, std::optional<SqlLogin> login)
    : m_state(std::make_shared<State>()), m_workers(std::max(1, workers)) {
    m_state->factory = std::move(factory);
    for (const Text& entry : servers) {
        m_state->servers.push_back(entry);
    }
    m_state->erp = std::move(c_erp);
    m_state->provider = std::move(c_provider);
    m_state->login = std::move(login);
    m_state->slots.resize(m_state->servers.size());
}

void ParallelWalk::explainFailures(FailureExplainer explain) {
    m_state->explain = std::move(explain);
}

ParallelWalk::~ParallelWalk() {
    cancel();
    for (std::thread& t : m_threads) {
        t.join();
    }
}

void ParallelWalk::Start() {
    if (!m_threads.empty()) {
        return;
    }
    const std::size_t count =
        std::min(m_state->servers.size(), static_cast<std::size_t>(m_workers));
    for (std::size_t i = 0; i < count; ++i) {
        m_state->running.fetch_add(1);
        try {
            m_threads.emplace_back([state = m_state] {
                state->work();
                state->running.fetch_sub(1);
                state->changed.notify_all();
            });
        } catch (const std::system_error&) {
            m_state->running.fetch_sub(1);
            break;
        }
    }
    if (m_threads.empty() && count > 0) {
        // No thread could be started: walk here, in order.
        m_state->running.fetch_add(1);
        m_state->work();
        m_state->running.fetch_sub(1);
    }
}

bool ParallelWalk::commit(ProbeReport& report) {
    State& s = *m_state;
    while (s.committedServer < s.servers.size()) {
        std::vector<Event> fresh;
        bool finished = false;
        {
            std::lock_guard lock(s.mutex);
            const auto& slot = s.slots[s.committedServer];
            fresh.assign(slot.events.begin() + static_cast<std::ptrdiff_t>(s.committedEvent),
                         slot.events.end());
            finished = slot.done;
        }
        s.committedEvent += fresh.size();
        for (const Event& e : fresh) {
            deliver(e, report);
        }
        if (!finished) {
            return false;
        }
        ++s.committedServer;
        s.committedEvent = 0;
    }
    return true;
}

Text ParallelWalk::waitingFor() const {
    const State& s = *m_state;
    return s.committedServer < s.servers.size() ? s.servers[s.committedServer] : Text();
}

bool ParallelWalk::done() const {
    return m_state->committedServer >= m_state->servers.size();
}

std::size_t ParallelWalk::walked() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<std::size_t>(std::count_if(m_state->slots.begin(), m_state->slots.end(),
                                                  [](const State::Slot& s) { return s.done; }));
}

void ParallelWalk::waitForProgress(int maxMs) const {
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait_for(lock, std::chrono::milliseconds(maxMs));
}

TextList ParallelWalk::stop(ProbeReport& report) {
    State& s = *m_state;
    s.cancel.store(true);
    std::vector<std::vector<Event>> found;
    std::vector<bool> finished;
    {
        std::lock_guard lock(s.mutex);
        for (std::size_t i = s.committedServer; i < s.servers.size(); ++i) {
            const auto& slot = s.slots[i];
            const std::size_t from = i == s.committedServer ? s.committedEvent : 0;
            found.emplace_back(slot.events.begin() + static_cast<std::ptrdiff_t>(from),
                               slot.events.end());
            finished.push_back(slot.done);
        }
    }
    TextList unfinished;
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const Event& e : found[i]) {
            deliver(e, report);
        }
        if (!finished[i]) {
            unfinished.add(s.servers[s.committedServer + i]);
        }
    }
    for (const Text& entry : unfinished) {
        const ServerAndPort split = splitServerEntry(entry);
        report.logLine(u"Stopped before server " + split.server + u":" + split.port +
                       u" was finished");
    }
    s.committedServer = s.servers.size();
    s.committedEvent = 0;
    return unfinished;
}

void ParallelWalk::cancel() {
    m_state->cancel.store(true);
    m_state->committedServer = m_state->servers.size();
}

bool ParallelWalk::idle() const {
    return m_state->running.load() == 0;
}

void walkInParallel(DataAccessFactory factory, const TextList& servers, TextView c_erp,
                    TextView c_provider, ProbeReport& report, int workers,
                    std::optional<SqlLogin> login, FailureExplainer explain) {
    report.clearLog();
    ParallelWalk walk(std::move(factory), servers, Text(c_erp), Text(c_provider), workers,
                      std::move(login));
    walk.explainFailures(std::move(explain));
    walk.Start();
    while (!walk.commit(report)) {
        walk.waitForProgress(100);
    }
}

} // namespace dbw::discovery
