// A scripted machine for the server search: the listing command's result, the Browser's
// answers, the processes and their listening ports. Records what the search asked of it.
#pragma once

#include "discovery/Machine.h"
#include "system/UdpSocket.h"
#include "wizard/DBConnectForm.h"

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dbw::test {

class FakeMachine : public discovery::Machine {
public:
    // What the listing command gives (any command text).
    CommandResult listing{u"", true, 0};
    bool sqlcmdOnPath = true;
    TextList browsed;
    TextList browserNotes;
    // Running processes, as id=name pairs, in the system's order.
    TextList processes;
    // The connection table: the listening ports of each process id, in table order.
    std::map<Text, TextList> listeningPorts;
    // What host names resolve to ("localhost" is 127.0.0.1; others resolve to nothing), and
    // the names asked, in order. Nothing is asked of the system's resolver.
    std::map<Text, std::vector<std::uint32_t>> hosts;
    std::vector<Text> resolved() const {
        std::lock_guard lock(m_mutex);
        return m_resolved;
    }
    // A Browser search that fails with this text (thrown), when set.
    std::string browserFailure;
    // What a scan of any range finds, and how many addresses each scan was given.
    std::vector<discovery::ServerEntry> scanned;
    std::vector<std::uint64_t> scans() const {
        std::lock_guard lock(m_mutex);
        return m_scans;
    }

    std::vector<Text> commands() const {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    int tableReads() const {
        std::lock_guard lock(m_mutex);
        return m_tableReads;
    }

    CommandResult runCommand(TextView command, const CommandLimits& limits) override {
        std::lock_guard lock(m_mutex);
        m_commands.emplace_back(command);
        m_limits.push_back(limits);
        return listing;
    }
    std::vector<CommandLimits> limits() const {
        std::lock_guard lock(m_mutex);
        return m_limits;
    }
    bool programOnPath(TextView program) override {
        return program == u"sqlcmd" ? sqlcmdOnPath : false;
    }
    std::vector<std::uint32_t> resolveHost(TextView host) override {
        std::lock_guard lock(m_mutex);
        m_resolved.emplace_back(host);
        if (host == u"localhost") {
            return {kIpv4Loopback};
        }
        const auto it = hosts.find(Text(host));
        return it == hosts.end() ? std::vector<std::uint32_t>{} : it->second;
    }
    std::vector<discovery::ServerEntry> scanRange(const discovery::AddressRange& range,
                                                  const discovery::ScanOptions&,
                                                  TextList&) override {
        std::lock_guard lock(m_mutex);
        m_scans.push_back(range.count());
        return scanned;
    }
    TextList browseSqlServers(TextList& notes) override {
        if (!browserFailure.empty()) {
            throw std::runtime_error(browserFailure);
        }
        for (const Text& note : browserNotes) {
            notes.add(note);
        }
        return browsed;
    }
    void findProcesses(TextView name, TextList& pairs) override {
        for (int i = 0; i < processes.count(); ++i) {
            if (processes.valueFromIndex(i).find(name) != Text::npos) {
                pairs.setValue(processes.name(i), processes.valueFromIndex(i));
            }
        }
    }
    std::unique_ptr<ListeningTable> listeningTable() override {
        std::lock_guard lock(m_mutex);
        ++m_tableReads;
        return std::make_unique<Table>(listeningPorts);
    }

private:
    class Table : public ListeningTable {
    public:
        explicit Table(std::map<Text, TextList> ports) : m_ports(std::move(ports)) {}
        void portsOf(TextView pid, TextList& ports) const override {
            const auto it = m_ports.find(Text(pid));
            if (it == m_ports.end()) {
                return;
            }
            for (const Text& port : it->second) {
                if (ports.indexOf(port) < 0) {
                    ports.add(port);
                }
            }
        }

    private:
        std::map<Text, TextList> m_ports;
    };

    mutable std::mutex m_mutex;
    std::vector<Text> m_commands;
    std::vector<Text> m_resolved;
    std::vector<std::uint64_t> m_scans;
    std::vector<CommandLimits> m_limits;
    int m_tableReads = 0;
};

// Waits until the form's search task has ended, then runs the timer's tick.
inline void finishSearch(wizard::DBConnectForm& form) {
    while (form.TASK && form.TASK->running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    form.run([&] { form.TimerLoadServerTimer(); });
}

} // namespace dbw::test
