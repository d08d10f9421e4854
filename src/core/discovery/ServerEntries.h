// The server search's one list: every source's entries merged, each entry with the sources
// that found it and what the server probe saw of it.
#pragma once

#include "text/TextList.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dbw::discovery {

// Where the search found a server; a set of them is a bit mask.
enum class Source : unsigned {
    Listing = 1,   // the listing tool (sqlcmd -Lc)
    Browser = 2,   // the SQL Server Browser, asked where the browse targets setting says
    Local = 4,     // the instances running on this machine
    Directory = 8, // the domain's directory (registered service principal names)
    Scan = 16,     // an address range the operator named
};
using Sources = unsigned;
inline constexpr Sources kAllSources = 31;
// What a search asks when the operator does not choose.
inline constexpr Sources kDefaultSources = static_cast<unsigned>(Source::Listing) |
                                           static_cast<unsigned>(Source::Browser) |
                                           static_cast<unsigned>(Source::Local);

constexpr bool has(Sources set, Source s) {
    return (set & static_cast<unsigned>(s)) != 0;
}

// "listing", "browser", "local", "directory", "scan".
const char* sourceName(Source source);
// The names of the set, in the order above.
std::vector<std::string> sourceNames(Sources set);

// A comma-separated list of source names (case and blanks ignored), or why not.
struct SourcesParse {
    Sources sources = 0;
    std::string error;
};
SourcesParse parseSources(TextView text);

struct ServerEntry {
    Text name; // as the server box and the walk take it: host, host\instance, host:port
    Sources sources = 0;
    // A named instance's TCP port, when a source gave it (the Browser does).
    std::optional<std::uint16_t> instancePort;
    // What the server probe's PRELOGIN saw; empty when it was not asked.
    Text version;    // "16.0.1000"
    Text encryption; // "off", "on", "not supported", "required", "strict (TDS 8.0)"
};

// The IPv4 addresses of a host name (none when it does not resolve).
using HostResolver = std::function<std::vector<std::uint32_t>(TextView host)>;

// Entries added one by one become one list: an entry is the same server as one already there
// when their hosts are the same (the same name, letter case ignored, or a shared address) and
// so are their instances (both named, case ignored) or their ports (given, a named instance's
// known port, or 1433 for a host alone). The same one adds its sources to the first entry, and
// fills what that one lacks (the instance's port, the probe's findings); the first entry's name
// and place are kept. Each host name is resolved once (addresses are read, never resolved).
// Comparing is linear in the entries kept so far.
class ServerMerge {
public:
    explicit ServerMerge(HostResolver resolve);
    void add(ServerEntry entry);
    void add(const TextList& names, Source source);
    const std::vector<ServerEntry>& entries() const { return m_entries; }
    TextList names() const;

private:
    struct Key {
        Text host; // as given, for comparing by name
        std::vector<std::uint32_t> addresses;
        Text instance; // upper case; empty for a default instance or a port
        std::optional<std::uint16_t> port;
    };
    Key keyOf(const ServerEntry& entry);
    static bool same(const Key& a, const Key& b);

    HostResolver m_resolve;
    std::unordered_map<Text, std::vector<std::uint32_t>> m_resolved; // by lower-case name
    std::vector<ServerEntry> m_entries;
    std::vector<Key> m_keys;
};

// The system's resolver (ipv4AddressesOf), "localhost" as 127.0.0.1 without asking.
HostResolver systemResolver();

// "listing, scan; 16.0.1000, encryption off": for a tooltip or a log line.
Text entryDescription(const ServerEntry& entry);

} // namespace dbw::discovery
