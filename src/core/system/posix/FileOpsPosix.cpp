// The file operations of system/FileOps.h on POSIX: descriptors, pread/pwrite, fsync,
// posix_fallocate, an O_EXCL temporary file held with flock and made through a handle on its
// folder (openat, renameat), the folder flushed after a rename. File names are bytes.
#include "system/FileOps.h"
#include "system/posix/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dbw {

std::filesystem::path pathFromText(TextView path) {
    if (path.find(u'\0') != TextView::npos) {
        throw FileError(unusableNameMessage(path));
    }
    std::string bytes = utf8KeepingBytesFromText(path);
    if (textFromUtf8KeepingBytes(bytes) != path) {
        throw FileError(unusableNameMessage(path));
    }
    return std::filesystem::path(std::move(bytes));
}

Text textFromPath(const std::filesystem::path& path) {
    return textFromUtf8KeepingBytes(path.native());
}

namespace fileops {

namespace {

OsError osError(int err) {
    OsError::Kind kind = OsError::Kind::Other;
    if (err == EEXIST) {
        kind = OsError::Kind::Exists;
    } else if (err == EACCES || err == EPERM) {
        kind = OsError::Kind::Denied;
    }
    return {kind, std::strerror(err)};
}

FileFacts factsOf(const struct stat& st) {
    FileFacts f;
    f.regular = S_ISREG(st.st_mode);
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.links = static_cast<std::uint64_t>(st.st_nlink);
    f.device = static_cast<std::uint64_t>(st.st_dev);
    f.index = static_cast<std::uint64_t>(st.st_ino);
    f.owner = static_cast<std::uint32_t>(st.st_uid);
    f.group = static_cast<std::uint32_t>(st.st_gid);
    f.mode = static_cast<std::uint32_t>(st.st_mode);
    return f;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

class PosixFile : public File {
public:
    PosixFile(int fd, const struct stat& st) : m_fd(fd), m_facts(factsOf(st)) {}

    const FileFacts& facts() const override { return m_facts; }

    Outcome readAll(std::string& bytes, std::size_t limit) override {
        bytes.clear();
        char buffer[65536];
        while (bytes.size() <= limit) {
            const ssize_t n =
                ::pread(m_fd.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return osError(errno);
            }
            if (n == 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return std::nullopt;
    }

    Outcome reserve(std::uint64_t size) override {
        const int err = ::posix_fallocate(m_fd.get(), 0, static_cast<off_t>(size));
        if (err != 0 && err != EOPNOTSUPP && err != EINVAL) {
            return osError(err);
        }
        return std::nullopt;
    }

    Outcome writeAll(std::string_view bytes) override {
        if (!writeAllAt(m_fd.get(), bytes, 0)) {
            return osError(errno);
        }
        return std::nullopt;
    }

    Outcome truncate(std::uint64_t size) override {
        if (::ftruncate(m_fd.get(), static_cast<off_t>(size)) != 0) {
            return osError(errno);
        }
        return std::nullopt;
    }

    Outcome flush() override {
        if (::fsync(m_fd.get()) != 0) {
            return osError(errno);
        }
        return std::nullopt;
    }

    Outcome takeOwnerAndMode(const FileFacts& old) override {
        // Owner and group where the process may set them (a group alone where it is one of
        // the process's groups); the mode always.
        if (::fchown(m_fd.get(), static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) !=
            0) {
            [[maybe_unused]] const int ignored =
                ::fchown(m_fd.get(), static_cast<uid_t>(-1), static_cast<gid_t>(old.group));
        }
        if (::fchmod(m_fd.get(), static_cast<mode_t>(old.mode & 07777)) != 0) {
            return osError(errno);
        }
        return std::nullopt;
    }

    Locked tryLock(LockPlace) override {
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
            return Locked::Yes;
        }
        return errno == EWOULDBLOCK || errno == EINTR ? Locked::Busy : Locked::Unsupported;
    }

    void unlock() override { ::flock(m_fd.get(), LOCK_UN); }

    int descriptor() const { return m_fd.get(); }

private:
    Descriptor m_fd;
    FileFacts m_facts;
};

// The file of an open descriptor, or the error of the open or of its fstat.
OpenedFile opened(int fd) {
    Descriptor owned(fd);
    struct stat st {};
    if (owned.get() < 0 || ::fstat(owned.get(), &st) != 0) {
        return {nullptr, osError(errno)};
    }
    return {std::make_unique<PosixFile>(owned.release(), st), {}};
}

class PosixFolder : public Folder {
public:
    explicit PosixFolder(int fd) : m_fd(fd) {}

    OpenedFile createHeld(const Path& name) override {
        OpenedFile created = opened(
            ::openat(m_fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!created.file) {
            return created;
        }
        // Still under its name once held: a clean-up of another save may have removed it
        // between the open and the lock.
        const int fd = static_cast<PosixFile&>(*created.file).descriptor();
        struct stat held {
        }, named{};
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK;
        if (!locked || ::fstat(fd, &held) != 0 ||
            ::fstatat(m_fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(held, named)) {
            return {nullptr, osError(EEXIST)};
        }
        return created;
    }

    Outcome replace(const Path& temporary, const Path& target, bool) override {
        if (::renameat(m_fd.get(), temporary.c_str(), m_fd.get(), target.c_str()) != 0) {
            return osError(errno);
        }
        // Makes the rename itself durable.
        const Descriptor listing(::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (listing.get() >= 0) {
            ::fsync(listing.get());
        }
        return std::nullopt;
    }

    void remove(const Path& name) override { ::unlinkat(m_fd.get(), name.c_str(), 0); }

    std::vector<Path> names() override {
        std::vector<Path> found;
        const int listFd = ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) {
            return found;
        }
        DIR* listing = ::fdopendir(listFd);
        if (listing == nullptr) {
            ::close(listFd);
            return found;
        }
        while (const dirent* entry = ::readdir(listing)) {
            found.emplace_back(entry->d_name);
        }
        ::closedir(listing);
        return found;
    }

    void removeIfUnheld(const Path& name) override {
        const Descriptor fd(::openat(m_fd.get(), name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat held {
        }, named{};
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
            ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            return;
        }
        if (::fstatat(m_fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(held, named)) {
            ::unlinkat(m_fd.get(), name.c_str(), 0);
        }
    }

    bool refusesRenameOver(const FileFacts& file) override {
        struct stat folder {};
        const uid_t self = ::geteuid();
        return self != 0 && ::fstat(m_fd.get(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
               static_cast<uid_t>(file.owner) != self && folder.st_uid != self;
    }

private:
    Descriptor m_fd;
};

class PosixFileSystem : public FileSystem {
public:
    Path resolveLinks(const Path& given) override {
        std::string path = given.native();
        for (int hop = 0; hop < 40; ++hop) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
                break;
            }
            std::string link(4096, '\0');
            const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
            if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) {
                break;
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
        return Path(std::move(path));
    }

    OpenedFile openForRewrite(const Path& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return {nullptr, {OsError::Kind::Missing, std::strerror(errno)}};
        }
        if (S_ISDIR(st.st_mode)) {
            return {nullptr, osError(EISDIR)};
        }
        // Readable too where it may be, to keep the old bytes for an in-place rewrite.
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        }
        OpenedFile file = opened(fd);
        if (file.file && !file.file->facts().regular) {
            return {nullptr, osError(EINVAL)};
        }
        return file;
    }

    OpenedFile openForReading(const Path& path) override {
        OpenedFile file =
            opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (file.file && S_ISDIR(file.file->facts().mode)) {
            return {nullptr, osError(EISDIR)};
        }
        return file;
    }

    OpenedFolder openFolder(const Path& path) override {
        const char* name = path.empty() ? "." : path.c_str();
#ifdef O_PATH
        const int fd = ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
        const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
        if (fd < 0) {
            return {nullptr, osError(errno)};
        }
        return {std::make_unique<PosixFolder>(fd), {}};
    }

    OpenedFile openLockFile(const Path& path) override {
        return opened(::open(path.c_str(),
                             O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                             0644));
    }

    std::unique_ptr<File> openToLock(const Path& path) override {
        OpenedFile file =
            opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!file.file || !file.file->facts().regular) {
            return nullptr;
        }
        return std::move(file.file);
    }

    bool names(const Path& path, const File& file) override {
        struct stat named {};
        return ::stat(path.c_str(), &named) == 0 && file.facts().sameFile(factsOf(named));
    }

    void removeHeldLockFile(File& held, const Path& path) override {
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && held.facts().sameFile(factsOf(named))) {
            ::unlink(path.c_str());
        }
    }

    unsigned long processId() override {
        return static_cast<unsigned long>(::getpid());
    }

    bool lockTheFileItself() const override {
        return true;
    }
    bool replaceNeedsFilesClosed() const override {
        return false;
    }
};

} // namespace

FileSystem& systemFileSystem() {
    static PosixFileSystem system;
    return system;
}

} // namespace fileops

} // namespace dbw
