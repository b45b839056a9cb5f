#include "app/pending_outputs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "app/interrupt.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t StemLength = 48;       // of the target's stem, in a temporary's name
constexpr size_t ExtensionLength = 24;  // longer ones are no image format anyway
constexpr const char* Marker = ".partial";
constexpr size_t RandomDigits = 16;
/// A temporary younger than this is never swept: its run may not have locked it yet.
constexpr auto StaleAge = std::chrono::seconds(5);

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
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

/// A lock on the whole file that dies with its process, on any machine sharing
/// the file; open-file locks where the kernel has them, else flock.
bool TryLock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINVAL) return false;
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

std::string Folder(const fs::path& target) {
    const fs::path folder = target.parent_path();
    return folder.empty() ? "." : folder.string();
}

bool SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot sync a folder; the renames are then as safe as they get.
    const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    close(fd);
    return ok;
}

/// Temporary files registered for removal by a second Ctrl-C, which ends the
/// process at once from the signal handler: fixed slots, nothing allocated there.
constexpr size_t Slots = 128;
constexpr size_t SlotPath = 4096;
char slotPaths[Slots][SlotPath];
std::atomic<int> slotState[Slots];  // 0 free, 1 being filled, 2 holds a path, 3 held to compare
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

int Register(const std::string& path) {
    if (path.size() >= SlotPath) return -1;
    for (size_t k = 0; k < Slots; ++k) {
        int expected = 0;
        if (slotState[k].compare_exchange_strong(expected, 1)) {
            std::memcpy(slotPaths[k], path.c_str(), path.size() + 1);
            slotState[k].store(2);
            return int(k);
        }
    }
    return -1;  // more at once than the slots hold: a later run's sweep removes them
}

// A worker looks at another's slot only while holding it at 3, so the owner
// cannot free it, nor a third worker refill it, halfway through the compare; the
// clean-up still sees the path it holds.
void Unregister(const std::string& path) {
    for (size_t k = 0; k < Slots; ++k) {
        bool held = false;
        for (;;) {
            int state = 2;
            if (slotState[k].compare_exchange_weak(state, 3)) {
                held = true;
                break;
            }
            if (state == 0 || state == 1) break;  // free or being filled: not this path
        }
        if (!held) continue;
        const bool found = path == slotPaths[k];
        slotState[k].store(found ? 0 : 2);
        if (found) return;
    }
}

void RemoveRegistered() {
    for (size_t k = 0; k < Slots; ++k) {
        const int state = slotState[k].load();
        if (state == 2 || state == 3) unlink(slotPaths[k]);
    }
}

const bool registeredCleanUp = (SetLastMomentCleanUp(RemoveRegistered), true);

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

PendingOutputs::~PendingOutputs() { Discard(); }

std::string TemporaryPrefix(const std::string& target) {
    return "." + ShortStem(fs::path(target).stem().string()) + ".";
}

bool PendingOutputs::Add(const std::string& target, std::string& temporary, std::string& error) {
    (void)registeredCleanUp;
    const fs::path path(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = TemporaryPrefix(target) + RandomPart() + Marker + Extension(path);
        temporary = (path.parent_path() / name).string();
        const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = "cannot write " + target + ": cannot create a file in the folder " +
                    Folder(path) + ": " + Reason(errno);
            return false;
        }
        if (!TryLock(fd)) {
            // Unlocked, the file would look abandoned to another run's sweep.
            error = "cannot write " + target + ": cannot lock a file in the folder " +
                    Folder(path) + ": " + Reason(errno);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        Register(temporary);
        entries_.push_back({temporary, target, fd});
        return true;
    }
    error = "cannot write " + target + ": no free temporary name in " + Folder(path);
    return false;
}

