#include "system/Secrets.h"

#include "system/Platform.h"

namespace dbw {

namespace {

template <class Char> void zero(Char* data, std::size_t size) {
    volatile Char* p = data;
    for (std::size_t i = 0; i < size; ++i) {
        p[i] = Char();
    }
}

template <class String> void wipeString(String& s) {
    s.resize(s.capacity());
    zero(s.data(), s.size());
    s.clear();
}

template <class Char> bool secretEntry(std::basic_string_view<Char> entry, bool ignoreCase) {
    const auto fold = [&](Char c) {
        return ignoreCase && c >= Char('a') && c <= Char('z') ? Char(c - 32) : c;
    };
    for (const char* name : kSecretVariables) {
        std::size_t i = 0;
        while (name[i] != '\0' && i < entry.size() && fold(entry[i]) == Char(name[i])) {
            ++i;
        }
        if (name[i] == '\0' && i < entry.size() && entry[i] == Char('=')) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isSecretEnvironmentEntry(std::string_view entry) {
    return secretEntry(entry, kEnvironmentNamesIgnoreCase);
}

bool isSecretEnvironmentEntry(std::wstring_view entry) {
    return secretEntry(entry, kEnvironmentNamesIgnoreCase);
}

void wipe(std::string& secret) {
    wipeString(secret);
}

void wipe(Text& secret) {
    wipeString(secret);
}

} // namespace dbw
