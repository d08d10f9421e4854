// FreeTDS (1.3) checks a server's certificate only for a connection named by a freetds.conf
// section ("ca file", "check certificate hostname"); its connection strings cannot say it. The
// program keeps a freetds.conf of its own in a private folder, named by FREETDSCONF from the
// start, and writes a section per distinct checked connection into it.
#pragma once

#include "text/Text.h"

#include <cstdint>
#include <string>

namespace dbw::sqldata {

// Points FREETDSCONF at the program's own file (in a folder not made yet, with a name nobody
// can guess), keeping an operator's FREETDSCONF file as the first part of it. Call it once at
// start-up, before any thread runs: FreeTDS reads the variable at each connect. Later calls do
// nothing.
void reserveFreeTdsConfiguration();

struct FreeTdsSection {
    Text host;             // a name or an address
    Text instance;         // empty: none
    std::int32_t port = 0; // 0: none
    Text caFile;           // PEM file the certificate is checked against; empty: the system's CAs
    std::string caPem;     // or the PEM text itself (a certificate the program checked, pinned)
    bool checkHostName = true;
};

// The name of the section that holds these values, written to the program's file first if it
// is not there yet (the file is replaced whole, so a connect that reads it meanwhile sees the
// old file or the new one). The CA file is copied into the private folder, so its name cannot
// break the file's syntax. Throws DataAccessError when the values cannot be written to a
// freetds.conf (a host or instance with characters no section can hold), the given CA file
// cannot be read, or the folder cannot be made.
Text freeTdsSectionFor(const FreeTdsSection& section);

// Removes the private folder (at the end of the program).
void removeFreeTdsConfiguration();

} // namespace dbw::sqldata
