// replaceFileAtomically on POSIX: O_EXCL temporary file, fsync, rename, fsync of the folder.
#include "system/Files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace dbw {

namespace {

std::string reasonOf(int err) {
    return std::strerror(err);
}

// Writes all bytes, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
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

} // namespace

void replaceFileAtomically(TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename) {
    static std::atomic<unsigned> counter{0};
    const std::string target = pathFromText(path).string();
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        throw FileError(cannotCreateMessage(path, reasonOf(EISDIR)));
    }

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        throw FileError(cannotCreateMessage(path, reasonOf(errno)));
    }

    auto fail = [&](int err) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temp.c_str());
        throw FileError(cannotCreateMessage(path, reasonOf(err)));
    };
    if (!writeAll(fd, bytes)) {
        fail(errno);
    }
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) {
        fail(errno);
    }
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    if (::close(fd) != 0) {
        fd = -1;
        fail(errno);
    }
    fd = -1;
    if (beforeRename) {
        try {
            beforeRename();
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        fail(errno);
    }
    // Make the rename itself durable.
    const std::string folder = pathFromText(path).parent_path().string();
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace dbw
