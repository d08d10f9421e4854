// Outside Windows the 8-bit code page is UTF-8.
#include "system/CodePage.h"

namespace dbw {

std::string ansiFromText(TextView text) {
    return utf8FromText(text);
}

Text textFromAnsi(std::string_view bytes) {
    return isValidUtf8(bytes) ? textFromUtf8(bytes) : textFromLatin1(bytes);
}

bool ansiCodePageIsUtf8() {
    return true;
}

} // namespace dbw
