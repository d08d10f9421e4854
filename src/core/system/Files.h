// Whole-file reads and all-or-nothing file replacement, with the system's error texts.
#pragma once

#include "text/Text.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace dbw {

// A file that could not be read or written. what() is "Cannot open file "PATH". REASON" or
// "Cannot create file "PATH". REASON" (UTF-8).
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's name of a file. Outside Windows names are bytes: the text's kept bytes
// (textFromUtf8KeepingBytes) are the bytes they stand for, so a name that is not UTF-8 reaches
// the system unchanged. Throws FileError for a name no file can have here (U+0000, or a text
// that no bytes read back as, such as a lone surrogate that stands for no kept byte).
std::filesystem::path pathFromText(TextView path);

// The text of a system name: the inverse of pathFromText.
Text textFromPath(const std::filesystem::path& path);

// True for a regular file (or a symbolic link to one); false for a name no file can have.
bool fileExists(TextView path);

// True for a folder (or a symbolic link to one); false for a name no file can have.
bool folderExists(TextView path);

// Makes the folder (its parent must exist); false when a folder of that name exists already.
// Throws FileError ("Cannot create folder "PATH". REASON", the system's reason).
bool makeFolder(TextView path);

// The most that readWholeFile reads: more than any settings file holds.
inline constexpr std::size_t kMaxFileSize = 16u << 20;

// The whole content of a regular file (or of one a symbolic link points to) of at most
// kMaxFileSize bytes; anything else (a folder, a device, a FIFO, a larger file) is refused
// without reading it or waiting for it. Throws FileError ("Cannot open file ...").
std::string readWholeFile(TextView path);

// The lock that saves of a file hold from reading it to replacing it, so that saves of
// different sections do not drop each other's. Released with the object.
class SaveLock {
public:
    virtual ~SaveLock() = default;
};

// Takes the save lock of the file (symbolic links followed): an exclusive advisory lock on a
// lock file beside it, temporaryFilePrefix(name) + "lock", which the holder removes when it
// is done; where the folder takes no new file, on the settings file itself. Where the file
// exists it is also locked itself (POSIX: flock), so that another program's lock on it is
// respected. Waits up to the given time, then throws FileError ("Cannot create file ...
// Another program is saving it ...").
std::unique_ptr<SaveLock> lockForSaving(TextView path,
                                        std::chrono::milliseconds wait = std::chrono::seconds(5));

// Replaces the file's content at once: the bytes go to a temporary file in the same folder,
// which is flushed to disk and renamed over the target. A failure or a crash leaves either
// the old file or the new one. The file keeps what the system promised about it:
// - a symbolic link is followed: its target gets the new content and the link stays;
// - a file that may not be written (read-only) is refused like any write to it;
// - the mode is kept, and owner and group where the process may set them;
// - a hard-linked file, and a file whose folder takes no new files, is rewritten in place
//   (write, truncate, flush), so that every name of it sees the new content; the space for
//   the new content is reserved first, and on any failure the old bytes are put back, so
//   the file is never left torn;
// - a new file is private to its owner (0600 on POSIX): it holds the encrypted password.
// Temporary files are named temporaryFilePrefix(name) + "N.tmp"; those that a killed save
// left behind are removed by the next save of the same file. The hook, when given, runs
// before the old content is replaced (tests use it to fail there). Throws FileError
// ("Cannot create file ...") and removes its temporary file on failure.
void replaceFileAtomically(TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename = {});

// Whether this process may make a new file in the folder, as the system's rights decide
// (NTFS' access lists on Windows, which a look at the folder's attributes does not see; a
// read-only mount): a file of a name of its own is made there and removed again.
bool folderTakesNewFiles(TextView folder);

// ".dbwizard-HHHHHHHH-": the start of the temporary files' names of a save of the file with
// this name (the last part of its path), H a hash of that name. Short, whatever the length
// of the name.
Text temporaryFilePrefix(TextView fileName);

// The error texts.
std::string cannotOpenMessage(TextView path, const std::string& reason);
std::string cannotCreateMessage(TextView path, const std::string& reason);
std::string unusableNameMessage(TextView path);

} // namespace dbw
