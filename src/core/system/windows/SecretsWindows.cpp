// The environment on Windows; no dumpable state to change (no dump is written by default).
#include "system/Secrets.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <windows.h>

namespace dbw {

NoCoreDump::NoCoreDump() = default;
NoCoreDump::~NoCoreDump() = default;

bool processDumpable() {
    return true;
}

std::optional<Text> takeEnvironmentVariable(const char* name) {
    const std::wstring wideName(name, name + std::strlen(name));
    wchar_t* value = _wgetenv(wideName.c_str());
    // The C runtime's copy, read first; the process's own block is removed below either way.
    std::optional<Text> text;
    if (value != nullptr) {
        text = Text(value, value + std::wcslen(value));
        volatile wchar_t* p = value;
        for (std::size_t i = 0, n = std::wcslen(value); i < n; ++i) {
            p[i] = L'\0';
        }
        _wputenv_s(wideName.c_str(), L"");
    }
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    return text;
}

} // namespace dbw
