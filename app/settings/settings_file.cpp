/*
 * Reads and writes settings blocks as raw bytes, and keeps a new block from replacing a file that
 * is something else. Reading demands the exact block size but leaves the version to the caller.
 * Writing goes to a temporary file first and reaches the real path only on commit. HoldsBlock
 * makes the replacement decision both for the early check by path and again at commit, each time
 * on an open descriptor.
 */
#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "files/pending_outputs.h"

bool ReadSettingsFile(const std::string& path, FilterSettings& settings, std::string& error) {
    // A FIFO or a device would block the read or never end.
    struct stat st {};
    // A failing stat is not reported here; the open below then fails as well and supplies the
    // reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = "cannot read the settings file " + path + ": " +
                (S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the settings file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Read one byte past the block's size so a longer file is told apart.
    std::vector<char> bytes(SettingsBlockSize + 1);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    const std::streamsize got = in.gcount();
    // A file shorter than the buffer sets only the end and fail bits, which is the normal case
    // here; bad() singles out a real read error.
    if (in.bad()) {
        error = "cannot read the settings file " + path;
        return false;
    }
    if (got != std::streamsize(SettingsBlockSize)) {
        // The short read left the stream in a failed state, in which seekg would do nothing.
        // Seeking gives the true size for the message: a 500-byte file yields only 117 bytes in
        // `got`, but 500 is reported. If no size can be had, `got` is used.
        in.clear();
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        error = "the settings file " + path + " holds " + std::to_string(size > 0 ? size : got) +
                " bytes; a settings block is exactly " + std::to_string(SettingsBlockSize) +
                " bytes";
        return false;
    }
    // Reached only with exactly one block's bytes, so a failed read leaves `settings` untouched.
    std::memcpy(&settings, bytes.data(), SettingsBlockSize);
    return true;
}

std::string RefusedBlockReason(const std::string& path, const FilterSettings& settings) {
    return "the filter refused the settings in " + path + ": its layout version is " +
           std::to_string(settings.version) + ", and blocks of version " +
           std::to_string(SettingsVersionOld) + " and " + std::to_string(SettingsVersionCurrent) +
           " are accepted";
}

namespace {

/// Whether the file open as `fd` may take a block: it holds one of a layout a
/// load accepts. Only a plain file is read. False with `error` naming `path`.
bool HoldsBlock(int fd, const std::string& path, std::string& error) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = "cannot check the existing file " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string refusal = "will not replace " + path + " with a settings block: ";
    if (!S_ISREG(st.st_mode)) {
        error = refusal + (S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
        return false;
    }
    int32_t version = 0;
    // Reads at offset 0 without moving the descriptor's file position.
    const ssize_t got = pread(fd, &version, sizeof version, 0);
    if (got < 0) {
        error = "cannot read " + path + " to check it is a settings block: " + std::strerror(errno);
        return false;
    }
    // A file too short to hold a version counts as size 0, which is refused below. Otherwise the
    // size must be the one belonging to the version found, so a matching length or a matching
    // version alone is not enough.
    const uint32_t size = got == ssize_t(sizeof version) ? SettingsBlockSizeOf(version) : 0;
    if (size != 0 && uintmax_t(st.st_size) == size) return true;
    error = refusal + "it holds " + std::to_string(uintmax_t(st.st_size)) +
            " bytes and is not one (remove it or choose another name)";
    return false;
}

}  // namespace

bool MayReplaceWithBlock(const std::string& path, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // Nothing there, or no folder to hold it: the write says which.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        error = "cannot check the existing file " + path + ": " + std::strerror(errno);
        return false;
    }
    // Anything but a plain file is refused without being opened.
    const int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                       : open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + " to check it is a settings block: " + std::strerror(errno);
        return false;
    }
    // HoldsBlock looks at the opened file again with fstat, so its answer holds for that file even
    // if the path changed after the stat above. For an O_PATH descriptor it refuses before
    // reading, which such a descriptor does not allow.
    const bool may = HoldsBlock(fd, path, error);
    close(fd);
    return may;
}

bool WriteSettingsFile(const std::string& path, const FilterSettings& settings, std::string& error,
                       bool onlyOverBlock) {
    PendingOutputs outputs;
    std::string temporary;
    if (!outputs.Add(path, temporary, error)) return false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&settings), SettingsBlockSize);
        // Closing flushes the buffer, so a full disk shows up in the test below, before anything
        // is committed.
        out.close();
        if (!out) {
            error = "cannot write the settings file " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!onlyOverBlock) return outputs.Commit(error);
    // A negative descriptor passes without a check; otherwise the file must hold a block.
    return outputs.CommitReplacing(
        [&](int fd, std::string& why) { return fd < 0 || HoldsBlock(fd, path, why); }, error);
}
