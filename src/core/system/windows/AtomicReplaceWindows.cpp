// The file operations of the settings file on Windows. replaceFileAtomically: a new temporary
// file beside the link-resolved target, FlushFileBuffers, then ReplaceFileW (which keeps the
// old file's attributes and security) or MoveFileExW with write-through for a new file; in
// place (space reserved, old bytes kept to put back) where a replacement would split a hard
// link or the folder takes no new files. readWholeFile: disk files only, bounded.
// lockForSaving: LockFileEx on a lock file beside the target, else on the target.
#include "system/Files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <windows.h>

namespace dbw {

namespace {

std::string reasonOf(DWORD err) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text(reinterpret_cast<const char16_t*>(buffer), n);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
        text.pop_back();
    }
    return utf8FromText(text);
}

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (m_h != INVALID_HANDLE_VALUE) {
            CloseHandle(m_h);
        }
        m_h = h;
    }

private:
    HANDLE m_h;
};

bool writeAll(HANDLE h, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Reads from the handle's position to the end, up to limit + 1 bytes; false on an error.
bool readAll(HANDLE h, std::string& bytes, std::size_t limit) {
    bytes.clear();
    char buffer[65536];
    while (bytes.size() <= limit) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            return false;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    return true;
}

bool seekTo(HANDLE h, long long offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

// The final path of an existing file reached through symbolic links or junctions.
std::wstring finalPathOf(HANDLE h, const std::wstring& fallback) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), 0);
    if (n >= path.size()) {
        path.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), 0);
    }
    if (n == 0 || n >= path.size()) {
        return fallback;
    }
    path.resize(n);
    return path;
}

// Removes the temporary files of this file's earlier saves. A save holds its temporary file
// open without sharing until the replacement, so only those of killed saves can be deleted.
void removeStaleTemporaries(const std::wstring& folder, const std::wstring& prefix) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + prefix + L"*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW((folder + found.cFileName).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

void replaceFileAtomically(TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename) {
    static std::atomic<unsigned> counter{0};
    const auto fail = [&](DWORD err) { throw FileError(cannotCreateMessage(path, reasonOf(err))); };

    std::wstring target = pathFromText(path).wstring();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        fail(ERROR_ACCESS_DENIED);
    }

    // An existing file is opened for writing first: a file that may not be written is
    // refused here, with the reason any write to it gets.
    Handle existing;
    BY_HANDLE_FILE_INFORMATION info{};
    if (exists) {
        // Readable too where it may be, to keep the old bytes for an in-place rewrite.
        for (const DWORD access : {GENERIC_READ | GENERIC_WRITE, DWORD(GENERIC_WRITE)}) {
            existing.reset(CreateFileW(target.c_str(), access,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (existing.valid() || GetLastError() != ERROR_ACCESS_DENIED) {
                break;
            }
        }
        if (!existing.valid()) {
            fail(GetLastError());
        }
        if (!GetFileInformationByHandle(existing.get(), &info)) {
            fail(GetLastError());
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            target = finalPathOf(existing.get(), target);
        }
    }

    // Never leaves the file torn: the space for the new content is reserved first (a full
    // disk fails there, with the old content untouched), and the old bytes are put back when
    // a write fails all the same.
    const auto rewriteInPlace = [&] {
        const long long oldSize =
            (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        std::string previous;
        const bool kept = seekTo(existing.get(), 0) &&
                          readAll(existing.get(), previous, kMaxFileSize) &&
                          previous.size() <= kMaxFileSize;
        if (beforeRename) {
            beforeRename();
        }
        const auto newSize = static_cast<long long>(bytes.size());
        if (newSize > oldSize) {
            if (!seekTo(existing.get(), newSize) || !SetEndOfFile(existing.get())) {
                const DWORD err = GetLastError();
                if (seekTo(existing.get(), oldSize)) {
                    SetEndOfFile(existing.get());
                }
                fail(err);
            }
        }
        if (!seekTo(existing.get(), 0) || !writeAll(existing.get(), bytes) ||
            !SetEndOfFile(existing.get()) || !FlushFileBuffers(existing.get())) {
            const DWORD err = GetLastError();
            if (kept && seekTo(existing.get(), 0) && writeAll(existing.get(), previous)) {
                SetEndOfFile(existing.get());
                FlushFileBuffers(existing.get());
            }
            fail(err);
        }
    };
    if (exists && info.nNumberOfLinks > 1) {
        rewriteInPlace();
        return;
    }

    const auto slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::u16string name(reinterpret_cast<const char16_t*>(target.data()) + folder.size(),
                              target.size() - folder.size());
    const std::wstring prefix = pathFromText(temporaryFilePrefix(name)).wstring();
    removeStaleTemporaries(folder, prefix);

    std::wstring temp;
    Handle h;
    for (int attempt = 0; attempt < 100 && !h.valid(); ++attempt) {
        temp = folder + prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter++) + L".tmp";
        h.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.valid()) {
            const DWORD err = GetLastError();
            if (err == ERROR_FILE_EXISTS) {
                continue;
            }
            if (exists && err == ERROR_ACCESS_DENIED) {
                rewriteInPlace();
                return;
            }
            fail(err);
        }
    }
    if (!h.valid()) {
        fail(ERROR_FILE_EXISTS);
    }
    const auto failAndRemove = [&](DWORD err) {
        h.reset();
        DeleteFileW(temp.c_str());
        fail(err);
    };
    if (!writeAll(h.get(), bytes) || !FlushFileBuffers(h.get())) {
        failAndRemove(GetLastError());
    }
    h.reset();
    existing.reset();
    if (beforeRename) {
        try {
            beforeRename();
        } catch (...) {
            DeleteFileW(temp.c_str());
            throw;
        }
    }
    const BOOL ok = exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                           : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        const DWORD err = GetLastError();
        DeleteFileW(temp.c_str());
        fail(err);
    }
}

