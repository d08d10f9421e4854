// The connection-table parsers on arbitrary bytes: the text of "netstat -ano" and the kernel's
// socket table /proc/net/tcp. Every port they report is decimal 1..65535, listed once, and
// traced back to a line of the input that lists it.
//
// Input: the table's bytes, given to both parsers (the netstat text read as UTF-8).
#include "FuzzSupport.h"
#include "system/ListeningPorts.h"
#include "text/TextList.h"
#include "text/TextRules.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <vector>

using namespace dbw;

namespace {

// A port as the port lists hold it: decimal 1..65535, no leading zero.
bool isPortText(const Text& port) {
    if (port.empty() || port.size() > 5 || port[0] == u'0') {
        return false;
    }
    unsigned value = 0;
    for (const char16_t c : port) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    return value <= 0xFFFF;
}

void checkPortList(const TextList& ports) {
    for (int i = 0; i < ports.count(); ++i) {
        FUZZ_CHECK(isPortText(ports[i]));
        FUZZ_CHECK(std::count(ports.begin(), ports.end(), ports[i]) == 1);
    }
}

// The last blank-separated column of a line: where netstat puts the process id.
Text idColumn(const Text& line) {
    TextList columns;
    columns.setDelimitedText(line, u' ');
    return columns.empty() ? Text() : columns[columns.count() - 1];
}

// A listening IPv4 line of "netstat -ano": it holds "LIST", no "::", and "127.0.0.1" or
// "0.0.0.0".
bool listeningLine(const Text& line) {
    return contains(line, u"LIST") && !contains(line, u"::") &&
           (contains(line, u"127.0.0.1") || contains(line, u"0.0.0.0"));
}

void checkNetstat(std::string_view bytes) {
    const Text output = textFromUtf8(bytes);
    TextList lines;
    lines.setText(output);
    struct Line {
        const Text* text;
        Text pid;
    };
    std::vector<Line> listening;
    // Ask for the id columns of the lines (the process ids the text names), and an empty id.
    std::vector<Text> pids{Text()};
    for (const Text& line : lines) {
        Text pid = idColumn(line);
        if (pids.size() < 16 && std::find(pids.begin(), pids.end(), pid) == pids.end()) {
            pids.push_back(pid);
        }
        if (listeningLine(line)) {
            listening.push_back({&line, std::move(pid)});
        }
    }
    const auto table = listeningTableFromNetstat(output);
    TextList everyProcess;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Text& pid = pids[i];
        TextList ports;
        table->portsOf(pid, ports);
        checkPortList(ports);
        FUZZ_CHECK(!pid.empty() || ports.empty());
        // Each port comes from a listening line of the process that holds it.
        for (const Text& port : ports) {
            FUZZ_CHECK(std::any_of(listening.begin(), listening.end(), [&](const Line& line) {
                return equals(line.pid, pid) && contains(*line.text, port);
            }));
        }
        // One reading answers as a reading per process does.
        if (i < 4) {
            TextList again;
            listeningPortsFromNetstat(output, pid, again);
            FUZZ_CHECK(again == ports);
        }
        // A list shared by the processes still holds each port once.
        table->portsOf(pid, everyProcess);
        checkPortList(everyProcess);
    }
}

// The blank- or tab-separated columns of a line of the kernel's table.
std::vector<std::string_view> columns(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t p = 0;
    while ((p = line.find_first_not_of(" \t", p)) != std::string_view::npos) {
        const std::size_t end = std::min(line.find_first_of(" \t", p), line.size());
        out.push_back(line.substr(p, end - p));
        p = end;
    }
    return out;
}

// Some line of the table is a listening socket (state 0A) with this inode (10th column) and
// port (hexadecimal, after the colon of the 2nd column).
bool someRowListens(std::string_view table, const SocketListener& listener) {
    std::size_t start = 0;
    while (start < table.size()) {
        const std::size_t end = std::min(table.find('\n', start), table.size());
        const auto cols = columns(table.substr(start, end - start));
        start = end + 1;
        if (cols.size() < 10 || cols[3] != "0A") {
            continue;
        }
        std::uint64_t inode = 0;
        const auto inodeRead =
            std::from_chars(cols[9].data(), cols[9].data() + cols[9].size(), inode);
        const auto colon = cols[1].find(':');
        if (inodeRead.ec != std::errc() || inodeRead.ptr != cols[9].data() + cols[9].size() ||
            inode != listener.inode || colon == std::string_view::npos) {
            continue;
        }
        const auto portText = cols[1].substr(colon + 1);
        unsigned port = 0;
        const auto portRead =
            std::from_chars(portText.data(), portText.data() + portText.size(), port, 16);
        if (portRead.ec == std::errc() && portRead.ptr == portText.data() + portText.size() &&
            port == static_cast<unsigned>(listener.port)) {
            return true;
        }
    }
    return false;
}

void checkProcNetTcp(std::string_view table) {
    const auto listeners = listenersFromProcNetTcp(table);
    std::set<std::uint64_t> chosen;
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        FUZZ_CHECK(listeners[i].port >= 1 && listeners[i].port <= 0xFFFF);
        FUZZ_CHECK(listeners[i].inode != 0);
        FUZZ_CHECK(someRowListens(table, listeners[i]));
        if (i % 2 == 0) {
            chosen.insert(listeners[i].inode);
        }
    }
    // The ports of the chosen sockets only, each once.
    TextList ports;
    listeningPortsFromInodes(listeners, chosen, ports);
    checkPortList(ports);
    for (const Text& port : ports) {
        FUZZ_CHECK(std::any_of(listeners.begin(), listeners.end(), [&](const SocketListener& l) {
            return chosen.count(l.inode) != 0 && textFromUtf8(std::to_string(l.port)) == port;
        }));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkNetstat(input);
    checkProcNetTcp(input);
    return 0;
}
