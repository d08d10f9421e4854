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
// when their hosts are the same (the same name, letter case ignored, or a name and an address
// it resolves to) and so are their instances (both named, case ignored) or their ports (given,
// a named instance's known port, or 1433 for a host alone). The same one adds its sources to the
// first entry, and fills what that one lacks (the instance's port, the probe's findings); the
// first entry's name and place are kept. A host name is resolved only to compare it with an
// address of the same instance or port, once, and at most kResolvedNames names in all; two
// names are compared as names. An entry is compared only with the entries of its host and
// those of its instance or port on the other side (names against addresses), so a listing of
// thousands of names is merged in time linear in its size.
class ServerMerge {
public:
    static constexpr std::size_t kResolvedNames = 256;

    explicit ServerMerge(HostResolver resolve);
    void add(ServerEntry entry);
    void add(const TextList& names, Source source);
    const std::vector<ServerEntry>& entries() const { return m_entries; }
    TextList names() const;

private:
    struct Key {
        Text host;                            // lower case, for comparing by name
        std::optional<std::uint32_t> address; // the host is an IPv4 address
        Text instance;                        // upper case; empty for a default instance or a port
        std::optional<std::uint16_t> port;
    };
    Key keyOf(const ServerEntry& entry) const;
    // "\INSTANCE" and ":PORT", those the key has.
    static std::vector<Text> services(const Key& key);
    // The addresses of a name, resolved on first use.
    const std::vector<std::uint32_t>& addressesOf(const Text& host);
    bool same(const Key& a, const Key& b);
    void index(std::size_t i);

    HostResolver m_resolve;
    std::unordered_map<Text, std::vector<std::uint32_t>> m_resolved; // by lower-case name
    std::vector<ServerEntry> m_entries;
    std::vector<Key> m_keys;
    // By index: the entries of each host, and those of each service whose host is a name or an
    // address.
    std::unordered_map<Text, std::vector<std::size_t>> m_byHost;
    std::unordered_map<Text, std::vector<std::size_t>> m_namesByService;
    std::unordered_map<Text, std::vector<std::size_t>> m_addressesByService;
};

// The system's resolver (ipv4AddressesOf), "localhost" as 127.0.0.1 without asking.
HostResolver systemResolver();

// "listing, scan; 16.0.1000, encryption off": for a tooltip or a log line.
Text entryDescription(const ServerEntry& entry);

} // namespace dbw::discovery
