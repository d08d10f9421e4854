// The file operations of the settings file on POSIX. replaceFileAtomically: an O_EXCL
// temporary file beside the link-resolved target, owner, group and mode copied, fsync, rename,
// fsync of the folder; in place (space reserved, old bytes kept to put back) where a rename
// would split a hard link, the folder takes no new files or refuses the rename (sticky bit,
// another user's file). readWholeFile: regular files only, bounded. lockForSaving: flock on
// a lock file beside the target and on the target.
#include "system/Files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace dbw {

namespace {

// An open descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// Writes all bytes from the given offset on, retrying short writes and interruptions.
bool writeAllAt(int fd, std::string_view bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The path with the symbolic links of its last part followed (a relative link counts from
// the link's folder). A loop is left to the open that follows, which reports it.
std::string followLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string link(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) {
            return path;
        }
        link.resize(static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        if (link.front() == '/' || slash == std::string::npos) {
            path = link;
        } else {
            path.resize(slash + 1);
            path += link;
        }
    }
    return path;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads everything from the descriptor's start, up to limit + 1 bytes; false on an error.
bool readAll(int fd, std::string& bytes, std::size_t limit) {
    bytes.clear();
    char buffer[65536];
    while (bytes.size() <= limit) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// The folder part (with its slash, or "." for none) and the name of a path.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Removes the temporary files of this file's earlier saves that nobody holds: a save keeps
// an exclusive lock on its temporary file until the rename, so an unlocked one belongs to
// a save that was killed.
void removeStaleTemporaries(int dir, const std::string& prefix) {
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return;
    }
    DIR* listing = ::fdopendir(listFd);
    if (listing == nullptr) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) {
            continue;
        }
        Descriptor fd(::openat(dir, entry->d_name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat held {
        }, named{};
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        if (::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(held, named)) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

} // namespace

void replaceFileAtomically(TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename) {
    static std::atomic<unsigned> counter{0};
    const auto fail = [&](int err) {
        throw FileError(cannotCreateMessage(path, std::strerror(err)));
    };

    const std::string target = followLinks(pathFromText(path).string());
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    // An existing file is opened for writing first: a file that may not be written is
    // refused here, with the reason any write to it gets.
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        fail(EISDIR);
    }
    Descriptor existing;
    if (exists) {
        // Readable too where it may be, to keep the old bytes for an in-place rewrite.
        existing.reset(::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (existing.get() < 0 && (errno == EACCES || errno == EPERM)) {
            existing.reset(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        }
        if (existing.get() < 0) {
            fail(errno);
        }
        if (::fstat(existing.get(), &old) != 0) {
            fail(errno);
        }
        if (!S_ISREG(old.st_mode)) {
            fail(EINVAL);
        }
    }

    // Every name of a hard-linked file must see the new content: rewrite it in place, as
    // also where the folder takes no new file. The file must never be left torn: the space
    // for the new content is reserved first (a full disk fails here, with nothing changed),
    // and the old bytes are kept, to be put back when a write fails all the same (a file
    // system that cannot reserve, an I/O error).
    const auto rewriteInPlace = [&](bool beforeRenameRan = false) {
        const auto oldSize = old.st_size;
        std::string previous;
        const bool kept =
            readAll(existing.get(), previous, kMaxFileSize) && previous.size() <= kMaxFileSize;
        if (beforeRename && !beforeRenameRan) {
            beforeRename();
        }
        if (static_cast<off_t>(bytes.size()) > oldSize) {
            const int err = ::posix_fallocate(existing.get(), 0, static_cast<off_t>(bytes.size()));
            if (err != 0 && err != EOPNOTSUPP && err != EINVAL) {
                [[maybe_unused]] const int ignored = ::ftruncate(existing.get(), oldSize);
                fail(err);
            }
        }
        if (!writeAllAt(existing.get(), bytes, 0) ||
            ::ftruncate(existing.get(), static_cast<off_t>(bytes.size())) != 0 ||
            ::fsync(existing.get()) != 0) {
            const int err = errno;
            if (kept && writeAllAt(existing.get(), previous, 0)) {
                [[maybe_unused]] const int truncated =
                    ::ftruncate(existing.get(), static_cast<off_t>(previous.size()));
                ::fsync(existing.get());
            }
            fail(err);
        }
    };

    // The folder, as a handle for the calls below (a folder that may be passed but not
    // listed still takes the temporary file).
#ifdef O_PATH
    Descriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#endif
    if (dir.get() < 0) {
        fail(errno);
    }
    const std::string prefix = utf8FromText(temporaryFilePrefix(textFromUtf8(base)));
    removeStaleTemporaries(dir.get(), prefix);
    if (exists && old.st_nlink > 1) {
        rewriteInPlace();
        return;
    }
    // In a folder with the sticky bit (as /tmp has) only the owner of the file or of the
    // folder may rename over the file; another user who may write it rewrites it in place.
    struct stat folderStat {};
    if (exists && ::geteuid() != 0 && ::fstat(dir.get(), &folderStat) == 0 &&
        (folderStat.st_mode & S_ISVTX) != 0 && old.st_uid != ::geteuid() &&
        folderStat.st_uid != ::geteuid()) {
        rewriteInPlace();
        return;
    }

    // The temporary file: a fresh name, locked at once (see removeStaleTemporaries) and
    // still under its name once locked. An existing file's copy starts private and gets the
    // old file's owner, group and mode before any byte is written.
    std::string temp;
    Descriptor fd;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        temp = prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
        // Private from the start: a new file stays so (it holds the encrypted password), an
        // existing one's copy gets its mode below.
        fd.reset(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST) {
                continue;
            }
            if (exists && (errno == EACCES || errno == EPERM)) {
                rewriteInPlace();
                return;
            }
            fail(errno);
        }
        struct stat held {
        }, named{};
        const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK;
        if (!locked || ::fstat(fd.get(), &held) != 0 ||
            ::fstatat(dir.get(), temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(held, named)) {
            fd.reset();
        }
    }
    if (fd.get() < 0) {
        fail(EEXIST);
    }
    const auto failAndRemove = [&](int err) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        fail(err);
    };
    if (exists) {
        // Owner and group where the process may set them (a group alone where it is one of
        // the process's groups); the mode always.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] const int ignored =
                ::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
        }
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
            failAndRemove(errno);
        }
    }
    if (!writeAllAt(fd.get(), bytes, 0) || ::fsync(fd.get()) != 0) {
        failAndRemove(errno);
    }
    if (beforeRename) {
        try {
            beforeRename();
        } catch (...) {
            ::unlinkat(dir.get(), temp.c_str(), 0);
            throw;
        }
    }
    if (::renameat(dir.get(), temp.c_str(), dir.get(), base.c_str()) != 0) {
        const int err = errno;
        if (exists && (err == EPERM || err == EACCES)) {
            // A rename the folder refuses (the sticky bit where the rule above did not see
            // it coming): the in-place rewrite, with the same guarantees.
            ::unlinkat(dir.get(), temp.c_str(), 0);
            rewriteInPlace(true);
            return;
        }
        failAndRemove(err);
    }
    // Makes the rename itself durable.
    const Descriptor listing(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() >= 0) {
        ::fsync(listing.get());
    }
}

std::string readWholeFile(TextView path) {
    const auto fail = [&](const std::string& reason) {
        throw FileError(cannotOpenMessage(path, reason));
    };
    // Never blocks on a FIFO or a device; what was opened is what is checked.
    const Descriptor fd(
        ::open(pathFromText(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        fail(std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        fail(std::strerror(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        fail("It is not a regular file.");
    }
    const std::string tooLarge = "It is larger than " + std::to_string(kMaxFileSize >> 20) +
                                 " MiB, more than any settings file holds.";
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileSize) {
        fail(tooLarge);
    }
    std::string bytes;
    if (!readAll(fd.get(), bytes, kMaxFileSize)) {
        fail(std::strerror(errno));
    }
    if (bytes.size() > kMaxFileSize) {
        fail(tooLarge);
    }
    return bytes;
}

namespace {

class PosixSaveLock : public SaveLock {
public:
    ~PosixSaveLock() override {
        // The lock file goes while it is still held: a save that waited on it finds it gone
        // (or replaced) and takes the lock again on the file now under that name.
        if (lockFile.get() >= 0 && !lockName.empty()) {
            struct stat held {
            }, named{};
            if (::fstat(lockFile.get(), &held) == 0 && ::lstat(lockName.c_str(), &named) == 0 &&
                sameFile(held, named)) {
                ::unlink(lockName.c_str());
            }
        }
    }
    Descriptor lockFile;
    std::string lockName;
    Descriptor settingsFile;
};

enum class Locked { Yes, Busy, Replaced, Unsupported };

// An exclusive flock on the descriptor, checked to be on the file still under the name.
Locked lockNamed(int fd, const std::string& name) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR) {
            return Locked::Busy;
        }
        return Locked::Unsupported;
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0 || ::stat(name.c_str(), &named) != 0 || !sameFile(held, named)) {
        ::flock(fd, LOCK_UN);
        return Locked::Replaced;
    }
    return Locked::Yes;
}

} // namespace

std::unique_ptr<SaveLock> lockForSaving(TextView path, std::chrono::milliseconds wait) {
    const std::string target = followLinks(pathFromText(path).string());
    const auto [folder, base] = splitPath(target);
    const std::string lockName = (folder == "." ? std::string() : folder) +
                                 utf8FromText(temporaryFilePrefix(textFromUtf8(base))) + "lock";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto waitOrFail = [&] {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw FileError(
                cannotCreateMessage(path, "Another program is saving it (it stayed locked for " +
                                              std::to_string((wait.count() + 999) / 1000) +
                                              " seconds); nothing was written."));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };

    auto lock = std::make_unique<PosixSaveLock>();
    // The lock file. A folder that takes no new file (or any other reason it cannot be
    // opened) leaves the settings file's own lock alone: the save then rewrites the file in
    // place, or fails to create it.
    for (bool useLockFile = true; useLockFile;) {
        lock->lockFile.reset(
            ::open(lockName.c_str(),
                   O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
        if (lock->lockFile.get() < 0) {
            break;
        }
        switch (lockNamed(lock->lockFile.get(), lockName)) {
        case Locked::Yes:
            lock->lockName = lockName;
            useLockFile = false;
            break;
        case Locked::Busy:
            lock->lockFile.reset();
            waitOrFail();
            break;
        case Locked::Replaced:
            lock->lockFile.reset();
            break;
        case Locked::Unsupported:
            lock->lockFile.reset();
            useLockFile = false;
            break;
        }
    }
    // The settings file itself, when it is a regular file.
    for (;;) {
        lock->settingsFile.reset(
            ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        if (lock->settingsFile.get() < 0 || ::fstat(lock->settingsFile.get(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            lock->settingsFile.reset();
            break;
        }
        const Locked locked = lockNamed(lock->settingsFile.get(), target);
        if (locked == Locked::Yes) {
            break;
        }
        lock->settingsFile.reset();
        if (locked == Locked::Unsupported) {
            break;
        }
        if (locked == Locked::Busy) {
            waitOrFail();
        }
    }
    return lock;
}

} // namespace dbw
