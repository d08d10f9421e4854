// A SQL Server Browser for the test run: listens on 127.0.0.1 (the port given, or any free
// one), prints "127.0.0.1:PORT" once it is ready, and answers until it is stopped. Its
// instances are the records given ("ServerName;H;InstanceName;I;...;;"), or localhost and
// localhost\INST, which resolve to this machine.
#include "FakeSqlBrowser.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const auto port = static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0);
    try {
        dbw::test::FakeSqlBrowser browser(
            argc > 2 ? std::string(argv[2]) : dbw::test::FakeSqlBrowser::defaultRecords(), port);
        std::cout << browser.target() << std::endl;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
