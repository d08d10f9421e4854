// What a real search finds on this machine in the tests: a fake "sqlcmd" on the PATH printing
// a listing, and a program running under the name "sqlservr" that listens on a loopback port.
// Every name they give resolves to this machine. POSIX only.
#pragma once

#include "ChildProcess.h"
#include "ScopedEnvironment.h"
#include "TestSupport.h"
#include "text/Text.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace dbw::test {

// The listing the fake sqlcmd prints (as "sqlcmd -Lc" does: a header, indented names, CR LF).
inline constexpr const char* kFakeListing = "\r\nServers:\r\n    localhost\r\n    127.0.0.1\r\n";

// A folder holding an executable "sqlcmd", put in front of the PATH for the object's life.
class FakeSqlcmd {
public:
    // A tool that runs the shell script body instead (when asked for "-Lc").
    struct Script {
        std::string body;
    };

    // delaySeconds: how long it takes before it prints `listing` (a real listing takes 5 to
    // 15 s).
    explicit FakeSqlcmd(int delaySeconds = 0, const std::string& listing = kFakeListing)
        : FakeSqlcmd(Script{"sleep " + std::to_string(delaySeconds) + "\nprintf '" +
                            escaped(listing) + "'\n"}) {}
    explicit FakeSqlcmd(const Script& script) {
        const auto file = m_dir / "sqlcmd";
        writeBytes(file, "#!/bin/sh\n[ \"$1\" = \"-Lc\" ] || exit 1\n" + script.body);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_path.emplace("PATH", m_dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    }

private:
    static std::string escaped(const std::string& text) {
        std::string out;
        for (const char c : text) {
            out += c == '\r'   ? std::string("\\r")
                   : c == '\n' ? std::string("\\n")
                               : std::string(1, c);
        }
        return out;
    }

    TempDir m_dir;
    std::optional<ScopedEnvironment> m_path;
};

// The test program fake_sqlservr copied as "sqlservr" and started; it ends with the object.
class FakeSqlservr {
public:
    FakeSqlservr()
        : m_program(copied(m_dir)), m_process({m_program}), m_port(m_process.firstLine()) {
        if (!m_process.started()) {
            throw std::runtime_error("cannot start the fake sqlservr");
        }
        if (m_port.empty()) {
            throw std::runtime_error("the fake sqlservr did not say its port");
        }
    }

    const std::string& port() const { return m_port; }
    // The server entry the local-instance scan gives for it.
    Text entry() const { return u"127.0.0.1:" + textFromUtf8(m_port); }

private:
    static std::string copied(const TempDir& dir) {
        const auto program = dir / "sqlservr";
        std::filesystem::copy_file(DBWIZARD_FAKE_SQLSERVR, program);
        return program.string();
    }

    TempDir m_dir;
    std::string m_program;
    ChildProcess m_process; // ended before its folder goes
    std::string m_port;
};

} // namespace dbw::test
