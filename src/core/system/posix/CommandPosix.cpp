// Console commands on POSIX systems: "/bin/sh -c TEXT" with standard output and error on one
// pipe and standard input from /dev/null, in a process group of its own.
//
// The program forks a watcher, which makes itself the leader of a new process group and forks
// the interpreter into it. The watcher holds the read end of a "lifeline" pipe whose write end
// only this program holds: when the program closes it (the run is over) or ends in any way
// (killed included), the watcher ends the whole group, itself with it. It also passes the
// interpreter's exit status up a pipe, so this program never blocks on anything but its own
// deadline. Between fork and exec only async-signal-safe calls are made.
#include "system/CodePage.h"
#include "system/Command.h"
#include "system/CommandOutput.h"
#include "system/Secrets.h"
#include "system/posix/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dbw {

namespace {

struct Pipe {
    Descriptor read;
    Descriptor write;
    bool open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read.reset(ends[0]);
        write.reset(ends[1]);
        return true;
    }
};

// Writes all of the bytes, or as much as the pipe takes (async-signal-safe).
void writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads up to size bytes, fewer only at end of file or on an error.
ssize_t readAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Closes every descriptor but the two kept (async-signal-safe).
void closeAllBut(int keepA, int keepB, int openMax) {
    const int low = std::min(keepA, keepB);
    const int high = std::max(keepA, keepB);
#ifdef __linux__
    const auto closeRange = [](int first, int last) {
        return first > last ||
               ::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0;
    };
    if (closeRange(0, low - 1) && closeRange(low + 1, high - 1) &&
        closeRange(high + 1, std::numeric_limits<int>::max())) {
        return;
    }
#endif
    for (int fd = 0; fd < openMax; ++fd) {
        if (fd != keepA && fd != keepB) {
            ::close(fd);
        }
    }
}

struct ChildSetup {
    const char* folder;
    char* const* argv;
    char* const* envp;
    int outWrite;
    int execErrorWrite;
    int lifelineRead;
    int statusWrite;
    int openMax;
};

// The interpreter, after fork: its standard streams, its folder, then exec. On failure the
// error number goes up the exec-error pipe (which exec closes on success).
[[noreturn]] void becomeInterpreter(const ChildSetup& c) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    int error = 0;
    if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(c.outWrite, 1) < 0 ||
        ::dup2(c.outWrite, 2) < 0 || ::chdir(c.folder) != 0) {
        error = errno;
    } else {
        ::execve("/bin/sh", c.argv, c.envp);
        error = errno;
    }
    writeAll(c.execErrorWrite, &error, sizeof error);
    ::_exit(127);
}

// The watcher, after fork: leads a new process group, starts the interpreter in it, reports
// its status and ends the group once the lifeline closes.
[[noreturn]] void becomeWatcher(const ChildSetup& c) {
    ::setpgid(0, 0);
    ::signal(SIGCHLD, SIG_DFL); // so that the interpreter's status can be waited for
    const pid_t interpreter = ::fork();
    if (interpreter == 0) {
        becomeInterpreter(c);
    }
    if (interpreter < 0) {
        const int error = errno;
        writeAll(c.execErrorWrite, &error, sizeof error);
        ::_exit(127);
    }
    closeAllBut(c.lifelineRead, c.statusWrite, c.openMax);
    bool reported = false;
    for (;;) {
        pollfd lifeline{c.lifelineRead, POLLIN, 0};
        const int ready = ::poll(&lifeline, 1, reported ? -1 : 50);
        if (ready > 0) {
            break; // closed: the run is over, or the program has gone
        }
        if (!reported) {
            int status = 0;
            const pid_t waited = ::waitpid(interpreter, &status, WNOHANG);
            if (waited == interpreter || (waited < 0 && errno != EINTR)) {
                if (waited == interpreter) {
                    writeAll(c.statusWrite, &status, sizeof status);
                }
                ::close(c.statusWrite); // without a status: ended, exit code unknown
                reported = true;
            }
        }
    }
    ::kill(0, SIGKILL); // the whole group, this watcher included
    ::_exit(0);
}

