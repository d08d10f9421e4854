// The server search: the network listing, the SQL Server Browser, the domain's directory and an
// address range asked at the same time and merged into one list (the body of the search task),
// the SQL Server instances listening on this machine, and one call that runs a whole search for
// callers without a window.
#pragma once

#include "directory/Directory.h"
#include "discovery/Machine.h"
#include "discovery/ServerEntries.h"

#include <memory>

namespace dbw::discovery {

// The listing tool's bounds: a real listing takes 5 to 15 s and prints a few kilobytes.
inline constexpr CommandLimits kListingLimits{std::chrono::seconds(30), 1024 * 1024};

// The output of the listing command, or the empty text when it cannot run: not on the PATH
// (outside Windows), not started, or ended with a non-zero exit code (then its output is an
// error text, not a listing). A tool stopped at the time limit gives what it printed so far.
// A stopped tool and dropped output are told in notes, when given.
Text runListing(Machine& machine, TextList* notes = nullptr,
                const CommandLimits& limits = kListingLimits);

// The listing and the Browser at the same time (searchNetwork of those two); the hand-over
// text of searchOutputText. What either left out is told in notes, when given.
Text searchOutput(const std::shared_ptr<Machine>& machine, TextList* notes = nullptr);

// "127.0.0.1:" + port for every listening port of every process whose executable name
// contains processName: processes in the system's order, within one its ports in table
// order, each port once, only entries that may be shown (isShowableName). The connection
// table is read once.
TextList localInstances(Machine& machine, TextView processName);

// A whole search without a window: the listing's entries, then the Browser's, then the
// local instances of "sqlser" processes, each server once (searchServers' names).
TextList findSqlServers(const std::shared_ptr<Machine>& machine, TextList* notes = nullptr);

// What a search asks: its sources, with Source::Scan the range and how it is scanned, and with
// Source::Directory the directory asked.
struct SearchChoice {
    Sources sources = kDefaultSources;
    std::optional<AddressRange> range;
    Text rangeText; // as the operator gave it, for messages
    ScanOptions scan;
    // None: the directory of this machine's domain or of the Kerberos realm, found by DNS.
    std::optional<directory::DirectorySource> directory;
};

// The sources of the choice that ask the network (the listing, the Browser, the directory, the
// range), all at the same time, merged in that order with the machine's resolver. A source
// that fails says so in notes, one line with its cause; the others still answer.
// With handOver, also the text of searchOutputText: the listing, then every other source's new
// entries (the window's finish step reads it).
ServerMerge searchNetwork(const std::shared_ptr<Machine>& machine, const SearchChoice& choice,
                          TextList* notes = nullptr, Text* handOver = nullptr);

// Adds the local instances of "sqlser" processes to the merge (on the main thread).
void addLocalInstances(ServerMerge& merge, Machine& machine);

// A whole search without a window: searchNetwork, then the local instances when chosen.
std::vector<ServerEntry> searchServers(const std::shared_ptr<Machine>& machine,
                                       const SearchChoice& choice, TextList* notes = nullptr);

// What a server search of `machine` that found nothing asked (the listing tool, or that it is
// not installed; the SQL Server Browser and where; the domain's directory and where; the range
// as the operator gave it; and this machine's running instances, each when the choice has it),
// in one line.
Text noServerFoundText(Machine& machine, const SearchChoice& choice);

} // namespace dbw::discovery
