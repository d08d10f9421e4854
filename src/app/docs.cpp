// Writes the manual page dbwizard.1 and the bash completion from the command line's option
// table (the build runs it; the packages install both).
//
//   dbwizard_docs OUTPUT_FOLDER VERSION
#include "Options.h"

#include <fstream>
#include <iostream>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::cerr << "usage: dbwizard_docs OUTPUT_FOLDER VERSION\n";
        return 2;
    }
    const std::string folder = argv[1];
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
        file << text;
        return static_cast<bool>(file.flush());
    };
    if (!write("dbwizard.1", dbw::app::manPage(argv[2])) ||
        !write("dbwizard.bash-completion", dbw::app::bashCompletion())) {
        std::cerr << "dbwizard_docs: cannot write into " << folder << "\n";
        return 1;
    }
    return 0;
}
