#include "files/pending_outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "files/interrupt.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t StemLength = 48;       // of the target's stem, in a temporary's name
constexpr size_t ExtensionLength = 24;  // longer ones are no image format anyway
constexpr const char* Marker = ".partial";
/// A backup's marker, followed by the previous file's inode and the new one's.
constexpr const char* BackupMarker = ".previous-";
constexpr size_t RandomDigits = 16;
constexpr size_t InodeDigits = 16;
/// A temporary younger than this is never swept: its run may not have locked it yet.
constexpr auto StaleAge = std::chrono::seconds(5);
/// How long a commit waits for another run that is replacing the same target.
constexpr auto LockWait = std::chrono::seconds(30);

/// The stem cut to at most StemLength bytes, not inside a UTF-8 sequence.
std::string ShortStem(const std::string& stem) {
    if (stem.size() <= StemLength) return stem;
    size_t end = StemLength;
    while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
    return stem.substr(0, end);
}

std::string Extension(const fs::path& target) {
    const std::string ext = target.extension().string();
    return ext.size() <= ExtensionLength ? ext : ext.substr(ext.size() - ExtensionLength);
}

std::string Hex(unsigned long long value, size_t digits) {
    static const char hex[] = "0123456789abcdef";
    std::string text(digits, '0');
    for (size_t k = digits; k-- > 0; value >>= 4) text[k] = hex[value & 15];
    return text;
}