using Clock = std::chrono::steady_clock;

// One read of the command's pipe, which does not block.
CommandOutput::Read readPiece(int fd, char* into, std::size_t want) {
    using Kind = CommandOutput::Read::Kind;
    for (;;) {
        const ssize_t n = ::read(fd, into, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {errno == EAGAIN || errno == EWOULDBLOCK ? Kind::NothingNow : Kind::End, 0};
        }
        if (n == 0) {
            return {Kind::End, 0};
        }
        return {Kind::Bytes, static_cast<std::size_t>(n)};
    }
}

} // namespace

CommandResult runCommand(TextView command, const CommandLimits& limits) {
    CommandResult result;
    Pipe out;
    Pipe execError;
    Pipe lifeline;
    Pipe status;
    if (!out.open() || !execError.open() || !lifeline.open() || !status.open()) {
        return result;
    }
    const std::string folder = utf8FromText(posixCommandWorkingFolder(command));
    std::string commandArg = utf8FromText(command);
    char sh[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, commandArg.data(), nullptr};
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!isSecretEnvironmentEntry(*entry)) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);
    rlimit files{};
    const int openMax = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                            ? static_cast<int>(files.rlim_cur)
                            : 65536;
    const ChildSetup setup{folder.c_str(),        argv,
                           envp.data(),           out.write.get(),
                           execError.write.get(), lifeline.read.get(),
                           status.write.get(),    openMax};

    const pid_t watcher = ::fork();
    if (watcher == 0) {
        becomeWatcher(setup);
    }
    // Only the children hold these ends now: reading sees their end when they close them.
    out.write.reset();
    execError.write.reset();
    lifeline.read.reset();
    status.write.reset();
    if (watcher < 0) {
        return result;
    }
    const auto reapWatcher = [&] {
        lifeline.write.reset(); // the watcher ends the group and itself
        while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
        }
    };
    int startError = 0;
    if (readAll(execError.read.get(), &startError, sizeof startError) ==
        static_cast<ssize_t>(sizeof startError)) {
        reapWatcher();
        return result;
    }
    result.started = true;

    const auto deadline = commandDeadline(limits);
    const bool bounded = deadline != Clock::time_point::max();
    ::fcntl(out.read.get(), F_SETFL, ::fcntl(out.read.get(), F_GETFL) | O_NONBLOCK);
    CommandOutput output(limits.outputLimit);
    const auto readOutput = [&](std::size_t maxBytes) {
        return output.readAvailable(maxBytes, [&](char* into, std::size_t want) {
            return readPiece(out.read.get(), into, want);
        });
    };
    bool outputOpen = true;
    bool ended = false;
    int waitStatus = 0;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            break;
        }
        int timeout = -1;
        if (bounded) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            timeout = static_cast<int>(std::min<long long>(left, 60000));
        }
        pollfd fds[2] = {{outputOpen ? out.read.get() : -1, POLLIN, 0},
                         {status.read.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            ended = readAll(status.read.get(), &waitStatus, sizeof waitStatus) ==
                    static_cast<ssize_t>(sizeof waitStatus);
            // The interpreter has ended: what it wrote is in the pipe now. Later writes come
            // from what it left running, which is ended with the group.
            int pending = 0;
            if (outputOpen && ::ioctl(out.read.get(), FIONREAD, &pending) == 0 && pending > 0) {
                readOutput(static_cast<std::size_t>(pending));
            }
            break;
        }
        if (fds[0].revents != 0) {
            outputOpen = readOutput(64 * 1024);
        }
    }
    reapWatcher();
    if (ended) {
        if (WIFEXITED(waitStatus)) {
            result.exitCode = WEXITSTATUS(waitStatus);
        } else if (WIFSIGNALED(waitStatus)) {
            result.exitCode = 128 + WTERMSIG(waitStatus);
        }
    }
    result.outputTruncated = output.truncated();
    result.output = textFromAnsi(output.bytes());
    return result;
}

bool programOnPath(TextView program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || program.empty() || program.find(u'/') != TextView::npos) {
        return false;
    }
    const std::string name = utf8FromText(program);
    std::string folders = path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace dbw
