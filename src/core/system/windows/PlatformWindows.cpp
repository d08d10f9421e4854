// The facts of system/Platform.h on Windows: drives, "\" between folder and name, and names
// of files, variables and programs in any letter case, the window program and its console
// twin, and Windows' own sign-in.
#include "system/Files.h"
#include "system/Platform.h"

#include <filesystem>

namespace dbw {

extern const char16_t kPathSeparator = u'\\';
extern const bool kFileNamesIgnoreCase = true;
extern const bool kEnvironmentNamesIgnoreCase = true;
extern const bool kCommandNamesIgnoreCase = true;
extern const char* const kWindowProgramName = "dbwizard.exe";
extern const char* const kCommandProgramName = "dbwizard-cli.exe";
extern const char* const kProgramFolderNotForSettings =
    "a folder this user may not write (such as one under C:\\Program Files for a standard "
    "user)";
extern const char* const kDisplayVariables = "";
extern const char* const kWindowsAccountSignIn = "the Windows account of this session";
extern const bool kSqlServerDriversFindInstancesThemselves = true;

TextList driveNames() {
    TextList list;
    for (char16_t d = u'a'; d <= u'z'; ++d) {
        const Text root = Text(1, d) + u":\\";
        if (std::filesystem::exists(pathFromText(root))) {
            list.add(Text(1, d) + u":");
        }
    }
    return list;
}

} // namespace dbw
