// Running processes and the TCP ports they listen on. The connection table is read once by
// readListeningTable() and then answers for any number of processes.
#pragma once

#include "text/TextList.h"

#include <memory>

namespace dbw {

// Appends, or updates, one pair id=name for every running process whose executable file name
// (no folder) contains c_name (case counting). The list is not emptied first; pairs stand in
// the order the system lists the processes.
void pFindProcesses(TextView c_name, TextList& list);

// The listening IPv4 TCP ports of every process, as one reading of the connection table.
class ListeningTable {
public:
    virtual ~ListeningTable() = default;
    // Appends the listening ports of the process (decimal texts) not already in the list, in
    // the order of the table's lines.
    virtual void portsOf(TextView pid, TextList& ports) const = 0;
};

// One reading of the system's connection table ("netstat -ano" on Windows; the kernel's
// socket table elsewhere).
std::unique_ptr<ListeningTable> readListeningTable();

// Appends the listening ports of one process (one table reading per call).
void pGetListeningPorts(TextView c_pid, TextList& ports);

// This process's id as decimal text.
Text currentProcessId();

} // namespace dbw