bool IsHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string RandomPart() {
    unsigned char bytes[RandomDigits / 2] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        // No kernel randomness: time and address still differ between runs, and the
        // exclusive create catches the rest.
        static std::atomic<unsigned long> counter{0};
        const unsigned long mix =
            (unsigned long)(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (counter++ * 0x9E3779B97F4A7C15ul) ^ (unsigned long)(&counter);
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    unsigned long long value = 0;
    for (unsigned char b : bytes) value = value << 8 | b;
    return Hex(value, RandomDigits);
}

/// A lock on the whole file that dies with its process, on any machine sharing
/// the file; open-file locks where the kernel has them, else flock. A file open
/// only for reading takes a read lock, which still keeps out every other lock.
bool TryLock(int fd, bool writable = true) {
    struct flock lock {};
    lock.l_type = writable ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINVAL) return false;
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

/// True when no other open file holds a lock on the file, which is then locked
/// by this one.
bool LockIfAbandoned(int fd, bool writable) {
    if (!writable) {
        // A read lock would share with a live run's read lock: ask first.
        struct flock query {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK) return false;
    }
    return TryLock(fd, writable);
}

/// Opens `name` in `folder` for reading and writing where allowed, else for
/// reading; `writable` says which.
int OpenExisting(int folder, const std::string& name, bool& writable) {
    writable = true;
    int fd = openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
        writable = false;
        fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    return fd;
}

std::string FolderOf(const std::string& target) {
    const fs::path folder = fs::path(target).parent_path();
    return folder.empty() ? "." : folder.string();
}

std::string NameOf(const std::string& target) { return fs::path(target).filename().string(); }

std::string Reason(int error) { return std::strerror(error); }

/// The folders a run checked, by path, with what each was then.
struct FolderId {
    dev_t device;
    ino_t inode;
};
std::mutex knownLock;
std::map<std::string, FolderId> knownFolders;
/// The folders this process made for its outputs, outermost first.
std::vector<std::string> madeFolders;

std::string SwappedFolder(const std::string& target, const std::string& folder) {
    return "cannot write " + target + ": the folder " + folder +
           " is no longer the folder this run checked (it was moved or replaced, perhaps by "
           "a link); nothing was written there";
}

/// Opens the target's folder, which must be the one the run checked under that
/// path when it did (`remember` records it as it is now). -1 with `error` set.
int OpenFolder(const std::string& folder, const std::string& target, std::string& error,
               bool remember = false) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error =
            "cannot write " + target + ": cannot open the folder " + folder + ": " + Reason(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    std::lock_guard<std::mutex> hold(knownLock);
    if (remember) knownFolders[folder] = FolderId{st.st_dev, st.st_ino};
    const auto it = knownFolders.find(folder);
    if (it != knownFolders.end() &&
        (it->second.device != st.st_dev || it->second.inode != st.st_ino)) {
        error = SwappedFolder(target, folder);
        close(fd);
        return -1;
    }
    return fd;
}

/// True when `folder` still leads to the folder held open as `fd`.
bool StillThere(const std::string& folder, int fd, const std::string& target, std::string& error) {
    struct stat now {
    }, held{};
    if (stat(folder.c_str(), &now) != 0 || fstat(fd, &held) != 0 || now.st_dev != held.st_dev ||
        now.st_ino != held.st_ino) {
        error = SwappedFolder(target, folder);
        return false;
    }
    return true;
}

std::atomic<FolderSyncWatcher> syncWatcher{nullptr};

bool SyncFolder(int fd) {
    if (const FolderSyncWatcher watch = syncWatcher.load()) watch(fd);
    // Some file systems cannot sync a folder; the renames are then as safe as they get.
    return fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

/// Temporary files registered for removal by a second Ctrl-C, which ends the
/// process at once from the signal handler: fixed slots, nothing allocated there.
constexpr size_t Slots = 128;
constexpr size_t SlotName = 256;
char slotNames[Slots][SlotName];
int slotFolders[Slots];
std::atomic<int> slotState[Slots];  // 0 free, 1 being filled, 2 holds a name, 3 held to compare
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

int Register(int folder, const std::string& name) {
    if (name.size() >= SlotName) return -1;
    for (size_t k = 0; k < Slots; ++k) {
        int expected = 0;
        if (slotState[k].compare_exchange_strong(expected, 1)) {
            std::memcpy(slotNames[k], name.c_str(), name.size() + 1);
            slotFolders[k] = folder;
            slotState[k].store(2);
            return int(k);
        }
    }
    return -1;  // more at once than the slots hold: a later run's sweep removes them
}

// A worker looks at another's slot only while holding it at 3, so the owner
// cannot free it, nor a third worker refill it, halfway through the compare; the
// clean-up still sees the name it holds.
void Unregister(int folder, const std::string& name) {
    for (size_t k = 0; k < Slots; ++k) {
        bool held = false;
        for (;;) {
            int state = 2;
            if (slotState[k].compare_exchange_weak(state, 3)) {
                held = true;
                break;
            }
            if (state == 0 || state == 1) break;  // free or being filled: not this name
        }
        if (!held) continue;
        const bool found = slotFolders[k] == folder && name == slotNames[k];
        slotState[k].store(found ? 0 : 2);
        if (found) return;
    }
}

void RemoveRegistered() {
    for (size_t k = 0; k < Slots; ++k) {
        const int state = slotState[k].load();
        if (state == 2 || state == 3) unlinkat(slotFolders[k], slotNames[k], 0);
    }
}

const bool registeredCleanUp = (SetLastMomentCleanUp(RemoveRegistered), true);

/// A new, locked, empty file under a fresh temporary name of `target` in `folder`.
/// -1 with `error` set.
int CreateTemporary(int folder, const std::string& target, std::string& name, std::string& error) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = TemporaryPrefix(target) + RandomPart() + Marker + Extension(target);
        const int fd =
            openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = "cannot write " + target + ": cannot create a file in the folder " +
                    FolderOf(target) + ": " + Reason(errno);
            return -1;
        }
        if (!TryLock(fd)) {
            // Unlocked, the file would look abandoned to another run's sweep.
            error = "cannot write " + target + ": cannot lock a file in the folder " +
                    FolderOf(target) + ": " + Reason(errno);
            close(fd);
            unlinkat(folder, name.c_str(), 0);
            return -1;
        }
        Register(folder, name);
        return fd;
    }
    error = "cannot write " + target + ": no free temporary name in " + FolderOf(target);
    return -1;
}

