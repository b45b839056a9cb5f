#pragma once
/// What a frame's outputs were made from, kept in a small file beside them, so a
/// sequence run again skips a frame only when its outputs are what this run
/// would make: the same input files (as the file system tells them apart:
/// device, inode, size and modification time), the same settings and options,
/// and the outputs as that run left them. Anything else makes the frame again.
/// The record only ever lets a run skip a frame; it names nothing to read.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;  ///< modification time in nanoseconds since the epoch

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

/// The identity of the file at `path` (links followed); false when there is none.
bool IdentityOf(const std::string& path, FileIdentity& identity);

/// A file of the frame by the option that names it ("INPUT", "-o", "--mask", …).
using NamedIdentity = std::pair<std::string, FileIdentity>;

struct MadeRecord {
    std::string key;  ///< the settings and options, as MadeKey gives them
    std::vector<NamedIdentity> inputs;
    std::vector<NamedIdentity> outputs;
};

/// A short fixed-length text standing for `description` (the settings block's
/// bytes and the options that change what is written); equal descriptions give
/// equal keys.
std::string MadeKey(const std::string& description);

/// A short text standing for the contents of the files at `paths` (the program
/// and the plug-in that make the outputs), so a frame made by another build is
/// made again; a file that cannot be read counts as empty.
std::string MakersDigest(const std::vector<std::string>& paths);

/// The record's path for a frame whose first output is `output`: a hidden file
/// beside it.
std::string MadeRecordPath(const std::string& output);

std::string MadeRecordText(const MadeRecord& record);

/// Parses a record's text; false for anything that is not one, in full.
bool ParseMadeRecord(const std::string& text, MadeRecord& record);

/// Reads the record at `path`: a small regular file only. False when there is
/// none or it is not a record.
bool ReadMadeRecord(const std::string& path, MadeRecord& record);
