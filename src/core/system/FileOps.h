// The thin layer of file operations under the settings file's reads, saves and save locks.
// The rules are written once over it (system/AtomicReplace.cpp: when a file is rewritten in
// place, the temporary names and their clean-up, the space reserved and the old bytes put
// back, the lock file and the wait for it); posix/FileOpsPosix.cpp and
// windows/FileOpsWindows.cpp make each call as their system does. Tests put a layer in its
// place that fails the calls they choose, so every path of the rules runs on any system.
#pragma once

#include "system/Files.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbw::fileops {

using Path = std::filesystem::path;

// A call the system refused: what the rules need to know of it, and the system's own words
// for it (strerror on POSIX, FormatMessage on Windows), which go into the error message.
struct OsError {
    enum class Kind {
        Other,
        Missing, // no file of that name
        Exists,  // the name is taken
        Denied,  // refused by permissions or by the folder's rules
        Busy,    // held by another program for a moment (Windows: a lock file being removed)
    };
    Kind kind = Kind::Other;
    std::string reason;
};

// Nothing when the call did what it was asked, else why not.
using Outcome = std::optional<OsError>;

// What a file was when it was opened.
struct FileFacts {
    bool regular = true;     // a regular file (Windows: a disk file)
    std::uint64_t size = 0;  // bytes
    std::uint64_t links = 1; // names of the file (hard links)
    // The same two numbers are the same file: device and inode (Windows: volume serial
    // number and file index).
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    // Owner, group and mode bits (POSIX; Windows keeps them with the file and has zeros).
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;

    bool sameFile(const FileFacts& other) const {
        return device == other.device && index == other.index;
    }
};

// Where a save lock lies: the lock file, or the settings file itself (Windows locks a byte
// far beyond any content there, so that the lock keeps nobody from the content).
enum class LockPlace { LockFile, SettingsFile };
enum class Locked {
    Yes,
    Busy,        // another holder has it
    Unsupported, // the file system takes no such lock
};

// An open file, closed (and unlocked) with the object.
class File {
public:
    virtual ~File() = default;
    virtual const FileFacts& facts() const = 0;
    // The content from the start, up to limit + 1 bytes.
    virtual Outcome readAll(std::string& bytes, std::size_t limit) = 0;
    // Makes room for size bytes, so that writing them does not fail for want of space where
    // the file system can promise that (POSIX: posix_fallocate, nothing where the file system
    // cannot reserve; Windows: the end of file moved out). The file may be longer after it.
    virtual Outcome reserve(std::uint64_t size) = 0;
    // Writes all of the bytes from the start of the file.
    virtual Outcome writeAll(std::string_view bytes) = 0;
    virtual Outcome truncate(std::uint64_t size) = 0;
    // To the disk.
    virtual Outcome flush() = 0;
    // Gives this new file the owner and group of the old one where the process may set them
    // (the group alone where it is one of the process's groups) and its mode (POSIX; nothing
    // to do on Windows, whose replacement keeps them).
    virtual Outcome takeOwnerAndMode(const FileFacts& old) = 0;
    // An exclusive lock, without waiting.
    virtual Locked tryLock(LockPlace place) = 0;
    virtual void unlock() = 0;
};

// A file opened, or why not.
struct OpenedFile {
    std::unique_ptr<File> file;
    OsError error; // when file is null
};

// The folder of a file, where the temporary files of its saves are made.
class Folder {
public:
    virtual ~Folder() = default;
    // A new file of that name, private to its owner (POSIX: 0600), held (POSIX: an
    // exclusive flock; Windows: open without sharing) so that removeIfUnheld leaves it. A
    // name that is taken, or a file another save's clean-up removed before it was held, is
    // Exists.
    virtual OpenedFile createHeld(const Path& name) = 0;
    // Puts the temporary file in the place of the target at once, durably (POSIX: rename,
    // then the folder flushed; Windows: ReplaceFileW, which keeps the old file's attributes
    // and security, or for a new file MoveFileExW with write-through).
    virtual Outcome replace(const Path& temporary, const Path& target, bool targetExists) = 0;
    virtual void remove(const Path& name) = 0;
    // The names in the folder (none when it cannot be listed).
    virtual std::vector<Path> names() = 0;
    // Removes the file unless a save holds it (see createHeld); never a folder.
    virtual void removeIfUnheld(const Path& name) = 0;
    // True when the folder's rules keep this process from renaming over the file: POSIX's
    // sticky bit (as on /tmp), for another user's file in another user's folder, root
    // excepted. Never on Windows.
    virtual bool refusesRenameOver(const FileFacts& file) = 0;
};

struct OpenedFolder {
    std::unique_ptr<Folder> folder;
    OsError error; // when folder is null
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The path with the symbolic links of its last part followed (a relative link counts
    // from the link's folder; Windows: the final path of a link or junction). A path that
    // cannot be followed is given back, for the open that follows to report.
    virtual Path resolveLinks(const Path& path) = 0;
    // An existing file, for rewriting its content: read-write where it may be read, else
    // write-only, so that a file that may not be written is refused with the reason any
    // write gets. Missing when there is none; a folder, or anything but a regular file, is
    // refused.
    virtual OpenedFile openForRewrite(const Path& path) = 0;
    // A file for reading, without waiting for a FIFO or a device to open. A folder is
    // refused; anything else opened tells in its facts whether it is a regular file.
    virtual OpenedFile openForReading(const Path& path) = 0;
    // The folder (an empty path: the current one).
    virtual OpenedFolder openFolder(const Path& path) = 0;
    // A save's lock file, made where there is none, never through a symbolic link. Busy: the
    // name is held for a moment (Windows: a lock file being removed); any other error means
    // there is no lock file to be had.
    virtual OpenedFile openLockFile(const Path& path) = 0;
    // The settings file, opened for taking its lock; nothing when there is no regular file.
    virtual std::unique_ptr<File> openToLock(const Path& path) = 0;
    // True while the name leads to the file.
    virtual bool names(const Path& path, const File& file) = 0;
    // Removes the lock file its holder is done with, while it still holds it (POSIX: only
    // when the name still leads to it), so that a waiter finds it gone and starts again.
    virtual void removeHeldLockFile(File& held, const Path& path) = 0;
    // This process's id, which the temporary names carry.
    virtual unsigned long processId() = 0;

    // What differs in how the system locks and replaces files:
    // Other programs lock a file they change by the file itself (POSIX flock), so a save
    // takes that lock as well as its lock file's.
    virtual bool lockTheFileItself() const = 0;
    // The replacement opens both files itself and needs every other handle closed
    // (Windows' ReplaceFileW).
    virtual bool replaceNeedsFilesClosed() const = 0;
};

// The system's file operations.
FileSystem& systemFileSystem();

// The rules of Files.h over the given layer (Files.h's functions use systemFileSystem()).
std::string readWholeFile(FileSystem& fs, TextView path);
bool folderTakesNewFiles(FileSystem& fs, TextView folder);
void replaceFileAtomically(FileSystem& fs, TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename = {});
std::unique_ptr<SaveLock> lockForSaving(FileSystem& fs, TextView path,
                                        std::chrono::milliseconds wait);

} // namespace dbw::fileops
