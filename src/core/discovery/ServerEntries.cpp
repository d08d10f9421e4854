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

ServerMerge::Key ServerMerge::keyOf(const ServerEntry& entry) const {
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
    key.address = parseIpv4(host);
    return key;
}

std::vector<Text> ServerMerge::services(const Key& key) {
    std::vector<Text> out;
    if (!key.instance.empty()) {
        out.push_back(u"\\" + key.instance);
    }
    if (key.port) {
        out.push_back(u":" + textFromUtf8(std::to_string(*key.port)));
    }
    return out;
}

const std::vector<std::uint32_t>& ServerMerge::addressesOf(const Text& host) {
    static const std::vector<std::uint32_t> none;
    if (const auto cached = m_resolved.find(host); cached != m_resolved.end()) {
        return cached->second;
    }
    if (m_resolved.size() >= kResolvedNames || !m_resolve) {
        return none;
    }
    return m_resolved.emplace(host, m_resolve(host)).first->second;
}

bool ServerMerge::same(const Key& a, const Key& b) {
    bool sameHost = a.host == b.host;
    if (!sameHost && a.address.has_value() != b.address.has_value()) {
        const Key& name = a.address ? b : a;
        const std::uint32_t address = a.address ? *a.address : *b.address;
        const auto& resolved = addressesOf(name.host);
        sameHost = std::find(resolved.begin(), resolved.end(), address) != resolved.end();
    }
    if (!sameHost) {
        return false;
    }
    if (!a.instance.empty() && !b.instance.empty()) {
        return a.instance == b.instance;
    }
    return a.port && b.port && *a.port == *b.port;
}

void ServerMerge::index(std::size_t i) {
    const Key& key = m_keys[i];
    auto& byService = key.address ? m_addressesByService : m_namesByService;
    for (const Text& service : services(key)) {
        auto& list = byService[service];
        if (list.empty() || list.back() != i) {
            list.push_back(i);
        }
    }
}

void ServerMerge::add(ServerEntry entry) {
    Key key = keyOf(entry);
    std::vector<std::size_t> candidates;
    if (const auto it = m_byHost.find(key.host); it != m_byHost.end()) {
        candidates = it->second;
    }
    // A name meets the addresses of its instance or port, an address the names.
    const auto& others = key.address ? m_namesByService : m_addressesByService;
    for (const Text& service : services(key)) {
        if (const auto it = others.find(service); it != others.end()) {
            candidates.insert(candidates.end(), it->second.begin(), it->second.end());
        }
    }
    std::sort(candidates.begin(), candidates.end()); // the first entry kept wins
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const std::size_t i : candidates) {
        if (!same(m_keys[i], key)) {
            continue;
        }
        ServerEntry& kept = m_entries[i];
        kept.sources |= entry.sources;
        if (!kept.instancePort && entry.instancePort) {
            kept.instancePort = entry.instancePort;
        }
        if (!m_keys[i].port && key.port) {
            m_keys[i].port = key.port;
        }
        if (kept.version.empty() && !entry.version.empty()) {
            kept.version = std::move(entry.version);
            kept.encryption = std::move(entry.encryption);
        }
        if (m_keys[i].instance.empty() && !key.instance.empty()) {
            m_keys[i].instance = key.instance; // "h:50123" is "h\\INST" when the Browser says so
        }
        index(i);
        return;
    }
    const std::size_t i = m_keys.size();
    m_byHost[key.host].push_back(i);
    m_keys.push_back(std::move(key));
    m_entries.push_back(std::move(entry));
    index(i);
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
