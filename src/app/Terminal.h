// The console the program runs in without its window: whether standard input and standard
// error are terminals, and reading one line from standard input without showing it.
#pragma once

#include <optional>
#include <string>

namespace dbw::app {

bool stdinIsTerminal();
bool stderrIsTerminal();

// One line of standard input without its line end; nothing when standard input ends before
// any character. On a terminal the typed characters are not shown.
std::optional<std::string> readHiddenLine();

} // namespace dbw::app
