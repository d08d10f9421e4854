// Console commands: run a command text through the command interpreter and capture what it
// writes to its output and error streams, joined in the order they arrived.
#pragma once

#include "text/Text.h"

namespace dbw {

struct CommandResult {
    Text output; // output and error streams, in arrival order
    bool started = false;
    int exitCode = -1; // the interpreter's exit code, once it started

    // Started and ended with exit code 0.
    bool succeeded() const { return started && exitCode == 0; }
};

// Runs the command text through the command interpreter ("cmd.exe /C " on Windows,
// "/bin/sh -c" elsewhere), hidden, in the working folder the text names (see below), and
// waits for it to end. The output is read in pieces of at most 255 bytes; a piece ends at its
// first NUL byte; the whole is decoded from the 8-bit code page. A command that cannot be
// started gives an empty, not-started result.
CommandResult runCommand(TextView command);

// The captured text of runCommand (empty when the command cannot be started).
Text fRunCommand(TextView c_command);

// Working folder rules. Windows: the text up to and including its last "\" or ":", else
// "c:\". Elsewhere: the text up to and including its last "/", else "/".
Text windowsCommandWorkingFolder(TextView command);
Text posixCommandWorkingFolder(TextView command);

// True when an executable file of that name is in a folder of the PATH.
bool programOnPath(TextView program);

} // namespace dbw
