// replaceFileAtomically on Windows: new temporary file, FlushFileBuffers, MoveFileExW with
// replace and write-through. ReplaceFileW keeps the old file's attributes and security.
#include "system/Files.h"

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

} // namespace

void replaceFileAtomically(TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename) {
    static std::atomic<unsigned> counter{0};
    const std::wstring target = pathFromText(path).wstring();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw FileError(cannotCreateMessage(path, reasonOf(ERROR_ACCESS_DENIED)));
    }

    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter++);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        throw FileError(cannotCreateMessage(path, reasonOf(GetLastError())));
    }
    auto fail = [&](DWORD err) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        DeleteFileW(temp.c_str());
        throw FileError(cannotCreateMessage(path, reasonOf(err)));
    };
    DWORD written = 0;
    if (!bytes.empty() &&
        (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
         written != bytes.size())) {
        fail(GetLastError());
    }
    if (!FlushFileBuffers(h)) {
        fail(GetLastError());
    }
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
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
        fail(GetLastError());
    }
}

} // namespace dbw
