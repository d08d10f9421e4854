// The file operations of system/FileOps.h on Windows: handles, FlushFileBuffers, the end of
// file moved out to reserve space, a temporary file opened without sharing, ReplaceFileW
// (which keeps the old file's attributes and security) or MoveFileExW with write-through for
// a new file, LockFileEx. File names are UTF-16 as they are.
#include "system/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <windows.h>

namespace dbw {

std::filesystem::path pathFromText(TextView path) {
    if (path.find(u'\0') != TextView::npos) {
        throw FileError(unusableNameMessage(path));
    }
    // Windows names are UTF-16 code units, whatever they hold.
    return std::filesystem::path(std::wstring(path.begin(), path.end()));
}

Text textFromPath(const std::filesystem::path& path) {
    const std::wstring& name = path.native();
    return Text(name.begin(), name.end());
}

namespace fileops {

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

OsError osError(DWORD err) {
    OsError::Kind kind = OsError::Kind::Other;
    if (err == ERROR_FILE_EXISTS) {
        kind = OsError::Kind::Exists;
    } else if (err == ERROR_ACCESS_DENIED) {
        kind = OsError::Kind::Denied;
    }
    return {kind, reasonOf(err)};
}

OsError lastError() {
    return osError(GetLastError());
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(m_h, INVALID_HANDLE_VALUE); }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (m_h != INVALID_HANDLE_VALUE) {
            CloseHandle(m_h);
        }
        m_h = h;
    }

private:
    HANDLE m_h;
};

// The facts of an open file; the error when its identity, size and links cannot be had.
DWORD factsOf(HANDLE h, FileFacts& facts) {
    facts.regular = GetFileType(h) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD err = GetLastError();
        LARGE_INTEGER size{};
        if (GetFileSizeEx(h, &size)) {
            facts.size = static_cast<std::uint64_t>(size.QuadPart);
        }
        return err;
    }
    facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.links = info.nNumberOfLinks;
    facts.device = info.dwVolumeSerialNumber;
    facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return ERROR_SUCCESS;
}

bool seekTo(HANDLE h, std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

// The lock file's byte, and one far beyond any content where the settings file itself is
// locked (a Windows lock keeps other handles from the bytes it covers).
DWORD lockOffsetHigh(LockPlace place) {
    return place == LockPlace::LockFile ? 0 : 0x7FFFFFFF;
}

class WindowsFile : public File {
public:
    WindowsFile(HANDLE h, const FileFacts& facts) : m_h(h), m_facts(facts) {}
    ~WindowsFile() override { unlock(); }

    const FileFacts& facts() const override { return m_facts; }

    Outcome readAll(std::string& bytes, std::size_t limit) override {
        bytes.clear();
        if (!seekTo(m_h.get(), 0)) {
            return lastError();
        }
        char buffer[65536];
        while (bytes.size() <= limit) {
            DWORD n = 0;
            if (!ReadFile(m_h.get(), buffer, sizeof buffer, &n, nullptr)) {
                return lastError();
            }
            if (n == 0) {
                break;
            }
            bytes.append(buffer, n);
        }
        return std::nullopt;
    }

    Outcome reserve(std::uint64_t size) override { return truncate(size); }

    Outcome writeAll(std::string_view bytes) override {
        if (!seekTo(m_h.get(), 0)) {
            return lastError();
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(m_h.get(), bytes.data() + done, chunk, &written, nullptr) ||
                written == 0) {
                return lastError();
            }
            done += written;
        }
        return std::nullopt;
    }

    Outcome truncate(std::uint64_t size) override {
        if (!seekTo(m_h.get(), size) || !SetEndOfFile(m_h.get())) {
            return lastError();
        }
        return std::nullopt;
    }

    Outcome flush() override {
        if (!FlushFileBuffers(m_h.get())) {
            return lastError();
        }
        return std::nullopt;
    }

    Outcome takeOwnerAndMode(const FileFacts&) override { return std::nullopt; }

    Locked tryLock(LockPlace place) override {
        OVERLAPPED at{};
        at.OffsetHigh = lockOffsetHigh(place);
        if (!LockFileEx(m_h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &at)) {
            return Locked::Busy;
        }
        m_locked = place;
        return Locked::Yes;
    }

    void unlock() override {
        if (m_locked) {
            OVERLAPPED at{};
            at.OffsetHigh = lockOffsetHigh(*m_locked);
            UnlockFileEx(m_h.get(), 0, 1, 0, &at);
            m_locked.reset();
        }
    }

private:
    Handle m_h;
    FileFacts m_facts;
    std::optional<LockPlace> m_locked;
};

