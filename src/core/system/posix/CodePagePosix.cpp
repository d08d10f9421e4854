// Outside Windows the 8-bit code page is UTF-8, read and written so that no byte is lost.
#include "system/CodePage.h"

namespace dbw {

std::string ansiFromText(TextView text) {
    return utf8KeepingBytesFromText(text);
}

Text textFromAnsi(std::string_view bytes) {
    return textFromUtf8KeepingBytes(bytes);
}

bool ansiCodePageIsUtf8() {
    return true;
}

unsigned ansiCodePageNumber() {
    return 65001;
}

} // namespace dbw