/// Every byte of `from` into `to`, flushed to disk.
bool CopyFile(int from, int to) {
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = pwrite(to, buffer.data() + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
    return fsync(to) == 0;
}

/// What a backup's name says: the target it belongs to (prefix and extension),
/// the previous file's inode and the inode of the file that replaces it.
struct BackupName {
    std::pair<std::string, std::string> key;
    unsigned long long previous = 0;
    unsigned long long replacement = 0;
};

bool ParseBackupName(const std::string& name, BackupName& parsed) {
    const size_t marker = name.rfind(BackupMarker);
    const size_t inodes = marker + std::strlen(BackupMarker);
    if (name.empty() || name[0] != '.' || marker == std::string::npos ||
        marker < RandomDigits + 2 || name[marker - RandomDigits - 1] != '.' ||
        name.size() < inodes + 2 * InodeDigits + 1 || name[inodes + InodeDigits] != '-')
        return false;
    const std::string random = name.substr(marker - RandomDigits, RandomDigits);
    const std::string previous = name.substr(inodes, InodeDigits);
    const std::string replacement = name.substr(inodes + InodeDigits + 1, InodeDigits);
    if (!IsHex(random) || !IsHex(previous) || !IsHex(replacement)) return false;
    parsed.key = {name.substr(0, marker - RandomDigits), name.substr(inodes + 2 * InodeDigits + 1)};
    parsed.previous = std::stoull(previous, nullptr, 16);
    parsed.replacement = std::stoull(replacement, nullptr, 16);
    return true;
}

/// A temporary's name: the target it belongs to, by prefix and extension.
bool ParseTemporaryName(const std::string& name, std::pair<std::string, std::string>& key) {
    const size_t marker = name.rfind(Marker);
    if (name.empty() || name[0] != '.' || marker == std::string::npos ||
        marker < RandomDigits + 2 || name[marker - RandomDigits - 1] != '.')
        return false;
    if (!IsHex(name.substr(marker - RandomDigits, RandomDigits))) return false;
    key = {name.substr(0, marker - RandomDigits), name.substr(marker + std::strlen(Marker))};
    return true;
}

/// The names in a folder held open as `fd`.
std::vector<std::string> Names(int fd) {
    std::vector<std::string> names;
    const int copy = dup(fd);
    if (copy < 0) return names;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return names;
    }
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

/// Per folder, the targets there by the prefix and extension their files' names carry.
using TargetsByKey = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;
std::map<std::string, TargetsByKey> TargetsByFolder(const std::vector<std::string>& targets) {
    std::map<std::string, TargetsByKey> wanted;
    for (const std::string& t : targets)
        wanted[FolderOf(t)][{TemporaryPrefix(t), Extension(t)}].push_back(t);
    return wanted;
}

/// Which of `candidates` (in `folder`) the backup with inode `self` was kept
/// for, and whether it goes back (`restore`). The target is the previous file
/// still (the commit never reached it), or the file that replaced it (the commit
/// stopped part way), or missing. Null when the target changed since.
const std::string* BackupTarget(int folder, const BackupName& backup, ino_t self,
                                const std::vector<std::string>& candidates, bool& restore) {
    const std::string* missing = nullptr;
    restore = false;
    for (const std::string& t : candidates) {
        struct stat now {};
        if (fstatat(folder, NameOf(t).c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) missing = &t;
            continue;
        }
        if (now.st_ino == backup.previous || now.st_ino == self) return &t;
        if (now.st_ino == backup.replacement) {
            restore = true;
            return &t;
        }
    }
    if (missing && candidates.size() == 1) {
        restore = true;
        return missing;
    }
    return nullptr;
}

}  // namespace

PendingOutputs::~PendingOutputs() { Discard(); }

