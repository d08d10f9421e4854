#include "settings/IniKey.h"

#include "system/CodePage.h"

#include <cstdlib>

#ifndef DBWIZARD_INI_KEY_DEFAULT
#error "DBWIZARD_INI_KEY_DEFAULT must be defined by the build"
#endif

namespace dbw {

Text c_ini_key() {
    const char* fromEnvironment = std::getenv(kIniKeyVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return textFromAnsi(fromEnvironment);
    }
    return textFromUtf8(DBWIZARD_INI_KEY_DEFAULT);
}

} // namespace dbw
