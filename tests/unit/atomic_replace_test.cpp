// The save rules of system/AtomicReplace.cpp over the system's own file operations with
// chosen calls refused (a failing disk, a taken name, a folder's rules, a held lock), so the
// paths no real file system shows on demand run here, on every system: the old bytes put
// back after a failed in-place rewrite, the temporary file removed after every failure, the
// fall-back to an in-place rewrite, the lock's wait and its retries.
#include "TestSupport.h"
#include "system/FileOps.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace dbw;
using namespace dbw::fileops;
using dbw::test::readBytes;
using dbw::test::TempDir;
using dbw::test::writeBytes;

namespace {

// The calls the layer can be made to refuse.
enum class Call {
    Reserve,
    WriteAll,
    Truncate,
    Flush,
    TakeOwnerAndMode,
    CreateHeld,
    Replace,
    LockFileLock,
    SettingsFileLock,
    Names,
};

// The system's file operations, but for the calls a test refuses: by call and by count
// (the n-th call of that kind). A refused write first writes half of its bytes, and a
// refused reserve first reserves, as a disk that fails midway does.
class FaultyFileSystem : public FileSystem {
public:
    struct Fault {
        Call call;
        int from = 1;  // the first refused call of that kind (1: the first call)
        int count = 1; // how many in a row
        OsError error{OsError::Kind::Other, "the disk failed"};
    };

    std::vector<Fault> faults;
    // Sees every existing file as another user's in a folder with the sticky bit, so that
    // saves rewrite it in place.
    bool stickyFolder = false;
    // Pins whether files are closed before the replacement (the system's fact when unset).
    std::optional<bool> closeBeforeReplace;
    std::map<Call, int> calls;

    // The refusal of this call, if the test chose one.
    Outcome refusal(Call call) {
        const int n = ++calls[call];
        for (const Fault& f : faults) {
            if (f.call == call && n >= f.from && n < f.from + f.count) {
                return f.error;
            }
        }
        return std::nullopt;
    }

    Path resolveLinks(const Path& path) override { return real().resolveLinks(path); }
    OpenedFile openForRewrite(const Path& path) override {
        return wrapped(real().openForRewrite(path));
    }
    OpenedFile openForReading(const Path& path) override {
        return wrapped(real().openForReading(path));
    }
    OpenedFolder openFolder(const Path& path) override;
    OpenedFile openLockFile(const Path& path) override {
        return wrapped(real().openLockFile(path));
    }
    std::unique_ptr<File> openToLock(const Path& path) override {
        return wrapped({real().openToLock(path), {}}).file;
    }
    bool names(const Path& path, const File& file) override;
    void removeHeldLockFile(File& held, const Path& path) override;
    unsigned long processId() override { return real().processId(); }
    bool lockTheFileItself() const override { return real().lockTheFileItself(); }
    bool replaceNeedsFilesClosed() const override {
        return closeBeforeReplace.value_or(real().replaceNeedsFilesClosed());
    }

private:
    static FileSystem& real() { return systemFileSystem(); }
    OpenedFile wrapped(OpenedFile opened);
};

class FaultyFile : public File {
public:
    FaultyFile(std::unique_ptr<File> real, FaultyFileSystem& fs)
        : m_real(std::move(real)), m_fs(fs) {}

    File& real() { return *m_real; }

    const FileFacts& facts() const override { return m_real->facts(); }
    Outcome readAll(std::string& bytes, std::size_t limit) override {
        return m_real->readAll(bytes, limit);
    }
    Outcome reserve(std::uint64_t size) override {
        Outcome done = m_real->reserve(size);
        if (Outcome refused = m_fs.refusal(Call::Reserve)) {
            m_real->truncate(size); // reserved part of it: the file is longer now
            return refused;
        }
        return done;
    }
    Outcome writeAll(std::string_view bytes) override {
        if (Outcome refused = m_fs.refusal(Call::WriteAll)) {
            m_real->writeAll(bytes.substr(0, bytes.size() / 2));
            return refused;
        }
        return m_real->writeAll(bytes);
    }
    Outcome truncate(std::uint64_t size) override {
        if (Outcome refused = m_fs.refusal(Call::Truncate)) {
            return refused;
        }
        return m_real->truncate(size);
    }
    Outcome flush() override {
        if (Outcome refused = m_fs.refusal(Call::Flush)) {
            return refused;
        }
        return m_real->flush();
    }
    Outcome takeOwnerAndMode(const FileFacts& old) override {
        if (Outcome refused = m_fs.refusal(Call::TakeOwnerAndMode)) {
            return refused;
        }
        return m_real->takeOwnerAndMode(old);
    }
    Locked tryLock(LockPlace place) override {
        if (m_fs.refusal(place == LockPlace::LockFile ? Call::LockFileLock
                                                      : Call::SettingsFileLock)) {
            return Locked::Busy;
        }
        return m_real->tryLock(place);
    }
    void unlock() override { m_real->unlock(); }

private:
    std::unique_ptr<File> m_real;
    FaultyFileSystem& m_fs;
};

class FaultyFolder : public Folder {
public:
    FaultyFolder(std::unique_ptr<Folder> real, FaultyFileSystem& fs)
        : m_real(std::move(real)), m_fs(fs) {}

