// The settings file's reads, saves and save locks, written once over the file operations of
// system/FileOps.h. replaceFileAtomically: a held temporary file beside the link-resolved
// target, written and flushed, then put in its place; in place (space reserved, old bytes
// kept to put back) where a replacement would split a hard link, the folder takes no new
// files or refuses the rename. readWholeFile: regular files only, bounded. lockForSaving: a
// lock file beside the target, and the target itself where other programs lock it so.
#include "system/FileOps.h"

#include <atomic>
#include <string>
#include <thread>
#include <utility>

namespace dbw {

namespace fileops {

namespace {

Text number(unsigned long n) {
    const std::string digits = std::to_string(n);
    return Text(digits.begin(), digits.end());
}

// ".dbwizard-HHHHHHHH-" for the file at this (link-resolved) path.
Text prefixFor(const Path& target) {
    return temporaryFilePrefix(textFromPath(target.filename()));
}

// Removes the temporary files of this file's earlier saves that nobody holds: a save holds
// its temporary file until the replacement, so an unheld one belongs to a save that was
// killed.
void removeStaleTemporaries(Folder& folder, TextView prefix) {
    for (const Path& name : folder.names()) {
        const Text text = textFromPath(name);
        if (text.starts_with(prefix) && text.ends_with(u".tmp")) {
            folder.removeIfUnheld(name);
        }
    }
}

} // namespace

std::string readWholeFile(FileSystem& fs, TextView path) {
    const auto fail = [&](const std::string& reason) {
        throw FileError(cannotOpenMessage(path, reason));
    };
    // Never waits on a FIFO or a device; what was opened is what is checked.
    const OpenedFile opened = fs.openForReading(pathFromText(path));
    if (!opened.file) {
        fail(opened.error.reason);
    }
    const FileFacts& facts = opened.file->facts();
    if (!facts.regular) {
        fail("It is not a regular file.");
    }
    const std::string tooLarge = "It is larger than " + std::to_string(kMaxFileSize >> 20) +
                                 " MiB, more than any settings file holds.";
    if (facts.size > kMaxFileSize) {
        fail(tooLarge);
    }
    std::string bytes;
    if (const Outcome refused = opened.file->readAll(bytes, kMaxFileSize)) {
        fail(refused->reason);
    }
    if (bytes.size() > kMaxFileSize) {
        fail(tooLarge);
    }
    return bytes;
}

void replaceFileAtomically(FileSystem& fs, TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename) {
    static std::atomic<unsigned long> counter{0};
    const auto fail = [&](const OsError& error) {
        throw FileError(cannotCreateMessage(path, error.reason));
    };

    const Path target = fs.resolveLinks(pathFromText(path));

    // An existing file is opened for writing first: a file that may not be written is
    // refused here, with the reason any write to it gets.
    OpenedFile opened = fs.openForRewrite(target);
    if (!opened.file && opened.error.kind != OsError::Kind::Missing) {
        fail(opened.error);
    }
    std::unique_ptr<File> existing = std::move(opened.file);
    const bool exists = existing != nullptr;
    const FileFacts old = exists ? existing->facts() : FileFacts{};

    // Every name of a hard-linked file must see the new content: rewrite it in place, as
    // also where the folder takes no new file. The file must never be left torn: the space
    // for the new content is reserved first (a full disk fails here, with nothing changed),
    // and the old bytes are kept, to be put back when a write fails all the same (a file
    // system that cannot reserve, an I/O error).
    const auto rewriteInPlace = [&](bool beforeRenameRan) {
        std::string previous;
        const bool kept =
            !existing->readAll(previous, kMaxFileSize) && previous.size() <= kMaxFileSize;
        if (beforeRename && !beforeRenameRan) {
            beforeRename();
        }
        if (bytes.size() > old.size) {
            if (const Outcome refused = existing->reserve(bytes.size())) {
                existing->truncate(old.size);
                fail(*refused);
            }
        }
        Outcome refused = existing->writeAll(bytes);
        if (!refused) {
            refused = existing->truncate(bytes.size());
        }
        if (!refused) {
            refused = existing->flush();
        }
        if (refused) {
            if (kept && !existing->writeAll(previous)) {
                existing->truncate(previous.size());
                existing->flush();
            }
            fail(*refused);
        }
    };

    // The folder, where the temporary file goes (one that may be passed but not listed
    // still takes it).
    const OpenedFolder openedFolder = fs.openFolder(target.parent_path());
    if (!openedFolder.folder) {
        fail(openedFolder.error);
    }
    Folder& folder = *openedFolder.folder;
    const Text prefix = prefixFor(target);
    removeStaleTemporaries(folder, prefix);
    if (exists && old.links > 1) {
        rewriteInPlace(false);
        return;
    }
    // Where only the owner may rename over the file (the sticky bit of /tmp), another user
    // who may write it rewrites it in place.
    if (exists && folder.refusesRenameOver(old)) {
        rewriteInPlace(false);
        return;
    }

    // The temporary file: a fresh name, held at once (see removeStaleTemporaries). It starts
    // private: a new file stays so (it holds the encrypted password), an existing one's copy
    // gets the old file's owner, group and mode before any byte is written.
    Path temporary;
    std::unique_ptr<File> held;
    OsError taken{OsError::Kind::Exists, {}};
    for (int attempt = 0; attempt < 100 && !held; ++attempt) {
        temporary =
            pathFromText(prefix + number(fs.processId()) + u"-" + number(counter++) + u".tmp");
        OpenedFile created = folder.createHeld(temporary);
        if (created.file) {
            held = std::move(created.file);
        } else if (created.error.kind == OsError::Kind::Exists) {
            taken = std::move(created.error);
        } else if (exists && created.error.kind == OsError::Kind::Denied) {
            rewriteInPlace(false); // the folder takes no new file
            return;
        } else {
            fail(created.error);
        }
    }
    if (!held) {
        fail(taken);
    }
    const auto removeTemporary = [&] {
        held.reset();
        folder.remove(temporary);
    };
    const auto failAndRemove = [&](const OsError& error) {
        removeTemporary();
        fail(error);
    };
    if (exists) {
        if (const Outcome refused = held->takeOwnerAndMode(old)) {
            failAndRemove(*refused);
        }
    }
    Outcome written = held->writeAll(bytes);
    if (!written) {
        written = held->flush();
    }
    if (written) {
        failAndRemove(*written);
    }
    if (fs.replaceNeedsFilesClosed()) {
        held.reset();
        existing.reset();
    }
    if (beforeRename) {
        try {
            beforeRename();
        } catch (...) {
            removeTemporary();
            throw;
        }
    }
    if (const Outcome refused = folder.replace(temporary, target.filename(), exists)) {
        removeTemporary();
        if (existing && refused->kind == OsError::Kind::Denied) {
            // A rename the folder refuses (the sticky bit where the rule above did not see it
            // coming): the in-place rewrite, with the same guarantees.
            rewriteInPlace(true);
            return;
        }
        fail(*refused);
    }
}

namespace {

// The save lock: the lock file, removed by its holder while still held, and the settings
// file's own lock.
class HeldSaveLock : public SaveLock {
public:
    explicit HeldSaveLock(FileSystem& fs) : m_fs(fs) {}
    ~HeldSaveLock() override {
        // A save that waited on the lock file finds it gone (or replaced) and takes the lock
        // again on the file now under that name.
        if (lockFile) {
            m_fs.removeHeldLockFile(*lockFile, lockName);
        }
    }
    HeldSaveLock(const HeldSaveLock&) = delete;
    HeldSaveLock& operator=(const HeldSaveLock&) = delete;

