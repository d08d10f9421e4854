#include "system/Files.h"

#include <cstdint>

namespace dbw {

bool fileExists(TextView path) {
    try {
        std::error_code ec;
        return std::filesystem::is_regular_file(pathFromText(path), ec);
    } catch (const FileError&) {
        return false;
    }
}

bool folderExists(TextView path) {
    try {
        std::error_code ec;
        return std::filesystem::is_directory(pathFromText(path), ec);
    } catch (const FileError&) {
        return false;
    }
}

bool makeFolder(TextView path) {
    std::error_code ec;
    const bool made = std::filesystem::create_directory(pathFromText(path), ec);
    if (ec) {
        throw FileError("Cannot create folder \"" + utf8FromText(path) + "\". " + ec.message());
    }
    return made;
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