std::string TemporaryPrefix(const std::string& target) {
    return "." + ShortStem(fs::path(target).stem().string()) + ".";
}

bool PendingOutputs::Add(const std::string& target, std::string& temporary, std::string& error) {
    (void)registeredCleanUp;
    Entry e;
    e.folder = FolderOf(target);
    e.target = target;
    e.folderFd = OpenFolder(e.folder, target, error);
    if (e.folderFd < 0) return false;
    e.fd = CreateTemporary(e.folderFd, target, e.name, error);
    if (e.fd < 0) {
        close(e.folderFd);
        return false;
    }
    // Writers open the file by this path: through the open file itself where the
    // system shows one, so that they reach it wherever its folder has gone.
    const std::string own = "/proc/self/fd/" + std::to_string(e.fd);
    struct stat viaProc {
    }, held{};
    e.written = stat(own.c_str(), &viaProc) == 0 && fstat(e.fd, &held) == 0 &&
                        viaProc.st_ino == held.st_ino && viaProc.st_dev == held.st_dev
                    ? own
                    : (fs::path(e.folder) / e.name).string();
    temporary = e.written;
    entries_.push_back(std::move(e));
    return true;
}

void PendingOutputs::ShowTargets(std::string& message) const {
    auto replaceAll = [&](const std::string& from, const std::string& to) {
        if (from.empty()) return;
        for (size_t at = message.find(from); at != std::string::npos;
             at = message.find(from, at + to.size()))
            message.replace(at, from.size(), to);
    };
    // Longest first: "/proc/self/fd/12" is part of "/proc/self/fd/123".
    std::vector<const Entry*> order;
    for (const Entry& e : entries_) order.push_back(&e);
    std::sort(order.begin(), order.end(),
              [](const Entry* a, const Entry* b) { return a->written.size() > b->written.size(); });
    for (const Entry* e : order) {
        replaceAll(e->written, e->target);
        replaceAll((fs::path(e->folder) / e->name).string(), e->target);
        replaceAll(e->name, NameOf(e->target));
    }
}

