#include "system/ListeningPorts.h"

#include "text/TextRules.h"

#include <charconv>
#include <string>

namespace dbw {

namespace {

void addPort(TextList& ports, const Text& port) {
    if (ports.indexOf(port) < 0) {
        ports.add(port);
    }
}

// Blank-separated columns of a line of the kernel's table.
std::vector<std::string_view> columns(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) {
            ++p;
        }
        const std::size_t start = p;
        while (p < line.size() && line[p] != ' ' && line[p] != '\t') {
            ++p;
        }
        if (p > start) {
            out.push_back(line.substr(start, p - start));
        }
    }
    return out;
}

// The port as decimal text without leading zeros, or empty when the text is no port number
// (1 to 65535 in decimal digits).
Text decimalPort(const Text& text) {
    unsigned port = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return {};
        }
        port = port * 10 + static_cast<unsigned>(c - u'0');
        if (port > 0xFFFF) {
            return {};
        }
    }
    return port == 0 ? Text() : textFromUtf8(std::to_string(port));
}

template <typename T> bool parseNumber(std::string_view text, T& value, int base) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

} // namespace

std::vector<NetstatListener> listenersFromNetstat(TextView netstatOutput) {
    std::vector<NetstatListener> listeners;
    TextList lines;
    lines.setText(netstatOutput);
    for (const Text& line : lines) {
        if (!contains(line, u"LIST") || contains(line, u"::") ||
            !(contains(line, u"127.0.0.1") || contains(line, u"0.0.0.0"))) {
            continue;
        }
        TextList tokens;
        tokens.setDelimitedText(line, u' ');
        if (tokens.empty()) {
            continue;
        }
        const Text& pid = tokens[tokens.count() - 1];
        for (int i = 0; i + 1 < tokens.count(); ++i) {
            if (!equals(tokens[i], u"TCP") && !equals(tokens[i], u"UDP")) {
                continue;
            }
            TextList address;
            address.setDelimitedText(tokens[i + 1], u':');
            Text port = address.count() >= 2 ? decimalPort(address[1]) : Text();
            if (!port.empty()) {
                listeners.push_back({pid, std::move(port)});
            }
        }
    }
    return listeners;
}

namespace {

void portsOfProcess(const std::vector<NetstatListener>& listeners, TextView pid, TextList& ports) {
    if (pid.empty()) {
        return;
    }
    for (const auto& listener : listeners) {
        if (equals(listener.pid, pid)) {
            addPort(ports, listener.port);
        }
    }
}

class NetstatTable : public ListeningTable {
public:
    explicit NetstatTable(TextView output) : m_listeners(listenersFromNetstat(output)) {}
    void portsOf(TextView pid, TextList& ports) const override {
        portsOfProcess(m_listeners, pid, ports);
    }

private:
    std::vector<NetstatListener> m_listeners;
};

} // namespace

void listeningPortsFromNetstat(TextView netstatOutput, TextView pid, TextList& ports) {
    portsOfProcess(listenersFromNetstat(netstatOutput), pid, ports);
}

std::unique_ptr<ListeningTable> listeningTableFromNetstat(TextView netstatOutput) {
    return std::make_unique<NetstatTable>(netstatOutput);
}

std::vector<SocketListener> listenersFromProcNetTcp(std::string_view table) {
    std::vector<SocketListener> listeners;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) {
            end = table.size();
        }
        const auto cols = columns(table.substr(start, end - start));
        start = end + 1;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        if (cols.size() < 10 || cols[0].empty() || cols[0].back() != ':' || cols[3] != "0A") {
            continue;
        }
        const auto colon = cols[1].find(':');
        unsigned port = 0;
        SocketListener listener;
        if (colon == std::string_view::npos || !parseNumber(cols[1].substr(colon + 1), port, 16) ||
            port == 0 || port > 0xFFFF || !parseNumber(cols[9], listener.inode, 10) ||
            listener.inode == 0) {
            continue;
        }
        listener.port = static_cast<int>(port);
        listeners.push_back(listener);
    }
    return listeners;
}

std::uint64_t socketInodeFromLink(std::string_view linkTarget) {
    constexpr std::string_view prefix = "socket:[";
    if (linkTarget.size() <= prefix.size() + 1 || linkTarget.substr(0, prefix.size()) != prefix ||
        linkTarget.back() != ']') {
        return 0;
    }
    std::uint64_t inode = 0;
    const auto digits = linkTarget.substr(prefix.size(), linkTarget.size() - prefix.size() - 1);
    return parseNumber(digits, inode, 10) ? inode : 0;
}

void listeningPortsFromInodes(const std::vector<SocketListener>& listeners,
                              const std::set<std::uint64_t>& socketInodes, TextList& ports) {
    for (const auto& listener : listeners) {
        if (socketInodes.count(listener.inode) != 0) {
            addPort(ports, textFromUtf8(std::to_string(listener.port)));
        }
    }
}

} // namespace dbw
