// A private folder of the process that must not outlive it: removed when the process is ended
// by a signal that ends it (SIGTERM, SIGHUP, SIGINT on POSIX; Windows sends a console program
// none of them), and by the paths that end the process at once. The folder's files are named
// to this layer before they are made, so that the removal needs no listing of the folder and
// stays async-signal-safe. What a process ended without a chance to remove (kill -9, a crash)
// a later start removes: the folder's name says whose it is (privateFolderOwner).
#pragma once

#include "text/Text.h"

#include <string>

namespace dbw {

// Installs the handlers (once; a signal the process was started to ignore stays ignored).
// Call it at start-up, before any thread runs.
void removePrivateFolderOnTermination();

// The folder the handlers remove (its files first, then itself); empty: none.
void setPrivateFolder(const std::string& folder);

// A file of the folder (its name without a folder) that the removal deletes. Throws
// std::length_error when the layer cannot hold another name.
void addPrivateFolderFile(const std::string& name);

// Removes the folder's named files and the folder now, without locks or allocation: for a
// path that ends the process at once. The folder is forgotten.
void removePrivateFolderNow();

// Whether the process with this id runs (one of another user counts too).
bool processRuns(long long pid);

} // namespace dbw
