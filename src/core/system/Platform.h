// What differs between the systems the program runs on, as facts the portable code reads
// instead of asking which system it is. Each system's values are in posix/PlatformPosix.cpp
// and windows/PlatformWindows.cpp.
#pragma once

#include "text/TextList.h"

namespace dbw {

// The separator the program puts between a folder and a file name.
extern const char16_t kPathSeparator;

// True where two file names that differ only in letter case name one file (Windows).
extern const bool kFileNamesIgnoreCase;

// True where environment variable names ignore letter case (Windows).
extern const bool kEnvironmentNamesIgnoreCase;

// True where a command finds its program whatever the letter case of the name and under any
// of the extensions the interpreter tries (Windows' cmd.exe and PATHEXT). There
// programOnPath, which looks for one exact name, cannot tell beforehand whether a command
// will find its program.
extern const bool kCommandNamesIgnoreCase;

// The file names of the program as its help names them: the one that opens the window and
// the one for the command line ("dbwizard" for both on Linux; on Windows the window program
// dbwizard.exe and its console twin dbwizard-cli.exe, which the console waits for).
extern const char* const kWindowProgramName;
extern const char* const kCommandProgramName;

// The program's folder when it cannot hold the settings file, as the help describes it.
extern const char* const kProgramFolderNotForSettings;

// The environment variables that name the display the window opens on, as the help lists
// them; empty where every session has one (Windows).
extern const char* const kDisplayVariables;

// How a connection signs in with the Windows account here: a Kerberos ticket outside
// Windows, the account signed in to Windows (its own sign-in) on Windows.
extern const char* const kWindowsAccountSignIn;

// True where the SQL Server drivers reach a named instance that its Browser did not name
// in time by ways of their own (Windows: shared memory and named pipes, their own look-up):
// the connection is then left to them rather than refused.
extern const bool kSqlServerDriversFindInstancesThemselves;

// The drives that exist, as "c:" for c:\ (Windows); none elsewhere.
TextList driveNames();

} // namespace dbw
