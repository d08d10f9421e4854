// The private folder's removal on POSIX: SIGTERM, SIGHUP and SIGINT handlers that unlink the
// named files and the folder (unlink, rmdir, signal and raise only: async-signal-safe), then
// end the process by the same signal with its default action, so its starter sees the usual
// status.
#include "system/PrivateFolder.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace dbw {

namespace {

constexpr int kMaxFiles = 256;
constexpr std::size_t kMaxName = 256;
constexpr std::size_t kMaxFolder = 4096;

char g_folder[kMaxFolder];
char g_files[kMaxFiles][kMaxName];
std::atomic<int> g_fileCount{0};
std::atomic<bool> g_folderSet{false};
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

void removeNamed() {
    if (!g_folderSet.exchange(false)) {
        return;
    }
    // Folder, "/", name and its NUL: copied byte by byte (strlen and memcpy are not on the
    // list of async-signal-safe functions before POSIX.1-2016).
    char path[kMaxFolder + kMaxName + 1];
    std::size_t folderLength = 0;
    for (; g_folder[folderLength] != '\0'; ++folderLength) {
        path[folderLength] = g_folder[folderLength];
    }
    path[folderLength] = '/';
    const int count = g_fileCount.load();
    for (int i = 0; i < count; ++i) {
        std::size_t j = 0;
        do {
            path[folderLength + 1 + j] = g_files[i][j];
        } while (g_files[i][j++] != '\0');
        ::unlink(path);
    }
    ::rmdir(g_folder);
}

extern "C" void onTerminationSignal(int signal) {
    const int saved = errno;
    removeNamed();
    // The signal stays blocked until the handler returns, and then ends the process.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

} // namespace

void removePrivateFolderOnTermination() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int signal : kSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue; // nohup and the like: the operator asked for it to be ignored
        }
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kSignals) {
            sigaddset(&action.sa_mask, other); // one removal at a time
        }
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

void setPrivateFolder(const std::string& folder) {
    g_folderSet = false;
    g_fileCount = 0;
    if (folder.empty() || folder.size() >= kMaxFolder) {
        return;
    }
    std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
    g_folderSet = true;
}

void addPrivateFolderFile(const std::string& name) {
    const int count = g_fileCount.load();
    for (int i = 0; i < count; ++i) {
        if (name == g_files[i]) {
            return;
        }
    }
    if (count >= kMaxFiles || name.empty() || name.size() >= kMaxName) {
        throw std::length_error("no room for another file name of the private folder");
    }
    std::memcpy(g_files[count], name.c_str(), name.size() + 1);
    g_fileCount = count + 1; // the name is complete before a handler can see it
}

void removePrivateFolderNow() {
    removeNamed();
}

bool processRuns(long long pid) {
    if (pid <= 0) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace dbw
