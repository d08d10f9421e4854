// The facts of system/Platform.h on POSIX systems: one file tree under "/", names of files,
// variables and programs as they are written.
#include "system/Platform.h"

namespace dbw {

extern const char16_t kPathSeparator = u'/';
extern const bool kFileNamesIgnoreCase = false;
extern const bool kEnvironmentNamesIgnoreCase = false;
extern const bool kCommandNamesIgnoreCase = false;
extern const bool kSqlServerDriversFindInstancesThemselves = false;

TextList driveNames() {
    return {};
}

} // namespace dbw
