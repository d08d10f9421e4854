#include "discovery/ServerEntries.h"

#include "discovery/SqlBrowser.h"
#include "system/UdpSocket.h"
#include "text/HostPort.h"
#include "text/TextRules.h"

#include <algorithm>

namespace dbw::discovery {

namespace {

constexpr Source kSources[] = {Source::Listing, Source::Browser, Source::Local, Source::Directory,
                               Source::Scan};

Text lowerAscii(TextView t) {
    Text out(t);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return out;
}

std::optional<std::uint16_t> portOf(TextView text) {
    if (text.empty() || !portTextProblem(text).empty()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoi(utf8FromText(text)));
}

} // namespace

const char* sourceName(Source source) {
    switch (source) {
    case Source::Listing:
        return "listing";
    case Source::Browser:
        return "browser";
    case Source::Local:
        return "local";
    case Source::Directory:
        return "directory";
    case Source::Scan:
        return "scan";
    }
    return "";
}

std::vector<std::string> sourceNames(Sources set) {
    std::vector<std::string> names;
    for (const Source s : kSources) {
        if (has(set, s)) {
            names.emplace_back(sourceName(s));
        }
    }
    return names;
}

SourcesParse parseSources(TextView text) {
    SourcesParse result;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(u',', from);
        const Text item =
            trim(text.substr(from, comma == TextView::npos ? TextView::npos : comma - from));
        const auto found = std::find_if(std::begin(kSources), std::end(kSources), [&](Source s) {
            return sameText(item, textFromUtf8(sourceName(s)));
        });
        if (found == std::end(kSources)) {
            result.sources = 0;
            result.error =
                (item.empty() ? std::string("an empty name") : "\"" + utf8FromText(item) + "\"") +
                " is not a source; the sources are listing, browser, local, "
                "directory and scan";
            return result;
        }
        result.sources |= static_cast<unsigned>(*found);
        if (comma == TextView::npos) {
            return result;
        }
        from = comma + 1;
    }
}

ServerMerge::ServerMerge(HostResolver resolve) : m_resolve(std::move(resolve)) {}

ServerMerge::Key ServerMerge::keyOf(const ServerEntry& entry) {
    Key key;
    const HostPort parts = splitHostPort(entry.name, IPv6Literals::NotRecognised);
    Text host = parts.host;
    if (const auto slash = host.find(u'\\'); slash != Text::npos) {
        key.instance = upperCase(trim(TextView(host).substr(slash + 1)));
        host = trim(TextView(host).substr(0, slash));
        if (key.instance == u"MSSQLSERVER") {
            key.instance.clear();
        }
    }
    key.port = portOf(parts.port);
    if (!key.port) {
        key.port = key.instance.empty() ? std::optional<std::uint16_t>(kSqlServerPort)
                                        : entry.instancePort;
    }
    key.host = lowerAscii(host);
    if (const auto address = parseIpv4(host)) {
        key.addresses = {*address};
    } else {
        auto cached = m_resolved.find(key.host);
        if (cached == m_resolved.end()) {
            cached =
                m_resolved
                    .emplace(key.host, m_resolve ? m_resolve(host) : std::vector<std::uint32_t>())
                    .first;
        }
        key.addresses = cached->second;
    }
    return key;
}

bool ServerMerge::same(const Key& a, const Key& b) {
    const bool sameHost =
        a.host == b.host || std::any_of(a.addresses.begin(), a.addresses.end(), [&](auto x) {
            return std::find(b.addresses.begin(), b.addresses.end(), x) != b.addresses.end();
        });
    if (!sameHost) {
        return false;
    }
    if (!a.instance.empty() && !b.instance.empty()) {
        return a.instance == b.instance;
    }
    return a.port && b.port && *a.port == *b.port;
}

void ServerMerge::add(ServerEntry entry) {
    Key key = keyOf(entry);
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (!same(m_keys[i], key)) {
            continue;
        }
        ServerEntry& kept = m_entries[i];
        kept.sources |= entry.sources;
        if (!kept.instancePort && entry.instancePort) {
            kept.instancePort = entry.instancePort;
            if (!m_keys[i].port) {
                m_keys[i].port = entry.instancePort;
            }
        }
        if (kept.version.empty() && !entry.version.empty()) {
            kept.version = std::move(entry.version);
            kept.encryption = std::move(entry.encryption);
        }
        if (m_keys[i].instance.empty() && !key.instance.empty()) {
            m_keys[i].instance = key.instance; // "h:50123" is "h\INST" when the Browser says so
        }
        return;
    }
    m_keys.push_back(std::move(key));
    m_entries.push_back(std::move(entry));
}

void ServerMerge::add(const TextList& names, Source source) {
    for (const Text& name : names) {
        const Text trimmed = trim(name);
        if (!trimmed.empty()) {
            add(ServerEntry{trimmed, static_cast<unsigned>(source), std::nullopt, {}, {}});
        }
    }
}

TextList ServerMerge::names() const {
    TextList list;
    for (const ServerEntry& e : m_entries) {
        list.add(e.name);
    }
    return list;
}

HostResolver systemResolver() {
    return [](TextView host) -> std::vector<std::uint32_t> {
        if (sameText(host, u"localhost") || host == u"." || sameText(host, u"(local)")) {
            return {kIpv4Loopback};
        }
        return ipv4AddressesOf(host);
    };
}

Text entryDescription(const ServerEntry& entry) {
    Text out;
    for (const std::string& name : sourceNames(entry.sources)) {
        out += (out.empty() ? Text() : Text(u", ")) + textFromUtf8(name);
    }
    if (!entry.version.empty()) {
        out += u"; " + entry.version;
    }
    if (!entry.encryption.empty()) {
        out += u", encryption " + entry.encryption;
    }
    return out;
}

} // namespace dbw::discovery
