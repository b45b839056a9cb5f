#pragma once
/// Output files written beside their targets under temporary names and renamed
/// into place together, so no target is ever half written and none changes
/// unless every output of a frame could be written.
///
/// A temporary name holds a random part and is created exclusively, so runs on
/// other machines or in other PID namespaces sharing the folder never meet; the
/// file stays locked while its run lives, so a later run can tell a dead run's
/// leftovers (SweepStaleTemporaries) from a live run's work.

#include <cstddef>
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
    /// `temporary` to its path. The caller writes it; Commit renames it to `target`.
    /// False with `error` naming the folder and the reason when it cannot be made.
    bool Add(const std::string& target, std::string& temporary, std::string& error);

    /// Flushes every temporary file to disk and checks it holds data, then renames
    /// each to its target. When any step fails, targets already renamed are put
    /// back as they were (previous files restored, new ones removed) and every
    /// temporary is removed. False with `error` set.
    bool Commit(std::string& error);
    /// Removes the temporary files.
    void Discard();

  private:
    struct Entry {
        std::string temporary;
        std::string target;
        int fd = -1;  ///< held open to keep the lock
    };
    std::vector<Entry> entries_;
};

/// Removes the temporary files that runs no longer alive left for any of
/// `targets`, and returns how many. A file is taken as left over when its name is
/// a temporary name of one of the targets, no process holds its lock and it was
/// last written more than a few seconds ago.
size_t SweepStaleTemporaries(const std::vector<std::string>& targets);

/// The part of a temporary file's name that ties it to `target` ("." and a
/// short form of the target's stem); temporary names of `target` start with it.
std::string TemporaryPrefix(const std::string& target);
