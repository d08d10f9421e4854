// replaceFileAtomically on Windows: a new temporary file beside the link-resolved target,
// FlushFileBuffers, then ReplaceFileW (which keeps the old file's attributes and security)
// or MoveFileExW with write-through for a new file; in place where a replacement would split
// a hard link or the folder takes no new files.
#include "system/Files.h"

#include <algorithm>
#include <atomic>
#include <string>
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
        existing.reset(CreateFileW(target.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

    const auto rewriteInPlace = [&] {
        if (beforeRename) {
            beforeRename();
        }
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(existing.get(), start, nullptr, FILE_BEGIN) ||
            !writeAll(existing.get(), bytes) || !SetEndOfFile(existing.get()) ||
            !FlushFileBuffers(existing.get())) {
            fail(GetLastError());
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

} // namespace dbw
