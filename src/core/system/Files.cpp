#include "system/Files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace dbw {

std::filesystem::path pathFromText(TextView path) {
    return std::filesystem::path(std::u16string(path));
}

bool fileExists(TextView path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(pathFromText(path), ec);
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

std::string readWholeFile(TextView path) {
    const auto p = pathFromText(path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        throw FileError(cannotOpenMessage(path, std::strerror(EISDIR)));
    }
    errno = 0;
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw FileError(
            cannotOpenMessage(path, err ? std::strerror(err) : "The file cannot be read."));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw FileError(cannotOpenMessage(path, "The file cannot be read."));
    }
    return bytes;
}

} // namespace dbw
