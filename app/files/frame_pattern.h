#pragma once
/// Frame sequences: paths with one place for the frame number, and frame ranges
/// such as 1-240.
///
/// A place is a run of '#' or of '@' (one digit each, shot.####.exr), or a printf
/// field: %d, %4d or %04d. Shorter numbers are padded with zeros to the place's
/// width; longer ones are written whole. A '\' before '#', '@' or '%' makes it a
/// plain character, as does '%%' for '%'.

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

/// Frames as sorted runs of consecutive numbers: what it holds grows with the
/// runs, not with the frames, so a range of millions costs two numbers.
class FrameSet {
  public:
    /// Adds a frame or the frames first to last, in any order.
    void Add(long frame) { Add(frame, frame); }
    void Add(long first, long last);
    bool Contains(long frame) const;
    /// The parts of [first, last] the set does not hold, in increasing order.
    std::vector<std::pair<long, long>> Gaps(long first, long last) const;
    /// The same set without `frame`.
    FrameSet Without(long frame) const;
    unsigned long Count() const { return count_; }
    bool Empty() const { return runs_.empty(); }
    long First() const { return runs_.front().first; }
    long Last() const { return runs_.back().second; }
    /// Each run as its first and last frame, in increasing order.
    const std::vector<std::pair<long, long>>& Runs() const { return runs_; }

  private:
    std::vector<std::pair<long, long>> runs_;
    unsigned long count_ = 0;
};

/// True when `path` holds a place for the frame number.
bool HasFrameRun(const std::string& path);

/// Checks that `path` holds exactly one place for the frame number. False with
/// `error` set.
bool CheckFramePattern(const std::string& path, std::string& error);

/// The path with its place filled with `frame` and escapes removed; a path without
/// a place comes back with only its escapes removed.
std::string FramePath(const std::string& pattern, long frame);

/// The frames on disk that `pattern` names, in increasing order: every file in its
/// folder whose name is the pattern filled with a number from 0. False with `error`
/// set when the place is in a folder's name, the folder cannot be listed or no file
/// matches.
bool FindFrames(const std::string& pattern, std::vector<long>& frames, std::string& error);

/// Every number from the first frame on disk that `pattern` names to the last
/// (FindFrames), gaps included. False with `error` set as FindFrames, or when the
/// span holds more than MostFrames.
bool FindFrameSpan(const std::string& pattern, FrameSet& frames, std::string& error);
bool FindFrameSpan(const std::string& pattern, std::vector<long>& frames, std::string& error);

/// Parses "A-B", "A" or a comma-separated list of them (whole numbers from 0,
/// A at most B) into the frames in order, without repeats. False with `error` set.
bool ParseFrameRange(const std::string& text, std::vector<long>& frames, std::string& error);

/// Parses --frames as ParseFrameRange does, into a set: the same text is taken
/// and refused with the same words, and no frame is held one by one.
bool ParseFrameSet(const std::string& text, FrameSet& frames, std::string& error);

/// Frames written compactly for messages: "1-4, 7, 9-12", cut short with "..."
/// beyond about `limit` characters. `frames` must be in increasing order.
std::string FrameListText(const std::vector<long>& frames, size_t limit = 200);
std::string FrameSetText(const FrameSet& frames, size_t limit = 200);

/// No limit for FrameListText and FrameSetText: every frame is named.
constexpr size_t WholeList = std::numeric_limits<size_t>::max();

/// Most frames one run takes.
constexpr long MostFrames = 10000000;
