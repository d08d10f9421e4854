// Processes and listening ports on Linux, from /proc: the executable's file name from the
// "exe" link (else "comm"), and the kernel's IPv4 TCP socket table /proc/net/tcp matched to
// the socket inodes a process holds open.
#include "system/ListeningPorts.h"
#include "system/Processes.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace dbw {

namespace fs = std::filesystem;

namespace {

std::string readProcFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The executable's file name of a process, or the empty text.
Text executableName(const fs::path& processFolder) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink(processFolder / "exe", ec);
    if (!ec && !exe.empty()) {
        std::string name = exe.filename().string();
        constexpr std::string_view deleted = " (deleted)";
        if (name.size() > deleted.size() && name.ends_with(deleted)) {
            name.resize(name.size() - deleted.size());
        }
        return textFromUtf8(name);
    }
    std::string comm = readProcFile(processFolder / "comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) {
        comm.pop_back();
    }
    return textFromUtf8(comm);
}

class ProcListeningTable : public ListeningTable {
public:
    explicit ProcListeningTable(std::vector<SocketListener> listeners)
        : m_listeners(std::move(listeners)) {}

    void portsOf(TextView pid, TextList& ports) const override {
        if (pid.empty() || m_listeners.empty() ||
            !std::all_of(pid.begin(), pid.end(),
                         [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
            return;
        }
        std::set<std::uint64_t> inodes;
        std::error_code ec;
        const fs::path fds = fs::path("/proc") / utf8FromText(pid) / "fd";
        for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(it->path(), linkError);
            if (!linkError) {
                if (const auto inode = socketInodeFromLink(target.string()); inode != 0) {
                    inodes.insert(inode);
                }
            }
        }
        listeningPortsFromInodes(m_listeners, inodes, ports);
    }

private:
    std::vector<SocketListener> m_listeners;
};

} // namespace

void pFindProcesses(TextView c_name, TextList& list) {
    std::vector<unsigned long> pids;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            pids.push_back(std::stoul(name));
        }
    }
    std::sort(pids.begin(), pids.end());
    for (const unsigned long pid : pids) {
        try {
            const Text id = textFromUtf8(std::to_string(pid));
            const Text name = executableName(fs::path("/proc") / std::to_string(pid));
            if (!c_name.empty() && name.find(c_name) != Text::npos) {
                list.setValue(id, name);
            }
        } catch (const std::exception&) {
            // A process that ends while it is read is skipped.
        }
    }
}

std::unique_ptr<ListeningTable> readListeningTable() {
    return std::make_unique<ProcListeningTable>(
        listenersFromProcNetTcp(readProcFile("/proc/net/tcp")));
}

void pGetListeningPorts(TextView c_pid, TextList& ports) {
    readListeningTable()->portsOf(c_pid, ports);
}

Text currentProcessId() {
    return textFromUtf8(std::to_string(::getpid()));
}

} // namespace dbw