    OpenedFile createHeld(const Path& name) override {
        if (Outcome refused = m_fs.refusal(Call::CreateHeld)) {
            return {nullptr, *refused};
        }
        OpenedFile created = m_real->createHeld(name);
        if (created.file) {
            created.file = std::make_unique<FaultyFile>(std::move(created.file), m_fs);
        }
        return created;
    }
    Outcome replace(const Path& temporary, const Path& target, bool targetExists) override {
        if (Outcome refused = m_fs.refusal(Call::Replace)) {
            return refused;
        }
        return m_real->replace(temporary, target, targetExists);
    }
    void remove(const Path& name) override { m_real->remove(name); }
    std::vector<Path> names() override { return m_real->names(); }
    void removeIfUnheld(const Path& name) override { m_real->removeIfUnheld(name); }
    bool refusesRenameOver(const FileFacts& file) override {
        return m_fs.stickyFolder || m_real->refusesRenameOver(file);
    }

private:
    std::unique_ptr<Folder> m_real;
    FaultyFileSystem& m_fs;
};

OpenedFolder FaultyFileSystem::openFolder(const Path& path) {
    OpenedFolder opened = real().openFolder(path);
    if (opened.folder) {
        opened.folder = std::make_unique<FaultyFolder>(std::move(opened.folder), *this);
    }
    return opened;
}

OpenedFile FaultyFileSystem::wrapped(OpenedFile opened) {
    if (opened.file) {
        opened.file = std::make_unique<FaultyFile>(std::move(opened.file), *this);
    }
    return opened;
}

bool FaultyFileSystem::names(const Path& path, const File& file) {
    return !refusal(Call::Names) && real().names(path, file);
}

void FaultyFileSystem::removeHeldLockFile(File& held, const Path& path) {
    real().removeHeldLockFile(static_cast<FaultyFile&>(held).real(), path);
}

const std::string kOld = "[ERPConnection]\r\nSQLDB=PA_DEMO\r\n\r\n";
const std::string kLonger = kOld + "[WSConnection]\r\nSQLDB=" + std::string(9000, 'm') + "\r\n\r\n";
const std::string kShorter = "[ERPConnection]\r\n\r\n";

class AtomicReplace : public ::testing::Test {
protected:
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()));
    }
    // The save's error text, or "" when it saved.
    std::string save(std::string_view bytes, const std::function<void()>& hook = {}) {
        try {
            replaceFileAtomically(fs, path, bytes, hook);
            return "";
        } catch (const FileError& e) {
            return e.what();
        }
    }
    std::string refusedWith(const std::string& reason) const {
        return cannotCreateMessage(path, reason);
    }

    TempDir dir;
    std::filesystem::path file = dir / "settings.ini";
    Text path = file.u16string();
    FaultyFileSystem fs;
};

} // namespace

TEST_F(AtomicReplace, AFailedInPlaceRewriteLeavesTheOldFileWhole) {
    // An in-place rewrite (as for another user's file in a sticky folder) on which a call
    // fails: the old bytes are back, at their old length, and the error names the cause.
    struct Case {
        const char* name;
        Call call;
        std::string content;
    };
    const Case cases[] = {
        {"the space cannot be reserved (a full disk)", Call::Reserve, kLonger},
        {"a longer write fails midway", Call::WriteAll, kLonger},
        {"a shorter write fails midway", Call::WriteAll, kShorter},
        {"the end cannot be cut after a shorter write", Call::Truncate, kShorter},
        {"the flush fails", Call::Flush, kLonger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file, kOld);
        fs = {};
        fs.stickyFolder = true;
        fs.faults = {{c.call, 1, 1, {OsError::Kind::Other, "the disk failed"}}};
        int hookRuns = 0;
        EXPECT_EQ(save(c.content, [&] { ++hookRuns; }), refusedWith("the disk failed"));
        EXPECT_EQ(readBytes(file), kOld);
        EXPECT_EQ(hookRuns, 1);
        EXPECT_EQ(entries(), 1u); // no temporary file was made
    }
    // Without a fault the same rewrite goes through, longer and shorter.
    for (const std::string& content : {kLonger, kShorter}) {
        fs = {};
        fs.stickyFolder = true;
        EXPECT_EQ(save(content), "");
        EXPECT_EQ(readBytes(file), content);
        EXPECT_EQ(fs.calls[Call::CreateHeld], 0);
    }
}

