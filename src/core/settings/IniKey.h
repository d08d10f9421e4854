// The key of the settings file's encrypted values: the build's default, overridden at run
// time by the environment variable DBWIZARD_INI_KEY when it is set and not empty.
#pragma once

#include "text/Text.h"

namespace dbw {

inline constexpr const char* kIniKeyVariable = "DBWIZARD_INI_KEY";

Text c_ini_key();

} // namespace dbw
