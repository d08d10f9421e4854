// The facts of system/Platform.h on Windows: drives, "\" between folder and name, and names
// of files, variables and programs in any letter case.
#include "system/Files.h"
#include "system/Platform.h"

#include <filesystem>

namespace dbw {

extern const char16_t kPathSeparator = u'\\';
extern const bool kFileNamesIgnoreCase = true;
extern const bool kEnvironmentNamesIgnoreCase = true;
extern const bool kCommandNamesIgnoreCase = true;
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
