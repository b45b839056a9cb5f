#pragma once
/// Output files written beside their targets under temporary names and renamed
/// into place together, so no target is ever half written and none changes
/// unless every output of a frame could be written.
///
/// A temporary name holds a random part and is created exclusively, so runs on
/// other machines or in other PID namespaces sharing the folder never meet; the
/// file stays locked while its run lives, so a later run can tell a dead run's
/// leftovers (SweepStaleTemporaries) from a live run's work.
///
/// Files are made and renamed relative to a handle on their folder, and each
/// folder must still be the one a run first checked (RememberOutputFolders):
/// a folder swapped for a link elsewhere fails the frame rather than writing there.
///
/// While a frame's outputs replace their previous files, each previous file is
/// kept under a backup name of its own, locked. A run killed part way leaves
/// them, and the next run with those targets puts them back
/// (RecoverInterruptedCommits) before anything else, so a frame is its old self
/// or its new self, never a mixture; a backup is never swept as a leftover.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class PendingOutputs {
  public:
    PendingOutputs() = default;
    PendingOutputs(const PendingOutputs&) = delete;
    PendingOutputs& operator=(const PendingOutputs&) = delete;
    /// Removes every temporary file not yet committed.
    ~PendingOutputs();

    /// Creates and locks an empty temporary file in the target's folder that keeps
    /// the target's extension (image writers choose the format by it), and sets
    /// `temporary` to a path that reaches it wherever its folder goes. The caller
    /// writes it; Commit renames it to `target`. False with `error` naming the
    /// folder and the reason when it cannot be made.
    bool Add(const std::string& target, std::string& temporary, std::string& error);

    /// Flushes every temporary file to disk and checks it holds data and that its
    /// folder is still the one checked, then renames each to its target. When any
    /// step fails, targets already renamed are put back as they were (previous
    /// files restored, new ones removed) and every temporary is removed. False
    /// with `error` set.
    bool Commit(std::string& error);
    /// Removes the temporary files.
    void Discard();

    /// Judges the file a commit would replace: handed it open for reading (-1
    /// when nothing stands there); false with `error` set keeps it.
    using ReplaceCheck = std::function<bool(int fd, std::string& error)>;
    /// Commits one output as Commit does, replacing its target only when
    /// `mayReplace` accepts the file the target holds at that very moment: the two
    /// are exchanged in one step and the previous file judged where it then
    /// stands, so no other process can slip a file in between the check and the
    /// rename; a refused file is swapped back as it was. False with `error` set.
    bool CommitReplacing(const ReplaceCheck& mayReplace, std::string& error);

    /// `message` with each temporary's path and name given as its target's: a
    /// format library names the file it was handed.
    void ShowTargets(std::string& message) const;

  private:
    /// Every temporary flushed, holding data and still where it was made, in the
    /// folder checked; otherwise all are discarded and false returned.
    bool Ready(std::string& error);
    /// Lets go of the temporaries once every one is placed (or kept).
    void Release();
    /// CommitReplacing where the file system cannot exchange two names.
    bool ReplaceChecked(const ReplaceCheck& mayReplace, std::string& error);

    struct Entry {
        std::string folder;   ///< as the target names it ("." for none)
        std::string name;     ///< the temporary's name in the folder
        std::string target;   ///< as given
        std::string written;  ///< the path handed to the writer
        int folderFd = -1;    ///< the folder, held for the frame
        int fd = -1;          ///< held open to keep the lock
    };
    std::vector<Entry> entries_;
};

/// Records the folder of each target as it is now (made first when `create` and
/// it is missing), so that every later commit into it can tell the folder was
/// not swapped. False with `error` naming the target and the folder.
bool RememberOutputFolders(const std::vector<std::string>& targets, bool create,
                           std::string& error);

/// Removes the folders RememberOutputFolders made that are still empty: a run
/// that wrote nothing leaves none behind.
void RemoveFoldersLeftEmpty();

/// Puts back every previous file that a dead run's unfinished commit left beside
/// one of `targets`, and removes the backups a finished or unstarted one left;
/// `restored` gets the targets put back (their frames must be made again),
/// `notes` what the user should know. False with `error` when a backup that is
/// the only copy of a previous file cannot be put back: the run must not go on.
bool RecoverInterruptedCommits(const std::vector<std::string>& targets,
                               std::vector<std::string>& restored, std::vector<std::string>& notes,
                               std::string& error);

/// Removes the temporary files that runs no longer alive left for any of
/// `targets`, and returns how many. A file is taken as left over when its name is
/// a temporary name of one of the targets, no process holds its lock and it was
/// last written more than a few seconds ago; when `patient`, one too young for
/// that is waited for rather than left.
size_t SweepStaleTemporaries(const std::vector<std::string>& targets, bool patient = false);

/// Called with each folder handle just before it is synced, in order, so a test
/// can see what is on disk at each step of a commit. Null (the default) for none.
using FolderSyncWatcher = void (*)(int folderFd);
void WatchFolderSyncs(FolderSyncWatcher watcher);

/// The part of a temporary file's name that ties it to `target` ("." and a
/// short form of the target's stem); temporary names of `target` start with it.
std::string TemporaryPrefix(const std::string& target);