    std::unique_ptr<File> lockFile;
    Path lockName;
    std::unique_ptr<File> settingsFile;

private:
    FileSystem& m_fs;
};

} // namespace

std::unique_ptr<SaveLock> lockForSaving(FileSystem& fs, TextView path,
                                        std::chrono::milliseconds wait) {
    const Path target = fs.resolveLinks(pathFromText(path));
    const Path lockName = target.parent_path() / pathFromText(prefixFor(target) + u"lock");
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

    auto lock = std::make_unique<HeldSaveLock>(fs);
    // The lock file. A folder that takes no new file (or any other reason it cannot be had)
    // leaves the settings file's own lock: the save then rewrites the file in place, or fails
    // to create it.
    for (;;) {
        OpenedFile opened = fs.openLockFile(lockName);
        if (!opened.file) {
            if (opened.error.kind != OsError::Kind::Busy) {
                break;
            }
            waitOrFail();
            continue;
        }
        const Locked locked = opened.file->tryLock(LockPlace::LockFile);
        if (locked == Locked::Unsupported) {
            break;
        }
        if (locked == Locked::Busy) {
            opened.file.reset();
            waitOrFail();
            continue;
        }
        if (fs.names(lockName, *opened.file)) {
            lock->lockFile = std::move(opened.file);
            lock->lockName = lockName;
            break;
        }
        opened.file->unlock(); // removed or replaced meanwhile: the one now there
    }
    // The settings file itself, when it is a regular file.
    if (!lock->lockFile || fs.lockTheFileItself()) {
        for (;;) {
            std::unique_ptr<File> file = fs.openToLock(target);
            if (!file) {
                break;
            }
            const Locked locked = file->tryLock(LockPlace::SettingsFile);
            if (locked == Locked::Unsupported) {
                break;
            }
            if (locked == Locked::Busy) {
                file.reset();
                waitOrFail();
                continue;
            }
            if (fs.names(target, *file)) {
                lock->settingsFile = std::move(file);
                break;
            }
            file->unlock();
        }
    }
    return lock;
}

bool folderTakesNewFiles(FileSystem& fs, TextView folder) {
    try {
        const OpenedFolder opened = fs.openFolder(pathFromText(folder));
        if (!opened.folder) {
            return false;
        }
        // A name of its own, so that no save's temporary file or lock file is touched.
        const Text prefix = temporaryFilePrefix(u"write-check");
        static std::atomic<unsigned long> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const Path name =
                pathFromText(prefix + number(fs.processId()) + u"-" + number(counter++) + u".tmp");
            OpenedFile created = opened.folder->createHeld(name);
            if (created.file) {
                created.file.reset();
                opened.folder->remove(name);
                return true;
            }
            if (created.error.kind != OsError::Kind::Exists) {
                return false;
            }
        }
    } catch (const FileError&) {
        // a name no folder can have
    }
    return false;
}

} // namespace fileops

bool folderTakesNewFiles(TextView folder) {
    return fileops::folderTakesNewFiles(fileops::systemFileSystem(), folder);
}

std::string readWholeFile(TextView path) {
    return fileops::readWholeFile(fileops::systemFileSystem(), path);
}

void replaceFileAtomically(TextView path, std::string_view bytes,
                           const std::function<void()>& beforeRename) {
    fileops::replaceFileAtomically(fileops::systemFileSystem(), path, bytes, beforeRename);
}

std::unique_ptr<SaveLock> lockForSaving(TextView path, std::chrono::milliseconds wait) {
    return fileops::lockForSaving(fileops::systemFileSystem(), path, wait);
}

} // namespace dbw
