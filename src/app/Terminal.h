// The console the program runs in without its window: whether standard input and standard
// error are terminals, and reading one line from standard input without showing it.
#pragma once

#include "text/Text.h"

#include <optional>
#include <string>

namespace dbw::app {

bool stdinIsTerminal();
bool stderrIsTerminal();

// One line of standard input without its line end; nothing when standard input ends before
// any character. On a terminal the typed characters are not shown (on Windows they are read
// as the console's Unicode characters); a pipe or a file is read as UTF-8, or as UTF-16 where
// it begins with that byte-order mark.
std::optional<Text> readHiddenLine();

} // namespace dbw::app
