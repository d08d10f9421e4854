// A scripted data-access library for unit tests: connections succeed or fail by a rule the
// test gives, record what they were opened with, and queries answer from a table of results.
#pragma once

#include "db/DataAccess.h"

#include <functional>
#include <map>
#include <vector>

namespace dbw::test {

class FakeConnection : public Connection {
public:
    // Returns an error message to fail the Connect, or the empty string to succeed.
    std::function<std::string(const ConnectionProperties&)> rule = [](auto&) { return ""; };
    std::vector<ConnectionProperties> opened; // every successful Connect
    int connectCalls = 0;
    TextList databaseNames;

    void Connect() override {
        ++connectCalls;
        if (const std::string error = rule(properties); !error.empty()) {
            m_open = false;
            throw DataAccessError(error);
        }
        m_open = true;
        opened.push_back(properties);
    }
    void Disconnect() override { m_open = false; }
    bool Connected() const override { return m_open; }
    void GetDatabaseNames(TextList& names) override {
        for (const auto& n : databaseNames) {
            names.add(n);
        }
    }

private:
    bool m_open = false;
};

class FakeQuery : public Query {
public:
    // Statement (with macros put in) -> first row; a statement not in the map fails.
    std::map<Text, std::vector<Field>> results;
    std::vector<Text> ran;
    int closeCalls = 0;

    void setConnection(Connection& c) override { m_connection = &c; }
    void Open() override {
        const Text sql = expandedSQL();
        ran.push_back(sql);
        const auto it = results.find(sql);
        if (it == results.end()) {
            throw DataAccessError("Syntax error in \"" + utf8FromText(sql) + "\"");
        }
        m_row = it->second;
        m_active = true;
    }
    void Close() override {
        ++closeCalls;
        m_active = false;
    }
    bool Active() const override { return m_active; }
    void Execute() override { Open(); }
    Field field(int index) const override {
        if (index < 0 || static_cast<std::size_t>(index) >= m_row.size()) {
            if (m_row.empty()) {
                return {}; // no rows: null
            }
            throw DataAccessError("Field index out of range");
        }
        return m_row[static_cast<std::size_t>(index)];
    }
    Field fieldByName(TextView) const override { return field(0); }

    Connection* m_connection = nullptr;

private:
    std::vector<Field> m_row;
    bool m_active = false;
};

class FakeDataAccess : public DataAccess {
public:
    FakeQuery* lastQuery = nullptr;
    std::unique_ptr<Connection> createConnection() override {
        return std::make_unique<FakeConnection>();
    }
    std::unique_ptr<Query> createQuery() override {
        auto q = std::make_unique<FakeQuery>();
        lastQuery = q.get();
        return q;
    }
};

} // namespace dbw::test
