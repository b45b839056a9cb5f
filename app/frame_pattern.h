#pragma once
/// Frame sequences: paths with one place for the frame number, and frame ranges
/// such as 1-240.
///
/// A place is a run of '#' or of '@' (one digit each, shot.####.exr), or a printf
/// field: %d, %4d or %04d. Shorter numbers are padded with zeros to the place's
/// width; longer ones are written whole. A '\' before '#', '@' or '%' makes it a
/// plain character, as does '%%' for '%'.

#include <string>
#include <vector>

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

/// Parses "A-B", "A" or a comma-separated list of them (whole numbers from 0,
/// A at most B) into the frames in order, without repeats. False with `error` set.
bool ParseFrameRange(const std::string& text, std::vector<long>& frames, std::string& error);

/// Frames written compactly for messages: "1-4, 7, 9-12", cut short with "..."
/// beyond about `limit` characters. `frames` must be in increasing order.
std::string FrameListText(const std::vector<long>& frames, size_t limit = 200);

/// Most frames one run takes.
constexpr long MostFrames = 10000000;
