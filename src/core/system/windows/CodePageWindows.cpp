// The process's active code page (CP_ACP), through the Win32 conversion functions; where it
// is UTF-8, the conversion that keeps every byte.
#include "system/CodePage.h"

#include <windows.h>

namespace dbw {

std::string ansiFromText(TextView text) {
    if (GetACP() == CP_UTF8) {
        return utf8KeepingBytesFromText(text);
    }
    if (text.empty()) {
        return {};
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int n = static_cast<int>(text.size());
    // Without best fit: Windows would otherwise write a look-alike ("C" for "Č", "a" for "å"),
    // which reads back as another, valid text.
    const DWORD flags = WC_NO_BEST_FIT_CHARS;
    const int size = WideCharToMultiByte(CP_ACP, flags, wide, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide, n, out.data(), size, nullptr, nullptr);
    return out;
}

Text textFromAnsi(std::string_view bytes) {
    if (GetACP() == CP_UTF8) {
        return textFromUtf8KeepingBytes(bytes);
    }
    if (bytes.empty()) {
        return {};
    }
    const int n = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, nullptr, 0);
    Text out(static_cast<std::size_t>(size), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, reinterpret_cast<wchar_t*>(out.data()), size);
    return out;
}

bool ansiCodePageIsUtf8() {
    return GetACP() == CP_UTF8;
}

unsigned ansiCodePageNumber() {
    return GetACP();
}

} // namespace dbw
