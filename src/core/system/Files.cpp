#include "system/Files.h"

#include <cerrno>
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
