// Console commands: run a command text through the command interpreter and capture what it
// writes to its output and error streams, joined in the order they arrived.
#pragma once

#include "text/Text.h"

#include <chrono>
#include <cstddef>
#include <limits>

namespace dbw {

// Bounds of one command's run. When the time limit passes, the command and everything it
// started (its process group on POSIX, its job object on Windows) are ended and what it wrote
// so far is the output. Output beyond the byte limit is read and dropped, so the command is
// not held up writing it.
struct CommandLimits {
    std::chrono::milliseconds timeLimit = std::chrono::milliseconds::max();
    std::size_t outputLimit = std::numeric_limits<std::size_t>::max(); // bytes kept
};

struct CommandResult {
    Text output; // output and error streams, in arrival order
    bool started = false;
    int exitCode = -1;     // the interpreter's exit code, once it started and ended by itself
    bool timedOut = false; // ended at the time limit
    bool outputTruncated = false; // output beyond the byte limit was dropped

    // Started and ended with exit code 0.
    bool succeeded() const { return started && exitCode == 0; }
};

// Runs the command text through the command interpreter ("cmd.exe /C " on Windows,
// "/bin/sh -c" elsewhere), hidden, in the working folder the text names (see below), and
// waits for it to end, at most for the time limit. The output is read in pieces of at most 255
// bytes; a piece ends at its first NUL byte; the kept bytes (at most the output limit) are
// decoded from the 8-bit code page. A command that cannot be started gives an empty,
// not-started result.
//
// The command runs in a process group (POSIX) or job object (Windows) of its own. Once the
// interpreter has ended, what is already in the pipe is read and whatever the command left
// running is ended, so a left-over child holding the output open does not hold the caller.
// Should the calling program end or be killed meanwhile, the group is ended too (POSIX: a
// watcher process started with it; Windows: the job object ends with its last handle).
CommandResult runCommand(TextView command, const CommandLimits& limits = {});

// The captured text of runCommand (empty when the command cannot be started).
Text fRunCommand(TextView c_command);

// Working folder rules. Windows: the text up to and including its last "\" or ":", else
// "c:\". Elsewhere: the text up to and including its last "/", else "/".
Text windowsCommandWorkingFolder(TextView command);
Text posixCommandWorkingFolder(TextView command);

// True when an executable file of that name is in a folder of the PATH.
bool programOnPath(TextView program);

} // namespace dbw
