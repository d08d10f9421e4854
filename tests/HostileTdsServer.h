// The misbehaving SQL Server (tests/tools/hostile_tds_server, its modes described there) on a
// loopback port of its own, for one test; it is stopped with the object (and ends by itself
// when the test process does).
//
//     dbw::test::HostileTdsServer server("partial-answer");
//     ... probe 127.0.0.1:server.port() ...
//
// POSIX only; the test's target defines DBWIZARD_HOSTILE_TDS_SERVER as the program's path.
#pragma once

#include "ChildProcess.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace dbw::test {

class HostileTdsServer {
public:
    explicit HostileTdsServer(const std::string& mode, int connectionSeconds = 20)
        : m_process(
              {DBWIZARD_HOSTILE_TDS_SERVER, mode, "--seconds", std::to_string(connectionSeconds)}),
          m_port(std::atoi(m_process.firstLine().c_str())) {
        if (m_port == 0) {
            throw std::runtime_error("the hostile TDS server (" + mode + ") did not start");
        }
    }

    int port() const { return m_port; }

private:
    ChildProcess m_process;
    int m_port = 0;
};

} // namespace dbw::test
