// The parsers behind the listening-port probe, as pure functions: the text of "netstat -ano"
// (Windows) and the kernel's IPv4 TCP socket table /proc/net/tcp (Linux).
#pragma once

#include "system/Processes.h"
#include "text/TextList.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace dbw {

// A listening IPv4 line of "netstat -ano": the process id (its last column) and the local
// port (the part after the first ":" of the column after "TCP" or "UDP"), as decimal text.
// A port that is not a number from 1 to 65535 makes no listener.
struct NetstatListener {
    Text pid;
    Text port;
};

// The lines of "netstat -ano" that hold "LIST", no "::", and "127.0.0.1" or "0.0.0.0", in
// output order. Read once, they answer for every process.
std::vector<NetstatListener> listenersFromNetstat(TextView netstatOutput);

// Appends to ports the local port of every listening IPv4 line of the process, the process id
// compared with the id column whole. Ports already in the list (case ignored) are not added
// again.
void listeningPortsFromNetstat(TextView netstatOutput, TextView pid, TextList& ports);

// A connection table over the output of "netstat -ano" (read once).
std::unique_ptr<ListeningTable> listeningTableFromNetstat(TextView netstatOutput);

// A listening socket of /proc/net/tcp: its inode and local port.
struct SocketListener {
    std::uint64_t inode = 0;
    int port = 0;
};

// The listening sockets (state 0A) of the text of /proc/net/tcp, in table order. Lines that do
// not have the table's shape are skipped.
std::vector<SocketListener> listenersFromProcNetTcp(std::string_view table);

// The socket inode named by a link target of /proc/PID/fd ("socket:[12345]"), or 0.
std::uint64_t socketInodeFromLink(std::string_view linkTarget);

// Appends the ports of the listeners whose inode is in socketInodes, in table order, unless
// the list already holds them.
void listeningPortsFromInodes(const std::vector<SocketListener>& listeners,
                              const std::set<std::uint64_t>& socketInodes, TextList& ports);

} // namespace dbw
