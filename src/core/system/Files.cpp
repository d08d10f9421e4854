#include "system/Files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dbw {

std::filesystem::path pathFromText(TextView path) {
    if (path.find(u'\0') != TextView::npos) {
        throw FileError(unusableNameMessage(path));
    }
#ifdef _WIN32
    // Windows names are UTF-16 code units, whatever they hold.
    return std::filesystem::path(std::wstring(path.begin(), path.end()));
#else
    std::string bytes = utf8KeepingBytesFromText(path);
    if (textFromUtf8KeepingBytes(bytes) != path) {
        throw FileError(unusableNameMessage(path));
    }
    return std::filesystem::path(std::move(bytes));
#endif
}

Text textFromPath(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& name = path.native();
    return Text(name.begin(), name.end());
#else
    return textFromUtf8KeepingBytes(path.native());
#endif
}

bool fileExists(TextView path) {
    try {
        std::error_code ec;
        return std::filesystem::is_regular_file(pathFromText(path), ec);
    } catch (const FileError&) {
        return false;
    }
}

Text temporaryFilePrefix(TextView fileName) {
    std::uint32_t hash = 2166136261u; // FNV-1a over the UTF-16 code units
    for (const char16_t c : fileName) {
        for (const unsigned byte : {c & 0xFFu, unsigned(c) >> 8}) {
            hash = (hash ^ byte) * 16777619u;
        }
    }
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    Text prefix = u".dbwizard-";
    for (int shift = 28; shift >= 0; shift -= 4) {
        prefix.push_back(kHex[(hash >> shift) & 0xF]);
    }
    return prefix + u'-';
}

std::string cannotOpenMessage(TextView path, const std::string& reason) {
    return "Cannot open file \"" + utf8FromText(path) + "\". " + reason;
}

std::string cannotCreateMessage(TextView path, const std::string& reason) {
    return "Cannot create file \"" + utf8FromText(path) + "\". " + reason;
}

std::string unusableNameMessage(TextView path) {
    return "The file name \"" + utf8FromText(path) +
           "\" cannot be used on this system: no file name can hold what it holds.";
}

} // namespace dbw
