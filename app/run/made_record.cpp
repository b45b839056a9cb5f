/*
 * Builds, writes out as text and reads back the small record that tells whether a frame's outputs
 * still match what made them. File identities come from stat, while the settings text and the
 * program files are boiled down to fixed-length hashes. MadeRecordText and ParseMadeRecord are two
 * halves of one line format and must change together. ReadMadeRecord bounds what it loads and
 * hands the text to the parser, which refuses the whole record at the first line it does not know.
 */
#include "run/made_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

namespace {

// The parser compares the first line with this text exactly, so changing it makes existing records
// unreadable and their frames count as unrecorded.
constexpr const char* Header = "selvane-made 1";
constexpr const char* Suffix = ".selvane-made";
// A record holds a few lines; anything longer is not one.
constexpr size_t MaxRecordBytes = 8192;

// The whole word must be digits: from_chars stops at the first other character, so "12x" fails on
// ptr, and a value too large for 64 bits fails on ec.
bool ParseNumber(const std::string& word, uint64_t& value) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end && !word.empty();
}

bool ParseNumber(const std::string& word, int64_t& value) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end && !word.empty();
}

}  // namespace

bool IdentityOf(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    identity.device = uint64_t(st.st_dev);
    identity.inode = uint64_t(st.st_ino);
    identity.size = uint64_t(st.st_size);
    // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005. The cast comes
    // before the multiplication to keep it in 64 bits.
    identity.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    return true;
}

std::string MadeKey(const std::string& description) {
    // FNV-1a, 64 bits: a record only has to tell runs of one shot apart.
    uint64_t hash = 14695981039346656037ull;
    // Bytes are taken unsigned, since a sign-extended byte above 127 would flip the hash's upper
    // bits too.
    for (unsigned char c : description) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // Sixteen hex digits, zero-padded, and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string MakersDigest(const std::vector<std::string>& paths) {
    std::string digests;
    std::vector<char> block(1 << 16);
    for (const std::string& path : paths) {
        // The files are the running program and its plug-in: read whole, once
        // a run, in blocks hashed by the library's string hash.
        size_t hash = 0;
        std::ifstream in(path, std::ios::binary);
        while (in) {
            in.read(block.data(), std::streamsize(block.size()));
            const std::string_view got(block.data(), size_t(in.gcount()));
            // The running hash is multiplied before the next block is mixed in, so the order of
            // blocks counts. The last read is usually short, and gcount keeps stale bytes of the
            // block before it out of the hash.
            hash = hash * 1099511628211ull ^ std::hash<std::string_view>{}(got);
        }
        // A file that does not open still adds "0 ", so each path keeps its place in the digest.
        digests += std::to_string(hash) + " ";
    }
    return MadeKey(digests);
}

std::string MadeRecordPath(const std::string& output) {
    const std::filesystem::path path(output);
    // For "shots/a.exr" this gives "shots/.a.exr.selvane-made".
    return (path.parent_path() / ("." + path.filename().string() + Suffix)).string();
}

// One line a file: kind, name, device, inode, size, time. The parser splits at white space, so
// keys and names must be single words.
std::string MadeRecordText(const MadeRecord& r) {
    std::ostringstream text;
    text << Header << "\nkey " << r.key << "\n";
    for (const auto& [list, word] :
         {std::pair{&r.inputs, "input"}, std::pair{&r.outputs, "output"}})
        for (const auto& [name, id] : *list)
            text << word << " " << name << " " << id.device << " " << id.inode << " " << id.size
                 << " " << id.modifiedNs << "\n";
    return text.str();
}

bool ParseMadeRecord(const std::string& text, MadeRecord& record) {
    record = MadeRecord();
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != Header) return false;
    bool keyed = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, name, device, inode, size, modified, extra;
        words >> kind >> name;
        // A second key line fails this test and is then refused below as an unknown kind, as is an
        // empty line.
        if (kind == "key" && !name.empty() && !(words >> extra) && !keyed) {
            record.key = name;
            keyed = true;
            continue;
        }
        if (kind != "input" && kind != "output") return false;
        FileIdentity id;
        // Exactly four numbers must follow the name; a missing or an extra word refuses the
        // record.
        if (!(words >> device >> inode >> size >> modified) || (words >> extra) ||
            !ParseNumber(device, id.device) || !ParseNumber(inode, id.inode) ||
            !ParseNumber(size, id.size) || !ParseNumber(modified, id.modifiedNs))
            return false;
        (kind == "input" ? record.inputs : record.outputs).push_back({name, id});
    }
    return keyed;
}

bool ReadMadeRecord(const std::string& path, MadeRecord& record) {
    // No link is followed and nothing blocks: a record is our own small file.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    // The checks are made on the open descriptor, so they hold for the very file that is read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= MaxRecordBytes) {
        // Room for one byte over the limit shows a file that grew after fstat: 8193 bytes read
        // means it is too long. A file refused above leaves the text empty, which fails at the
        // header.
        text.resize(MaxRecordBytes + 1);
        size_t got = 0;
        for (ssize_t n; got < text.size() && (n = read(fd, &text[got], text.size() - got)) > 0;)
            got += size_t(n);
        text.resize(got);
    }
    close(fd);
    return text.size() <= MaxRecordBytes && ParseMadeRecord(text, record);
}