std::string readWholeFile(TextView path) {
    const auto fail = [&](const std::string& reason) {
        throw FileError(cannotOpenMessage(path, reason));
    };
    const std::wstring name = pathFromText(path).wstring();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        fail(std::strerror(EISDIR));
    }
    const Handle h(CreateFileW(name.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        fail(reasonOf(GetLastError()));
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        fail("It is not a regular file.");
    }
    const std::string tooLarge = "It is larger than " + std::to_string(kMaxFileSize >> 20) +
                                 " MiB, more than any settings file holds.";
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size) && static_cast<unsigned long long>(size.QuadPart) >
                                             static_cast<unsigned long long>(kMaxFileSize)) {
        fail(tooLarge);
    }
    std::string bytes;
    if (!readAll(h.get(), bytes, kMaxFileSize)) {
        fail(reasonOf(GetLastError()));
    }
    if (bytes.size() > kMaxFileSize) {
        fail(tooLarge);
    }
    return bytes;
}

namespace {

bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The lock file's byte, and one far beyond any content where the settings file itself is
// locked (a Windows lock keeps other handles from the bytes it covers).
constexpr DWORD kLockFileOffsetHigh = 0;
constexpr DWORD kSettingsFileOffsetHigh = 0x7FFFFFFF;

class WindowsSaveLock : public SaveLock {
public:
    ~WindowsSaveLock() override {
        if (h.valid()) {
            OVERLAPPED at{};
            at.OffsetHigh = offsetHigh;
            UnlockFileEx(h.get(), 0, 1, 0, &at);
            if (!lockName.empty()) {
                // Gone while still open: a save that waited on it takes the lock again on the
                // file now under that name.
                DeleteFileW(lockName.c_str());
            }
        }
    }
    Handle h;
    DWORD offsetHigh = 0;
    std::wstring lockName;
};

// LOCKFILE_FAIL_IMMEDIATELY on one byte: true when held.
bool tryLock(HANDLE h, DWORD offsetHigh) {
    OVERLAPPED at{};
    at.OffsetHigh = offsetHigh;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

} // namespace

std::unique_ptr<SaveLock> lockForSaving(TextView path, std::chrono::milliseconds wait) {
    std::wstring target = pathFromText(path).wstring();
    {
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            const Handle h(CreateFileW(target.c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (h.valid()) {
                target = finalPathOf(h.get(), target);
            }
        }
    }
    const auto slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::u16string name(reinterpret_cast<const char16_t*>(target.data()) + folder.size(),
                              target.size() - folder.size());
    const std::wstring lockName =
        folder + pathFromText(temporaryFilePrefix(name)).wstring() + L"lock";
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
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

    auto lock = std::make_unique<WindowsSaveLock>();
    for (;;) {
        lock->h.reset(CreateFileW(lockName.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (!lock->h.valid()) {
            // A lock file being removed refuses to open until its last holder closes it; a
            // folder that takes no new file refuses too, and then there is no such file.
            const DWORD err = GetLastError();
            const bool noLockFile =
                GetFileAttributesW(lockName.c_str()) == INVALID_FILE_ATTRIBUTES &&
                GetLastError() == ERROR_FILE_NOT_FOUND;
            if (err != ERROR_ACCESS_DENIED || noLockFile) {
                break;
            }
            waitOrFail();
            continue;
        }
        if (!tryLock(lock->h.get(), kLockFileOffsetHigh)) {
            lock->h.reset();
            waitOrFail();
            continue;
        }
        const Handle named(CreateFileW(lockName.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (named.valid() && sameFile(named.get(), lock->h.get())) {
            lock->offsetHigh = kLockFileOffsetHigh;
            lock->lockName = lockName;
            return lock;
        }
        OVERLAPPED at{};
        UnlockFileEx(lock->h.get(), 0, 1, 0, &at);
        lock->h.reset();
    }
    // No lock file: the settings file itself, far beyond its content.
    for (;;) {
        lock->h.reset(CreateFileW(target.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!lock->h.valid()) {
            return lock;
        }
        if (tryLock(lock->h.get(), kSettingsFileOffsetHigh)) {
            lock->offsetHigh = kSettingsFileOffsetHigh;
            return lock;
        }
        lock->h.reset();
        waitOrFail();
    }
}

} // namespace dbw
