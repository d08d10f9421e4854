// A test program started with its standard output on a pipe and the first line it prints
// read (where the test programs say their port); it is ended (SIGTERM) and reaped with the
// object. POSIX only.
#pragma once

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dbw::test {

class ChildProcess {
public:
    // Starts arguments[0] with these arguments and reads its first line.
    explicit ChildProcess(std::vector<std::string> arguments) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char c;
        while (m_pid != 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
            m_firstLine += c;
        }
        ::close(out[0]);
    }
    ~ChildProcess() {
        if (m_pid != 0) {
            ::kill(m_pid, SIGTERM);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid != 0; }
    // Empty when it did not start, or ended without a line.
    const std::string& firstLine() const { return m_firstLine; }

private:
    pid_t m_pid = 0;
    std::string m_firstLine;
};

} // namespace dbw::test
