/*
 * Refuses a run in which an output reaches the same file as an input or another output. Each path
 * is reduced to an identity string, and one map over all frames remembers who reached it first. A
 * second arrival is judged against that first one, and the first clash ends the check with an
 * error.
 */
#include "files/output_overlap.h"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

/// What a path reaches: an existing file by device and inode, whatever the
/// spelling or links; a file still to be made by its folder's real path.
std::string Identity(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link, its target and a hard link all give one identity. The "i" and
    // "p" prefixes keep the two forms apart.
    if (stat(path.c_str(), &st) == 0)
        return "i" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::error_code ec;
    // Resolves the part of the path that exists, so a new file named through a linked folder
    // matches the same file named directly.
    fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) real = fs::absolute(path).lexically_normal();
    return "p" + real.string();
}

// Tidies the spelling only and follows no links: "./a.exr" and "a.exr" become equal, a link and
// its target do not.
std::string Normal(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

struct Seen {
    size_t frame;
    size_t file;
};

}  // namespace

bool CheckOutputsAreNotInputs(const std::vector<RunFrame>& frames, bool sequence,
                              std::string& error) {
    std::unordered_map<std::string, Seen> seen;
    auto named = [&](const RunFrame& f, const RunFile& file) {
        std::string text =
            file.option == std::string("INPUT") ? "INPUT " : std::string(file.option) + " ";
        text += file.path;
        if (sequence) text += " (frame " + std::to_string(f.frame) + ")";
        return text;
    };
    for (size_t k = 0; k < frames.size(); ++k) {
        for (size_t n = 0; n < frames[k].files.size(); ++n) {
            const RunFile& file = frames[k].files[n];
            if (file.path.empty()) continue;
            // On a repeat, emplace keeps the first entry, so later files are still compared with
            // the first one.
            auto [it, fresh] = seen.emplace(Identity(file.path), Seen{k, n});
            if (fresh) continue;
            const RunFrame& otherFrame = frames[it->second.frame];
            const RunFile& other = otherFrame.files[it->second.file];
            if (!file.output && !other.output) continue;  // read twice: harmless
            // Needs the same frame, the pair INPUT and -o, and matching patterns. An -o that
            // reaches its input through a differently named link is therefore refused.
            const bool inPlace =
                it->second.frame == k &&
                ((file.option == std::string("-o") && other.option == std::string("INPUT")) ||
                 (other.option == std::string("-o") && file.option == std::string("INPUT"))) &&
                Normal(file.pattern) == Normal(other.pattern);
            if (inPlace) continue;
            error = named(frames[k], file) + " is the same file as " + named(otherFrame, other) +
                    (file.output && other.output ? "; each output needs a file of its own"
                                                 : "; an output may not replace an input");
            return false;
        }
    }
    return true;
}
