// The server search: the network listing and the SQL Server Browser asked at the same time
// (the body of the search task), the SQL Server instances listening on this machine, and one
// call that runs a whole search for callers without a window.
#pragma once

#include "directory/Directory.h"
#include "discovery/Machine.h"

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

// The search task's body: the listing and the Browser at the same time (and the domain's
// directory, when given: its entries after the Browser's, each once); the hand-over text of
// searchOutputText. What any of them left out, or why it could not answer, is told in notes,
// when given.
Text searchOutput(const std::shared_ptr<Machine>& machine, TextList* notes = nullptr,
                  const directory::DirectorySource* directory = nullptr);

// "127.0.0.1:" + port for every listening port of every process whose executable name
// contains processName: processes in the system's order, within one its ports in table
// order, each port once, only entries that may be shown (isShowableName). The connection
// table is read once.
TextList localInstances(Machine& machine, TextView processName);

// A whole search without a window: the listing's entries, then the Browser's (and the
// directory's, when given), then the local instances of "sqlser" processes.
TextList findSqlServers(const std::shared_ptr<Machine>& machine, TextList* notes = nullptr,
                        const directory::DirectorySource* directory = nullptr);

// What a server search of `machine` that found nothing asked (the listing tool, or that it is
// not installed; the SQL Server Browser and where; the domain's directory, when it was asked;
// with `localInstances` this machine's running instances), in one line.
Text noServerFoundText(Machine& machine, bool localInstances,
                       const directory::DirectoryRequest* directory = nullptr);

} // namespace dbw::discovery
