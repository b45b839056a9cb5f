#include "app/pending_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
std::atomic<unsigned long> temporaryCounter{0};
}

PendingOutputs::~PendingOutputs() { Discard(); }

std::string PendingOutputs::Add(const std::string& target) {
    const fs::path path(target);
    // Hidden, unique per process and call, and ending in the target's extension.
    const std::string name = "." + path.stem().string() + ".partial-" +
                             std::to_string(long(getpid())) + "-" +
                             std::to_string(temporaryCounter++) + path.extension().string();
    const std::string temporary = (path.parent_path() / name).string();
    entries_.push_back({temporary, target});
    return temporary;
}

bool PendingOutputs::Commit(std::string& error) {
    for (size_t k = 0; k < entries_.size(); ++k) {
        if (std::rename(entries_[k].temporary.c_str(), entries_[k].target.c_str()) != 0) {
            error = "cannot move the finished output into place as " + entries_[k].target + ": " +
                    std::strerror(errno);
            entries_.erase(entries_.begin(), entries_.begin() + long(k));
            Discard();
            return false;
        }
    }
    entries_.clear();
    return true;
}

void PendingOutputs::Discard() {
    for (const Entry& e : entries_) std::remove(e.temporary.c_str());
    entries_.clear();
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
