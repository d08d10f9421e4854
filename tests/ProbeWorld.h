// A scripted world of SQL Servers for the database probe: the servers by "server:port" as the
// connection is opened, each with its databases, the databases the login may not open and the
// Pantheon probe's answers; and the connection, query and data access that see it, so that
// the walk on one connection and the walk's workers meet the same servers.
#pragma once

#include "db/DataAccess.h"
#include "discovery/DatabaseProbe.h"
#include "text/Text.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dbw::test {

struct ProbeWorld {
    enum class Kind { Up, Refused, Dropped, LoginRefused };
    // The Pantheon probe's row for a database that has the tables (or no row).
    struct PantheonAnswer {
        Text company;
        Text lastLogin;
        bool hasRow = true;
    };
    struct Server {
        Kind kind = Kind::Up;
        TextList databases;
        std::set<Text> refused;                  // databases the login may not open
        std::map<Text, PantheonAnswer> pantheon; // database -> answer
    };
    std::map<Text, Server> servers;

    // A dropped server keeps a connect waiting until released (or for a moment), then times
    // out, so that the workers finish out of list order.
    mutable std::mutex mutex;
    mutable std::condition_variable opened;
    bool holdDropped = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            holdDropped = false;
        }
        opened.notify_all();
    }

    static Text where(const ConnectionProperties& p) {
        return p.Server + u":" + textFromUtf8(std::to_string(p.Port));
    }
    const Server* find(const ConnectionProperties& p) const {
        const auto it = servers.find(where(p));
        return it == servers.end() ? nullptr : &it->second;
    }
};

inline ProbeWorld::Server up(TextList databases) {
    ProbeWorld::Server s;
    s.databases = std::move(databases);
    return s;
}
inline ProbeWorld::Server down(ProbeWorld::Kind kind) {
    ProbeWorld::Server s;
    s.kind = kind;
    return s;
}

// Signs in with the operator's Windows account only, as the walk does.
class ProbeConnection : public Connection {
public:
    explicit ProbeConnection(const ProbeWorld& world) : m_world(world) {}
    void Connect() override {
        using Kind = ProbeWorld::Kind;
        m_open = false;
        if (properties.Authentication != kAuthWindows) {
            throw DataAccessError("expected Windows authentication");
        }
        const ProbeWorld::Server* s = m_world.find(properties);
        if (s == nullptr) {
            throw DataAccessError("Named Pipes Provider: Could not open a connection to " +
                                  utf8FromText(ProbeWorld::where(properties)));
        }
        if (s->kind == Kind::Refused) {
            throw DataAccessError("Connection refused");
        }
        if (s->kind == Kind::Dropped) {
            std::unique_lock lock(m_world.mutex);
            m_world.opened.wait_for(lock, std::chrono::milliseconds(50),
                                    [&] { return !m_world.holdDropped; });
            if (m_world.holdDropped) {
                m_world.opened.wait(lock, [&] { return !m_world.holdDropped; });
            }
            throw DataAccessError("Login timeout expired");
        }
        if (s->kind == Kind::LoginRefused) {
            throw DataAccessError("Login failed for user 'DOMAIN\\operator'");
        }
        if (s->refused.count(properties.Database) != 0) {
            throw DataAccessError("Cannot open database \"" + utf8FromText(properties.Database) +
                                  "\"");
        }
        m_open = true;
    }
    void Disconnect() override { m_open = false; }
    bool Connected() const override { return m_open; }
    void GetDatabaseNames(TextList& names) override {
        for (const Text& n : m_world.find(properties)->databases) {
            names.add(n);
        }
    }

private:
    const ProbeWorld& m_world;
    bool m_open = false;
};

// Answers the Pantheon probe by field name for the databases that have the tables; any other
// statement, or a database without them, fails as SQL Server does. Records what it ran.
class ProbeQuery : public Query {
public:
    explicit ProbeQuery(const ProbeWorld& world, Connection* connection = nullptr)
        : m_world(world), m_connection(connection) {}
    std::vector<Text> ran;

    void setConnection(Connection& c) override { m_connection = &c; }
    void Open() override {
        ran.push_back(SQL());
        const ConnectionProperties& p = m_connection->properties;
        const ProbeWorld::Server* s = m_world.find(p);
        if (SQL() != discovery::kPantheonProbeQuery || s == nullptr ||
            s->pantheon.count(p.Database) == 0) {
            throw DataAccessError("Invalid object name 'tPA_SysLog'.");
        }
        m_answer = s->pantheon.at(p.Database);
        m_active = true;
    }
    void Close() override { m_active = false; }
    bool Active() const override { return m_active; }
    void Execute() override { Open(); }
    Field field(int) const override { return {}; }
    Field fieldByName(TextView name) const override {
        if (!m_answer.hasRow) {
            return {};
        }
        if (name == u"acRegUser") {
            return Field::text(m_answer.company);
        }
        if (name == u"adLastLogin") {
            return Field::text(m_answer.lastLogin);
        }
        throw DataAccessError("Field not found");
    }

private:
    const ProbeWorld& m_world;
    Connection* m_connection;
    ProbeWorld::PantheonAnswer m_answer;
    bool m_active = false;
};

class ProbeDataAccess : public DataAccess {
public:
    explicit ProbeDataAccess(const ProbeWorld& world) : m_world(world) {}
    std::unique_ptr<Connection> createConnection() override {
        return std::make_unique<ProbeConnection>(m_world);
    }
    std::unique_ptr<Query> createQuery() override { return std::make_unique<ProbeQuery>(m_world); }

private:
    const ProbeWorld& m_world;
};

} // namespace dbw::test