bool PendingOutputs::Commit(std::string& error) {
    for (const Entry& e : entries_) {
        struct stat st {};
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
    }

    // Each previous target is kept under a temporary name of its own until every
    // output is in place, so a failure part way puts the frame back as it was.
    struct Done {
        std::string backup;  ///< the previous target, or empty when there was none
        bool aside = false;  ///< the previous target was moved, not linked, to `backup`
        int fd = -1;
    };
    std::vector<Done> done;
    auto undo = [&]() {
        for (size_t k = done.size(); k-- > 0;) {
            const std::string& target = entries_[k].target;
            if (done[k].backup.empty())
                unlink(target.c_str());
            else
                std::rename(done[k].backup.c_str(), target.c_str());
            if (done[k].fd >= 0) close(done[k].fd);
            Unregister(done[k].backup);
        }
    };
    for (const Entry& e : entries_) {
        Done d;
        struct stat st {};
        // A folder in the way fails the rename below; it is never moved.
        if (lstat(e.target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            const fs::path path(e.target);
            d.backup = (path.parent_path() /
                        (TemporaryPrefix(e.target) + RandomPart() + Marker + Extension(path)))
                           .string();
            // A second name keeps the target in place throughout; where the file
            // system has no links, the previous file moves aside for the moment.
            bool aside = false;
            if (link(e.target.c_str(), d.backup.c_str()) != 0) {
                aside = std::rename(e.target.c_str(), d.backup.c_str()) == 0;
                if (!aside) {
                    error = "cannot replace " + e.target +
                            ": cannot keep the previous file: " + Reason(errno);
                    undo();
                    Discard();
                    return false;
                }
            }
            d.aside = aside;
            Register(d.backup);
            d.fd = open(d.backup.c_str(), O_RDWR | O_CLOEXEC);
            if (d.fd >= 0) TryLock(d.fd);
        }
        if (std::rename(e.temporary.c_str(), e.target.c_str()) != 0) {
            error =
                "cannot move the finished output into place as " + e.target + ": " + Reason(errno);
            // This target was not replaced: its backup is a second name for it, or
            // the previous file itself.
            if (d.aside)
                std::rename(d.backup.c_str(), e.target.c_str());
            else if (!d.backup.empty())
                unlink(d.backup.c_str());
            if (d.fd >= 0) close(d.fd);
            Unregister(d.backup);
            undo();
            Discard();
            return false;
        }
        done.push_back(d);
    }
    std::set<std::string> folders;
    for (size_t k = 0; k < entries_.size(); ++k) {
        if (!done[k].backup.empty()) unlink(done[k].backup.c_str());
        if (done[k].fd >= 0) close(done[k].fd);
        Unregister(done[k].backup);
        Unregister(entries_[k].temporary);
        close(entries_[k].fd);
        folders.insert(Folder(entries_[k].target));
    }
    entries_.clear();
    for (const std::string& folder : folders) SyncFolder(folder);
    return true;
}

void PendingOutputs::Discard() {
    for (const Entry& e : entries_) {
        unlink(e.temporary.c_str());
        Unregister(e.temporary);
        if (e.fd >= 0) close(e.fd);
    }
    entries_.clear();
}

size_t SweepStaleTemporaries(const std::vector<std::string>& targets) {
    // Per folder, the prefix and extension each target's temporaries have.
    std::map<std::string, std::set<std::pair<std::string, std::string>>> wanted;
    for (const std::string& t : targets)
        wanted[Folder(fs::path(t))].insert({TemporaryPrefix(t), Extension(fs::path(t))});
    const auto now = std::chrono::system_clock::now();
    size_t removed = 0;
    for (const auto& [folder, names] : wanted) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (const fs::directory_entry& entry : it) {
            const std::string name = entry.path().filename().string();
            const size_t marker = name.rfind(Marker);
            if (name.empty() || name[0] != '.' || marker == std::string::npos ||
                marker < RandomDigits + 2 || name[marker - RandomDigits - 1] != '.')
                continue;
            const std::string random = name.substr(marker - RandomDigits, RandomDigits);
            if (random.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
            const std::pair<std::string, std::string> key{
                name.substr(0, marker - RandomDigits), name.substr(marker + std::strlen(Marker))};
            if (!names.count(key)) continue;
            const std::string path = entry.path().string();
            const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            const bool old =
                fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) > StaleAge;
            // The lock is free only when the run that made the file is gone.
            if (old && TryLock(fd) && unlink(path.c_str()) == 0) ++removed;
            close(fd);
        }
    }
    return removed;
}
