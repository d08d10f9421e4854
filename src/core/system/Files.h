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
// which is flushed to disk and renamed over the target. A failure or a crash leaves either
// the old file or the new one. The file keeps what the system promised about it:
// - a symbolic link is followed: its target gets the new content and the link stays;
// - a file that may not be written (read-only) is refused like any write to it;
// - the mode is kept, and owner and group where the process may set them;
// - a hard-linked file, and a file whose folder takes no new files, is rewritten in place
//   (write, truncate, flush), so that every name of it sees the new content.
// Temporary files are named temporaryFilePrefix(name) + "N.tmp"; those that a killed save
// left behind are removed by the next save of the same file. The hook, when given, runs
// before the old content is replaced (tests use it to fail there). Throws FileError
// ("Cannot create file ...") and removes its temporary file on failure.
void replaceFileAtomically(TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename = {});

// ".dbwizard-HHHHHHHH-": the start of the temporary files' names of a save of the file with
// this name (the last part of its path), H a hash of that name. Short, whatever the length
// of the name.
Text temporaryFilePrefix(TextView fileName);

// The two error texts.
std::string cannotOpenMessage(TextView path, const std::string& reason);
std::string cannotCreateMessage(TextView path, const std::string& reason);

} // namespace dbw
