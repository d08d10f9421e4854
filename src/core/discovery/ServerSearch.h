// The server search: the network listing and the SQL Server Browser asked at the same time
// (the body of the search task), the SQL Server instances listening on this machine, and one
// call that runs a whole search for callers without a window.
#pragma once

#include "discovery/Machine.h"

#include <memory>

namespace dbw::discovery {

// The output of the listing command, or the empty text when it cannot run: not on the PATH
// (outside Windows), not started, or ended with a non-zero exit code (then its output is an
// error text, not a listing).
Text runListing(Machine& machine);

// The search task's body: the listing and the Browser at the same time; the hand-over text of
// searchOutputText.
Text searchOutput(const std::shared_ptr<Machine>& machine);

// "127.0.0.1:" + port for every listening port of every process whose executable name
// contains processName: processes in the system's order, within one its ports in table
// order, each port once. The connection table is read once.
TextList localInstances(Machine& machine, TextView processName);

// A whole search without a window: the listing's entries, then the Browser's, then the
// local instances of "sqlser" processes.
TextList findSqlServers(const std::shared_ptr<Machine>& machine);

} // namespace dbw::discovery