TEST_F(AtomicReplace, EveryFailureOfTheReplacementLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* name;
        FaultyFileSystem::Fault fault;
        std::string error; // "" when the save goes through
    };
    const OsError broken{OsError::Kind::Other, "the disk failed"};
    const OsError taken{OsError::Kind::Exists, "the name is taken"};
    const Case cases[] = {
        {"the temporary file cannot be written", {Call::WriteAll, 1, 1, broken}, "the disk failed"},
        {"the temporary file cannot be flushed", {Call::Flush, 1, 1, broken}, "the disk failed"},
        {"the old file's owner and mode cannot be given",
         {Call::TakeOwnerAndMode, 1, 1, broken},
         "the disk failed"},
        {"the replacement fails", {Call::Replace, 1, 1, broken}, "the disk failed"},
        {"the folder refuses the temporary file (no existing file to rewrite)",
         {Call::CreateHeld, 1, 1, {OsError::Kind::Denied, "no new files here"}},
         "no new files here"},
        {"a taken name: the next one is used", {Call::CreateHeld, 1, 99, taken}, ""},
        {"every name taken", {Call::CreateHeld, 1, 100, taken}, "the name is taken"},
    };
    for (const bool existing : {true, false}) {
        for (const Case& c : cases) {
            if (c.fault.call == Call::TakeOwnerAndMode && !existing) {
                continue; // a new file takes no one's owner
            }
            SCOPED_TRACE(std::string(c.name) + (existing ? ", over a file" : ", a new file"));
            std::filesystem::remove(file);
            if (existing) {
                writeBytes(file, kOld);
            }
            fs = {};
            fs.faults = {c.fault};
            // Over an existing file a refused temporary file means an in-place rewrite.
            const bool inPlace = existing && c.fault.error.kind == OsError::Kind::Denied;
            const std::string expected = inPlace || c.error.empty() ? "" : refusedWith(c.error);
            EXPECT_EQ(save(kLonger), expected);
            EXPECT_EQ(entries(), existing || expected.empty() ? 1u : 0u);
            if (expected.empty()) {
                EXPECT_EQ(readBytes(file), kLonger);
            } else if (existing) {
                EXPECT_EQ(readBytes(file), kOld);
            }
        }
    }
}

TEST_F(AtomicReplace, AFolderThatTakesNoNewFileOrRefusesTheRenameGetsAnInPlaceRewrite) {
    const OsError denied{OsError::Kind::Denied, "the folder's rules"};
    for (const Call refused : {Call::CreateHeld, Call::Replace}) {
        SCOPED_TRACE(refused == Call::CreateHeld ? "no new file" : "no rename");
        writeBytes(file, kOld);
        fs = {};
        fs.faults = {{refused, 1, 1, denied}};
        fs.closeBeforeReplace = false; // the old file is still open for the rewrite
        int hookRuns = 0;
        EXPECT_EQ(save(kLonger, [&] { ++hookRuns; }), "");
        EXPECT_EQ(readBytes(file), kLonger);
        EXPECT_EQ(hookRuns, 1);
        EXPECT_EQ(entries(), 1u);
    }
    // Where the replacement needs the old file closed, a refused one is the error.
    writeBytes(file, kOld);
    fs = {};
    fs.faults = {{Call::Replace, 1, 1, denied}};
    fs.closeBeforeReplace = true;
    EXPECT_EQ(save(kLonger), refusedWith("the folder's rules"));
    EXPECT_EQ(readBytes(file), kOld);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicReplace, TheSaveLockWaitsForItsHolderAndTakesTheFileNowUnderTheName) {
    writeBytes(file, kOld);
    struct Case {
        const char* name;
        std::vector<FaultyFileSystem::Fault> faults;
        bool held;
    };
    const Case cases[] = {
        {"free", {}, true},
        {"held for a moment", {{Call::LockFileLock, 1, 3}}, true},
        {"replaced between its open and its lock", {{Call::Names, 1, 2}}, true},
        // Last: here nobody removes the lock file that another holder would.
        {"held throughout", {{Call::LockFileLock, 1, 1000000}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs = {};
        fs.faults = c.faults;
        try {
            const auto lock = lockForSaving(fs, path, std::chrono::milliseconds(200));
            EXPECT_TRUE(c.held);
            EXPECT_EQ(entries(), 2u); // the settings file and the lock file
        } catch (const FileError& e) {
            EXPECT_FALSE(c.held);
            EXPECT_EQ(std::string(e.what()),
                      refusedWith("Another program is saving it (it stayed locked for 1 "
                                  "seconds); nothing was written."));
        }
        if (c.held) {
            EXPECT_EQ(entries(), 1u); // the lock file went with the lock
        }
        EXPECT_EQ(readBytes(file), kOld);
    }
}

// Whether a folder takes new files is asked by making one there: the answer is what the
// system did, and the folder keeps nothing of it.
TEST_F(AtomicReplace, AFolderTakesNewFilesWhenOneCanBeMadeThere) {
    const struct {
        const char* name;
        std::vector<FaultyFileSystem::Fault> faults;
        bool missing;
        bool takes;
    } cases[] = {
        {"a folder that takes them", {}, false, true},
        {"the first name taken",
         {{Call::CreateHeld, 1, 1, {OsError::Kind::Exists, "taken"}}},
         false,
         true},
        {"refused by its rights",
         {{Call::CreateHeld, 1, 1, {OsError::Kind::Denied, "denied"}}},
         false,
         false},
        {"no such folder", {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs = {};
        fs.faults = c.faults;
        const std::filesystem::path folder = c.missing ? dir / "gone" : dir.path();
        EXPECT_EQ(fileops::folderTakesNewFiles(fs, folder.u16string()), c.takes);
        EXPECT_EQ(entries(), 0u);
    }
}
