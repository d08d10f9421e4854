// The facts of system/Platform.h on POSIX systems: one file tree under "/", names of files,
// variables and programs as they are written, a display named by the environment, the Windows
// account by a Kerberos ticket.
#include "system/Platform.h"

namespace dbw {

extern const char16_t kPathSeparator = u'/';
extern const bool kFileNamesIgnoreCase = false;
extern const bool kEnvironmentNamesIgnoreCase = false;
extern const bool kCommandNamesIgnoreCase = false;
extern const char* const kWindowProgramName = "dbwizard";
extern const char* const kCommandProgramName = "dbwizard";
extern const char* const kProgramFolderNotForSettings =
    "a system folder (such as /usr/bin) or may not be written";
extern const char* const kDisplayVariables = "DISPLAY, WAYLAND_DISPLAY";
extern const char* const kWindowsAccountSignIn = "the Windows account's Kerberos ticket";
extern const bool kSqlServerDriversFindInstancesThemselves = false;

TextList driveNames() {
    return {};
}

} // namespace dbw
