// Secrets in memory: buffers wiped after use, the process kept out of core dumps while it holds
// a password, and secrets taken out of the environment so no child inherits them.
#pragma once

#include "text/Text.h"

#include <optional>
#include <string>

namespace dbw {

// The environment variables that hold secrets (the password of the command line, the settings
// key). runCommand never passes them to a command.
inline constexpr const char* kSecretVariables[] = {"DBWIZARD_PASSWORD", "DBWIZARD_INI_KEY"};

// True when the "NAME=value" entry of an environment is one of kSecretVariables (the name's
// letter case ignored on Windows, where the environment ignores it).
bool isSecretEnvironmentEntry(std::string_view entry);
bool isSecretEnvironmentEntry(std::wstring_view entry);

// Overwrites every character the string owns (its whole capacity) with zeros, in writes the
// compiler keeps, and empties it.
void wipe(std::string& secret);
void wipe(Text& secret);

// While one exists the process is not dumpable (Linux: PR_SET_DUMPABLE 0, so no core file and
// no debugger or /proc reader of the same user sees its memory); the last one to end restores
// the state found. Elsewhere it does nothing (Windows writes no dump by default).
class NoCoreDump {
public:
    NoCoreDump();
    ~NoCoreDump();
    NoCoreDump(const NoCoreDump&) = delete;
    NoCoreDump& operator=(const NoCoreDump&) = delete;
};

// False while the process is kept out of core dumps (Linux: PR_GET_DUMPABLE); true elsewhere.
bool processDumpable();

// The variable's value, taken out of the environment: its text overwritten where the
// environment holds it, then the variable removed. Nothing when it is unset. The value is
// decoded as the environment is (UTF-8 on POSIX, UTF-16 on Windows).
std::optional<Text> takeEnvironmentVariable(const char* name);

} // namespace dbw
