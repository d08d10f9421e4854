// What a server search needs of the machine it runs on: console commands, the process list,
// the connection table and the SQL Server Browser's answers. systemMachine() is the real one;
// tests put fakes in its place.
#pragma once

#include "discovery/RangeScan.h"
#include "system/Command.h"
#include "system/Processes.h"
#include "text/TextList.h"

#include <memory>

namespace dbw::discovery {

class Machine {
public:
    virtual ~Machine() = default;
    // Called on the search task's thread.
    virtual CommandResult runCommand(TextView command, const CommandLimits& limits) = 0;
    virtual bool programOnPath(TextView program) = 0;
    // The entries the SQL Server Browser services answered with, asked where the browse
    // targets setting says; what was left out is added to notes (one line each).
    virtual TextList browseSqlServers(TextList& notes) = 0;
    // The IPv4 addresses of a host name, for the merge of the search's entries.
    virtual std::vector<std::uint32_t> resolveHost(TextView host) { return systemResolver()(host); }
    // The servers of an address range (scanAddressRange); what was left out is added to notes.
    virtual std::vector<ServerEntry> scanRange(const AddressRange& range,
                                               const ScanOptions& options, TextList& notes) {
        return scanAddressRange(range, options, &notes);
    }
    // Called on the main thread.
    virtual void findProcesses(TextView name, TextList& pairs) = 0;
    virtual std::unique_ptr<ListeningTable> listeningTable() = 0;
};

// This machine, through core/system. Stateless: one instance serves every thread.
std::shared_ptr<Machine> systemMachine();

} // namespace dbw::discovery
