// FreeTDS (1.3) checks a server's certificate only for a connection named by a freetds.conf
// section ("ca file", "check certificate hostname"); its connection strings cannot say it, and
// it reads no freetds.conf at all for a connection given SERVER. The program keeps a
// freetds.conf of its own in a private folder, named by FREETDSCONF from the start, and writes
// a section per distinct checked connection into it (and, where the operator has a
// FREETDSCONF of their own, whose settings must apply, per distinct connection).
#pragma once

#include "text/Text.h"

#include <cstdint>
#include <string>

namespace dbw::sqldata {

// Points FREETDSCONF at the program's own file (in a folder not made yet, in the temporary
// folder, named by the process's id and a part nobody can guess), keeping an operator's
// FREETDSCONF file as the first part of it (read as the settings file is: a FIFO or a device is
// refused, without waiting). Installs the removal of the folder when a signal ends the process,
// and removes the folders that processes which no longer run left behind. Call it once at
// start-up, before any thread runs: FreeTDS reads the variable at each connect. Later calls do
// nothing.
void reserveFreeTdsConfiguration();

// Whether the operator's FREETDSCONF named a file with content, which FreeTDS reads only for a
// connection named by a section (SERVERNAME, or a data source's Servername), not for one given
// SERVER: such connections then go through a section too, so that its settings apply.
bool operatorFreeTdsConfiguration();

// Call before every connection through FreeTDS: writes the program's file where the operator's
// FREETDSCONF must be part of it, so that its settings (a [global] dump file, a server's
// section) apply to every connection. Throws DataAccessError when the operator's file could
// not be read, or the file cannot be written.
void prepareFreeTdsConnection();

struct FreeTdsSection {
    Text host;             // a name or an address
    Text instance;         // empty: none
    std::int32_t port = 0; // 0: none
    Text caFile;           // PEM file the certificate is checked against; empty: the system's CAs
    std::string caPem;     // or the PEM text itself (a certificate the program checked, pinned)
    bool checkHostName = true;
    // false: the section names the server alone (host, instance, port), and the connection
    // string says how it is encrypted.
    bool checkCertificate = true;
};

// The name of the section that holds these values, written to the program's file first if it
// is not there yet (the file is replaced whole, so a connect that reads it meanwhile sees the
// old file or the new one). The CA file is copied into the private folder, so its name cannot
// break the file's syntax. Throws DataAccessError when the values cannot be written to a
// freetds.conf (a host or instance with characters no section can hold), the given CA file
// cannot be read whole, or the folder cannot be made.
Text freeTdsSectionFor(const FreeTdsSection& section);

// Removes the private folder (at the end of the program).
void removeFreeTdsConfiguration();

// Removes the private folder without taking a lock: for a path that ends the process at once.
void removeFreeTdsConfigurationNow();

} // namespace dbw::sqldata
