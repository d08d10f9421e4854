// A SQL Server Browser for the test run and for trying the server search by hand: listens on
// 127.0.0.1 (the port given, or any free one when it is 0 or missing), prints "127.0.0.1:PORT"
// once it is ready, and answers until it is stopped.
//
//   fake_sql_browser [PORT [INSTANCE=TCPPORT | HOST\INSTANCE=TCPPORT | RECORDS]...]
//
// Its instances are those named (INSTANCE on localhost, or on HOST; MSSQLSERVER is the default
// instance), with the TCP port each listens on; RECORDS is a Browser answer as it stands
// ("ServerName;H;InstanceName;I;...;;"). Without any: localhost (the default instance, 1433)
// and localhost\INST (14330). Every host must resolve to this machine.
#include "FakeSqlBrowser.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Adds the Browser's record of one argument (an empty one adds none); false for an argument
// that names no instance.
bool recordOf(const std::string& argument, std::string& records) {
    if (argument.empty() || argument.find(';') != std::string::npos) {
        records += argument;
        return true;
    }
    const auto equals = argument.rfind('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    const std::string name = argument.substr(0, equals);
    const std::string port = argument.substr(equals + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535) {
        return false;
    }
    const auto slash = name.find('\\');
    const std::string host = slash == std::string::npos ? "localhost" : name.substr(0, slash);
    const std::string instance = slash == std::string::npos ? name : name.substr(slash + 1);
    if (host.empty() || instance.empty()) {
        return false;
    }
    records += "ServerName;" + host + ";InstanceName;" + instance +
               ";IsClustered;No;Version;16.0.1000.6;tcp;" + port + ";;";
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
    std::string records;
    for (int i = 2; i < argc; ++i) {
        if (!recordOf(argv[i], records)) {
            std::cerr << "fake_sql_browser: \"" << argv[i]
                      << "\" names no instance: give INSTANCE=PORT, HOST\\INSTANCE=PORT (a TCP "
                         "port of 1 to 65535) or a Browser record (\"ServerName;...;;\").\n";
            return 2;
        }
    }
    try {
        dbw::test::FakeSqlBrowser browser(
            argc > 2 ? records : dbw::test::FakeSqlBrowser::defaultRecords(), port);
        std::cout << browser.target() << std::endl;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
