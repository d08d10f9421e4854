// Whole-file reads and all-or-nothing file replacement, with the system's error texts.
#pragma once

#include "text/Text.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace dbw {

// A file that could not be read or written. what() is "Cannot open file "PATH". REASON" or
// "Cannot create file "PATH". REASON" (UTF-8).
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::filesystem::path pathFromText(TextView path);

bool fileExists(TextView path);

// The whole content of a file. Throws FileError ("Cannot open file ...").
std::string readWholeFile(TextView path);

// Replaces the file's content at once: the bytes go to a temporary file in the same folder,
// which is flushed to disk and renamed over the target (keeping an existing target's
// permissions). A failure or a crash leaves either the old file or the new one. The hook,
// when given, runs between the flush and the rename (tests use it to fail there). Throws
// FileError ("Cannot create file ...") and removes the temporary file on failure.
void replaceFileAtomically(TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename = {});

// The two error texts.
std::string cannotOpenMessage(TextView path, const std::string& reason);
std::string cannotCreateMessage(TextView path, const std::string& reason);

} // namespace dbw
