// Console commands on POSIX systems: "/bin/sh -c TEXT" started with posix_spawn, standard
// output and error on one pipe, standard input from /dev/null.
#include "system/CodePage.h"
#include "system/Command.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dbw {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

class FileActions {
public:
    FileActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions() {
        if (m_ok) {
            posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    bool m_ok = false;
};

} // namespace

CommandResult runCommand(TextView command) {
    CommandResult result;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return result;
    }
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    const std::string text = utf8FromText(command);
    const std::string folder = utf8FromText(posixCommandWorkingFolder(command));
    FileActions actions;
    if (!actions.ok() ||
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2) != 0 ||
        posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str()) != 0) {
        return result;
    }
    char sh[] = "sh";
    char dashC[] = "-c";
    std::string commandArg = text;
    char* argv[] = {sh, dashC, commandArg.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/sh", actions.get(), nullptr, argv, environ);
    // Reading ends when every holder of the write end has closed it: close ours at once.
    writeEnd.reset();
    if (spawned != 0) {
        return result;
    }
    result.started = true;

    std::string bytes;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, 255);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, ::strnlen(buffer, static_cast<std::size_t>(n)));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitCode = 128 + WTERMSIG(status);
    }
    result.output = textFromAnsi(bytes);
    return result;
}

bool programOnPath(TextView program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || program.empty() || program.find(u'/') != TextView::npos) {
        return false;
    }
    const std::string name = utf8FromText(program);
    std::string folders = path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace dbw