namespace {

/// The previous file of a target, kept under a backup name until the frame's
/// outputs are all in place.
struct Kept {
    std::string name;  ///< empty when there was none
    int fd = -1;       ///< holds the lock that tells other runs this backup is live
};

/// Keeps the target's previous file, if any, under a backup name that says which
/// file it was and which replaces it. The backup is locked before it appears, so
/// no other run ever takes it for a dead run's. False with `error` set.
bool KeepPrevious(int folder, const std::string& target, int replacement, Kept& kept,
                  std::string& error) {
    const std::string targetName = NameOf(target);
    struct stat st {
    }, fresh{};
    if (fstatat(folder, targetName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return true;  // nothing to keep; a folder in the way fails the rename, never moved
    fstat(replacement, &fresh);
    const std::string name = TemporaryPrefix(target) + RandomPart() + BackupMarker +
                             Hex(st.st_ino, InodeDigits) + "-" + Hex(fresh.st_ino, InodeDigits) +
                             Extension(target);
    auto fail = [&](const std::string& why) {
        error = "cannot replace " + target + ": cannot keep the previous file: " + why;
        return false;
    };
    if (!S_ISREG(st.st_mode)) {
        // A link keeps its place under a second name; it cannot be locked, so
        // other runs leave a young one alone.
        if (linkat(folder, targetName.c_str(), folder, name.c_str(), 0) != 0) {
            char to[4096];
            const ssize_t n = readlinkat(folder, targetName.c_str(), to, sizeof to - 1);
            if (n < 0) return fail(Reason(errno));
            to[n] = '\0';
            if (symlinkat(to, folder, name.c_str()) != 0) return fail(Reason(errno));
        }
        kept.name = name;
        return true;
    }
    bool writable = true;
    const int fd = OpenExisting(folder, targetName, writable);
    if (fd < 0) return fail(Reason(errno));
    // The lock is on the file itself, so its second name below is born locked. A
    // run replacing the same target at this moment holds it for a moment only.
    const auto until = std::chrono::steady_clock::now() + LockWait;
    while (!TryLock(fd, writable)) {
        if (std::chrono::steady_clock::now() > until) {
            close(fd);
            return fail("another run holds it");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct stat locked {};
    if (fstat(fd, &locked) != 0 || locked.st_ino != st.st_ino) {
        close(fd);
        return fail("it was replaced meanwhile");
    }
    if (linkat(folder, targetName.c_str(), folder, name.c_str(), 0) == 0) {
        kept = {name, fd};
        return true;
    }
    // No hard links on this file system: a copy, whole and flushed before it takes
    // the backup's name, so the target stays in place throughout.
    std::string copyName;
    const int copy = CreateTemporary(folder, target, copyName, error);
    if (copy < 0) {
        close(fd);
        return false;
    }
    const bool copied =
        CopyFile(fd, copy) && renameat(folder, copyName.c_str(), folder, name.c_str()) == 0;
    const int why = errno;
    close(fd);
    if (!copied) unlinkat(folder, copyName.c_str(), 0);
    Unregister(folder, copyName);
    if (!copied) {
        close(copy);
        return fail(Reason(why));
    }
    kept = {name, copy};
    return true;
}

/// Syncs each distinct folder of `entries` once: a frame's outputs usually share one.
template <class Entries>
void SyncFoldersOf(const Entries& entries) {
    std::set<std::pair<dev_t, ino_t>> synced;
    for (const auto& e : entries) {
        struct stat st {};
        if (fstat(e.folderFd, &st) != 0 || synced.insert({st.st_dev, st.st_ino}).second)
            SyncFolder(e.folderFd);
    }
}

void DropBackup(int folder, Kept& kept) {
    if (!kept.name.empty()) unlinkat(folder, kept.name.c_str(), 0);
    if (kept.fd >= 0) close(kept.fd);
    kept = Kept();
}

}  // namespace

bool PendingOutputs::Ready(std::string& error) {
    for (const Entry& e : entries_) {
        struct stat st {
        }, named{};
        if (fsync(e.fd) != 0 || fstat(e.fd, &st) != 0) {
            error = "cannot write " + e.target + ": " + Reason(errno);
            Discard();
            return false;
        }
        // Writers that ignore a failed write leave an empty file; no image is empty.
        if (st.st_size == 0) {
            error = "cannot write " + e.target + ": nothing was written (the disk may be full)";
            Discard();
            return false;
        }
        if (!StillThere(e.folder, e.folderFd, e.target, error)) {
            Discard();
            return false;
        }
        if (fstatat(e.folderFd, e.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
            error = "cannot write " + e.target + ": its temporary file was moved or replaced";
            Discard();
            return false;
        }
    }
    return true;
}

void PendingOutputs::Release() {
    for (Entry& e : entries_) {
        Unregister(e.folderFd, e.name);
        close(e.fd);
        close(e.folderFd);
    }
    entries_.clear();
}

bool PendingOutputs::Commit(std::string& error) {
    if (!Ready(error)) return false;
    // A frame of one output needs no backup: one rename replaces it whole.
    std::vector<Kept> kept(entries_.size());
    auto dropAll = [&]() {
        for (size_t k = 0; k < kept.size(); ++k) DropBackup(entries_[k].folderFd, kept[k]);
    };
    if (entries_.size() > 1) {
        for (size_t k = 0; k < entries_.size(); ++k)
            if (!KeepPrevious(entries_[k].folderFd, entries_[k].target, entries_[k].fd, kept[k],
                              error)) {
                dropAll();
                Discard();
                return false;
            }
        // The backups' names are on disk before any target changes: a power loss
        // after the renames then still finds every previous file to put back.
        SyncFoldersOf(entries_);
    }
    for (size_t done = 0; done < entries_.size(); ++done) {
        const Entry& e = entries_[done];
        if (renameat(e.folderFd, e.name.c_str(), e.folderFd, NameOf(e.target).c_str()) != 0) {
            error =
                "cannot move the finished output into place as " + e.target + ": " + Reason(errno);
            // Put back what this frame replaced, newest first.
            for (size_t k = done; k-- > 0;) {
                const Entry& back = entries_[k];
                const std::string name = NameOf(back.target);
                if (kept[k].name.empty()) {
                    unlinkat(back.folderFd, name.c_str(), 0);
                } else if (renameat(back.folderFd, kept[k].name.c_str(), back.folderFd,
                                    name.c_str()) == 0) {
                    kept[k].name.clear();
                }
            }
            dropAll();
            Discard();
            return false;
        }
    }
    // The new files are on disk under their names before the previous ones go.
    SyncFoldersOf(entries_);
    dropAll();
    Release();
    return true;
}

namespace {

/// The inode at `name` in `folder`, or 0 when none.
ino_t InodeAt(int folder, const std::string& name) {
    struct stat st {};
    return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

/// A handle on what `name` in `folder` leads to (through a link: only the link
/// is replaced), readable when it is a plain file; anything else is only looked
/// at, never opened, so a device or a FIFO feels nothing. -1 with errno set when
/// nothing is there.
int OpenToJudge(int folder, const std::string& name) {
    const int path = openat(folder, name.c_str(), O_PATH | O_CLOEXEC);
    struct stat st {
    }, opened{};
    if (path < 0 || fstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return path;
    close(path);
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 ||
        (fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev))
        return fd;
    // Replaced between the two looks: judged as nothing it could be sure of.
    close(fd);
    errno = EAGAIN;
    return -1;
}

bool Judge(int folder, const std::string& name, const PendingOutputs::ReplaceCheck& mayReplace,
           const std::string& target, std::string& error) {
    const int fd = OpenToJudge(folder, name);
    if (fd < 0 && errno != ENOENT) {
        error = "cannot check the existing file " + target + ": " + Reason(errno);
        return false;
    }
    const bool accepted = mayReplace(fd, error);
    if (fd >= 0) close(fd);
    return accepted;
}

}  // namespace

bool PendingOutputs::CommitReplacing(const ReplaceCheck& mayReplace, std::string& error) {
    if (entries_.size() != 1) {
        error = "a checked replacement takes one output";
        Discard();
        return false;
    }
    if (!Ready(error)) return false;
    const Entry& e = entries_.front();
    const std::string target = NameOf(e.target);
    struct stat mine {};
    fstat(e.fd, &mine);
    // While the temporary's name holds the previous file, a second Ctrl-C must not
    // remove it.
    Unregister(e.folderFd, e.name);
    for (int tries = 0; tries < 100; ++tries) {
        if (renameat2(e.folderFd, e.name.c_str(), e.folderFd, target.c_str(), RENAME_EXCHANGE) ==
            0) {
            if (Judge(e.folderFd, e.name, mayReplace, e.target, error)) {
                unlinkat(e.folderFd, e.name.c_str(), 0);
                SyncFoldersOf(entries_);
                Release();
                return true;
            }
            // Swapped back, and only this run's own file goes.
            if (renameat2(e.folderFd, e.name.c_str(), e.folderFd, target.c_str(),
                          RENAME_EXCHANGE) != 0 ||
                InodeAt(e.folderFd, e.name) != mine.st_ino) {
                error += "; a file put there meanwhile is kept as " +
                         (fs::path(e.folder) / e.name).string();
                Release();
                return false;
            }
            Discard();
            return false;
        }
        if (errno == ENOENT) {
            // Nothing to replace: placed only while nothing else is.
            if (renameat2(e.folderFd, e.name.c_str(), e.folderFd, target.c_str(),
                          RENAME_NOREPLACE) == 0) {
                SyncFoldersOf(entries_);
                Release();
                return true;
            }
            if (errno == EEXIST) continue;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)
            return ReplaceChecked(mayReplace, error);
        error = "cannot move the finished output into place as " + e.target + ": " + Reason(errno);
        Discard();
        return false;
    }
    error = "cannot replace " + e.target + ": another process keeps changing it";
    Discard();
    return false;
}

bool PendingOutputs::ReplaceChecked(const ReplaceCheck& mayReplace, std::string& error) {
    // The target is judged through a handle and replaced only while its name
    // still leads to that file; one swapped in between that look and the rename
    // is not caught. Without an exchange of names no sound form exists.
    const Entry& e = entries_.front();
    const std::string target = NameOf(e.target);
    const int fd = OpenToJudge(e.folderFd, target);
    struct stat held {
    }, now{};
    if (fd < 0 && errno != ENOENT) {
        error = "cannot check the existing file " + e.target + ": " + Reason(errno);
        Discard();
        return false;
    }
    if (fd >= 0) fstat(fd, &held);
    const bool accepted = mayReplace(fd, error);
    if (fd >= 0) close(fd);
    const bool there = fstatat(e.folderFd, target.c_str(), &now, 0) == 0;
    const bool same =
        fd < 0 ? !there : there && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
    if (accepted && !same) error = "cannot replace " + e.target + ": it was replaced meanwhile";
    if (!accepted || !same ||
        renameat(e.folderFd, e.name.c_str(), e.folderFd, target.c_str()) != 0) {
        if (accepted && same)
            error =
                "cannot move the finished output into place as " + e.target + ": " + Reason(errno);
        Discard();
        return false;
    }
    SyncFoldersOf(entries_);
    Release();
    return true;
}

void PendingOutputs::Discard() {
    for (const Entry& e : entries_) {
        unlinkat(e.folderFd, e.name.c_str(), 0);
        Unregister(e.folderFd, e.name);
        if (e.fd >= 0) close(e.fd);
        if (e.folderFd >= 0) close(e.folderFd);
    }
    entries_.clear();
}

bool RememberOutputFolders(const std::vector<std::string>& targets, bool create,
                           std::string& error) {
    std::set<std::string> seen;
    for (const std::string& target : targets) {
        const std::string folder = FolderOf(target);
        if (!seen.insert(folder).second) continue;
        std::error_code ec;
        if (create && !fs::is_directory(folder, ec)) {
            // Each missing folder from the outermost in, remembered so that one the
            // run leaves empty goes again.
            std::vector<fs::path> missing;
            for (fs::path p = fs::absolute(folder, ec).lexically_normal();
                 !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
                missing.push_back(p);
                if (p == p.parent_path()) break;
            }
            for (size_t k = missing.size(); k-- > 0;) {
                if (mkdir(missing[k].c_str(), 0777) != 0 && errno != EEXIST) {
                    error = "cannot write " + target + ": cannot make the folder " +
                            missing[k].string() + ": " + Reason(errno);
                    return false;
                }
                std::lock_guard<std::mutex> hold(knownLock);
                madeFolders.push_back(missing[k].string());
            }
        }
        if (!fs::is_directory(folder, ec)) {
            error = "cannot write " + target + ": the folder " + folder + " does not exist";
            return false;
        }
        const int fd = OpenFolder(folder, target, error, true);
        if (fd < 0) return false;
        close(fd);
    }
    return true;
}

void RemoveFoldersLeftEmpty() {
    std::lock_guard<std::mutex> hold(knownLock);
    // Innermost first; a folder that holds anything stays.
    for (size_t k = madeFolders.size(); k-- > 0;) rmdir(madeFolders[k].c_str());
    madeFolders.clear();
}

bool RecoverInterruptedCommits(const std::vector<std::string>& targets,
                               std::vector<std::string>& restored, std::vector<std::string>& notes,
                               std::string& error) {
    const auto now = std::chrono::system_clock::now();
    for (const auto& [folderPath, byKey] : TargetsByFolder(targets)) {
        const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) continue;
        for (const std::string& name : Names(folder)) {
            BackupName backup;
            if (!ParseBackupName(name, backup)) continue;
            const auto found = byKey.find(backup.key);
            if (found == byKey.end()) continue;
            struct stat st {};
            if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            int fd = -1;
            if (S_ISREG(st.st_mode)) {
                bool writable = true;
                fd = OpenExisting(folder, name, writable);
                // Locked: the run replacing the target is alive and will finish.
                if (fd < 0 || !LockIfAbandoned(fd, writable)) {
                    if (fd >= 0) close(fd);
                    continue;
                }
            } else if (!S_ISLNK(st.st_mode) ||
                       now - std::chrono::system_clock::from_time_t(st.st_ctim.tv_sec) <=
                           StaleAge) {
                continue;  // a link cannot be locked: only an old one is taken as left
            }
            bool restore = false;
            const std::string* target =
                BackupTarget(folder, backup, st.st_ino, found->second, restore);
            const std::string path = (fs::path(folderPath) / name).string();
            if (!target) {
                // Replaced again since: this copy is no longer the target's past,
                // but it is nobody else's to delete.
                notes.push_back("kept " + path + ", the previous file of " + found->second[0] +
                                " from a run stopped while replacing it: the target changed "
                                "since, so it was not put back");
            } else if (!restore) {
                unlinkat(folder, name.c_str(), 0);
            } else if (renameat(folder, name.c_str(), folder, NameOf(*target).c_str()) == 0) {
                restored.push_back(*target);
                notes.push_back("put back " + *target +
                                " as it was before a run stopped while replacing it");
            } else {
                error = "cannot put back " + *target + " from " + path +
                        ", its previous file kept by a run stopped while replacing it: " +
                        Reason(errno);
                if (fd >= 0) close(fd);
                close(folder);
                return false;
            }
            if (fd >= 0) close(fd);
        }
        SyncFolder(folder);
        close(folder);
    }
    return true;
}

namespace {

/// One sweep; `wait` gets how long the youngest unlocked leftover has still to age.
size_t SweepOnce(const std::vector<std::string>& targets, std::chrono::milliseconds& wait) {
    const auto now = std::chrono::system_clock::now();
    size_t removed = 0;
    wait = std::chrono::milliseconds(0);
    for (const auto& [folderPath, byKey] : TargetsByFolder(targets)) {
        const int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) continue;
        for (const std::string& name : Names(folder)) {
            std::pair<std::string, std::string> key;
            if (!ParseTemporaryName(name, key) || !byKey.count(key)) continue;
            const int fd =
                openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                const auto age = now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
                if (age > StaleAge) {
                    // The lock is free only when the run that made the file is gone.
                    if (TryLock(fd) && unlinkat(folder, name.c_str(), 0) == 0) ++removed;
                } else {
                    // Only asked, not taken: the run that made it may be about to lock it.
                    struct flock query {};
                    query.l_type = F_WRLCK;
                    query.l_whence = SEEK_SET;
                    if (fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type == F_UNLCK)
                        wait = std::max(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  StaleAge - age) +
                                                  std::chrono::seconds(1));
                }
            }
            close(fd);
        }
        close(folder);
    }
    return removed;
}

}  // namespace

size_t SweepStaleTemporaries(const std::vector<std::string>& targets, bool patient) {
    std::chrono::milliseconds wait(0);
    size_t removed = SweepOnce(targets, wait);
    if (patient && wait.count() > 0) {
        // Unlocked and young: a dead run's, or one whose run locks it any moment.
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until && !InterruptRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!InterruptRequested()) removed += SweepOnce(targets, wait);
    }
    return removed;
}

void WatchFolderSyncs(FolderSyncWatcher watcher) { syncWatcher = watcher; }