// The file of a handle just opened, or the error of the open. Without its identity it is
// refused where the rules compare files (needIdentity).
OpenedFile opened(HANDLE h, bool needIdentity) {
    if (h == INVALID_HANDLE_VALUE) {
        return {nullptr, lastError()};
    }
    Handle owned(h);
    FileFacts facts;
    const DWORD err = factsOf(owned.get(), facts);
    if (err != ERROR_SUCCESS && needIdentity) {
        return {nullptr, osError(err)};
    }
    return {std::make_unique<WindowsFile>(owned.release(), facts), {}};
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

class WindowsFolder : public Folder {
public:
    explicit WindowsFolder(Path folder) : m_folder(std::move(folder)) {}

    OpenedFile createHeld(const Path& name) override {
        // Opened without sharing: nobody deletes it while it is open.
        return opened(CreateFileW((m_folder / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr),
                      false);
    }

    Outcome replace(const Path& temporary, const Path& target, bool targetExists) override {
        const std::wstring from = (m_folder / temporary).wstring();
        const std::wstring to = (m_folder / target).wstring();
        const BOOL ok = targetExists
                            ? ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                            : MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        if (!ok) {
            return lastError();
        }
        return std::nullopt;
    }

    void remove(const Path& name) override { DeleteFileW((m_folder / name).c_str()); }

    std::vector<Path> names() override {
        std::vector<Path> found;
        WIN32_FIND_DATAW entry;
        const HANDLE search = FindFirstFileW((m_folder / L"*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) {
            return found;
        }
        do {
            found.emplace_back(entry.cFileName);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        return found;
    }

    // A save holds its temporary file open without sharing until the replacement, so only
    // those of killed saves can be deleted.
    void removeIfUnheld(const Path& name) override {
        const std::wstring path = (m_folder / name).wstring();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW(path.c_str());
        }
    }

    bool refusesRenameOver(const FileFacts&) override { return false; }

private:
    Path m_folder;
};

class WindowsFileSystem : public FileSystem {
public:
    Path resolveLinks(const Path& path) override {
        const std::wstring name = path.wstring();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            const Handle h(CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            if (h.valid()) {
                return Path(finalPathOf(h.get(), name));
            }
        }
        return path;
    }

    OpenedFile openForRewrite(const Path& path) override {
        const std::wstring name = path.wstring();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return {nullptr, {OsError::Kind::Missing, {}}};
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return {nullptr, osError(ERROR_ACCESS_DENIED)};
        }
        // Readable too where it may be, to keep the old bytes for an in-place rewrite.
        HANDLE h = INVALID_HANDLE_VALUE;
        for (const DWORD access : {GENERIC_READ | GENERIC_WRITE, DWORD(GENERIC_WRITE)}) {
            h = CreateFileW(name.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
                break;
            }
        }
        return opened(h, true);
    }

    OpenedFile openForReading(const Path& path) override {
        const std::wstring name = path.wstring();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return {nullptr, {OsError::Kind::Other, std::strerror(EISDIR)}};
        }
        return opened(CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr),
                      false);
    }

    OpenedFolder openFolder(const Path& path) override {
        return {std::make_unique<WindowsFolder>(path), {}};
    }

    OpenedFile openLockFile(const Path& path) override {
        const std::wstring name = path.wstring();
        OpenedFile file = opened(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr),
                                 true);
        if (!file.file && file.error.kind == OsError::Kind::Denied) {
            // A lock file being removed refuses to open until its last holder closes it; a
            // folder that takes no new file refuses too, and then there is no such file.
            const bool noLockFile = GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES &&
                                    GetLastError() == ERROR_FILE_NOT_FOUND;
            if (!noLockFile) {
                file.error.kind = OsError::Kind::Busy;
            }
        }
        return file;
    }

    std::unique_ptr<File> openToLock(const Path& path) override {
        return opened(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr),
                      true)
            .file;
    }

    bool names(const Path& path, const File& file) override {
        const Handle named(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        FileFacts facts;
        return named.valid() && factsOf(named.get(), facts) == ERROR_SUCCESS &&
               facts.sameFile(file.facts());
    }

    void removeHeldLockFile(File& held, const Path& path) override {
        // Deleted while still open: a save that waited on it takes the lock again on the file
        // now under that name.
        held.unlock();
        DeleteFileW(path.c_str());
    }

    unsigned long processId() override { return GetCurrentProcessId(); }

    bool lockTheFileItself() const override { return false; }
    bool replaceNeedsFilesClosed() const override { return true; }
};

} // namespace

FileSystem& systemFileSystem() {
    static WindowsFileSystem system;
    return system;
}

} // namespace fileops

} // namespace dbw
