// The private folder's removal on Windows: a console control handler (Ctrl+C, Ctrl+Break, the
// console closed, the session ending) removes the named files and the folder, then lets the
// default handling end the process. It runs on a thread of its own, so ordinary calls serve.
#include "system/PrivateFolder.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>
#include <windows.h>

namespace dbw {

namespace {

std::mutex g_mutex;
std::string g_folder; // UTF-8
std::vector<std::string> g_files;

std::filesystem::path fromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void removeNamed() {
    const std::lock_guard lock(g_mutex);
    if (g_folder.empty()) {
        return;
    }
    std::error_code ignored;
    for (const std::string& name : g_files) {
        std::filesystem::remove(fromUtf8(g_folder) / fromUtf8(name), ignored);
    }
    std::filesystem::remove(fromUtf8(g_folder), ignored);
    g_folder.clear();
    g_files.clear();
}

BOOL WINAPI onConsoleControl(DWORD) {
    removeNamed();
    return FALSE; // the default handling ends the process
}

} // namespace

void removePrivateFolderOnTermination() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    }
}

void setPrivateFolder(const std::string& folder) {
    const std::lock_guard lock(g_mutex);
    g_folder = folder;
    g_files.clear();
}

void addPrivateFolderFile(const std::string& name) {
    const std::lock_guard lock(g_mutex);
    for (const std::string& known : g_files) {
        if (known == name) {
            return;
        }
    }
    g_files.push_back(name);
}

void removePrivateFolderNow() {
    removeNamed();
}

bool processRuns(long long pid) {
    if (pid <= 0) {
        return false;
    }
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

} // namespace dbw
