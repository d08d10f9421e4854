// The misbehaving SQL Server (tests/tools/hostile_tds_server, its modes described there) on a
// loopback port of its own, for one test; it is stopped with the object (and ends by itself
// when the test process does).
//
//     dbw::test::HostileTdsServer server("partial-answer");
//     ... probe 127.0.0.1:server.port() ...
//
// POSIX only; the test's target defines DBWIZARD_HOSTILE_TDS_SERVER as the program's path.
#pragma once

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dbw::test {

class HostileTdsServer {
public:
    explicit HostileTdsServer(const std::string& mode, int connectionSeconds = 20) {
        int out[2];
        if (::pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string path = DBWIZARD_HOSTILE_TDS_SERVER;
        std::string modeArgument = mode;
        std::string secondsOption = "--seconds";
        std::string seconds = std::to_string(connectionSeconds);
        char* argv[] = {path.data(), modeArgument.data(), secondsOption.data(), seconds.data(),
                        nullptr};
        const int spawned = posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(out[0]);
        m_port = spawned == 0 ? std::atoi(line.c_str()) : 0;
        if (m_port == 0) {
            throw std::runtime_error("the hostile TDS server (" + mode + ") did not start");
        }
    }
    ~HostileTdsServer() {
        ::kill(m_pid, SIGTERM);
        int status;
        ::waitpid(m_pid, &status, 0);
    }
    HostileTdsServer(const HostileTdsServer&) = delete;
    HostileTdsServer& operator=(const HostileTdsServer&) = delete;

    int port() const { return m_port; }

private:
    pid_t m_pid = 0;
    int m_port = 0;
};

} // namespace dbw::test
