#pragma once
/// Output files written beside their targets under temporary names and renamed
/// into place together, so no target is ever half written and none changes
/// unless every output of a run could be written.

#include <string>
#include <vector>

class PendingOutputs {
  public:
    PendingOutputs() = default;
    PendingOutputs(const PendingOutputs&) = delete;
    PendingOutputs& operator=(const PendingOutputs&) = delete;
    /// Removes every temporary file not yet committed.
    ~PendingOutputs();

    /// A temporary path in the target's folder that keeps the target's extension
    /// (image writers choose the format by it). The caller writes it; Commit
    /// renames it to `target`.
    std::string Add(const std::string& target);

    /// Renames every temporary file to its target. False with `error` set when a
    /// rename fails; the targets renamed before it stay in place.
    bool Commit(std::string& error);
    /// Removes the temporary files.
    void Discard();

  private:
    struct Entry {
        std::string temporary;
        std::string target;
    };
    std::vector<Entry> entries_;
};

/// The same file for both paths (after resolving links), or false when either
/// does not exist.
bool SameFile(const std::string& a, const std::string& b);
