#pragma once
/// Frame sequences: paths holding a run of '#' for the frame number, and frame
/// ranges such as 1-240.

#include <string>
#include <vector>

/// True when `path` holds a '#'.
bool HasFrameRun(const std::string& path);

/// Checks that `path` holds exactly one run of '#'. False with `error` set.
bool CheckFramePattern(const std::string& path, std::string& error);

/// The path with its run of '#' replaced by `frame`, padded with zeros to the
/// run's length (a longer number is written whole). A path without '#' is
/// returned as it is.
std::string FramePath(const std::string& pattern, long frame);

/// Parses "A-B", "A" or a comma-separated list of them (whole numbers from 0,
/// A at most B) into the frames in order, without repeats. False with `error` set.
bool ParseFrameRange(const std::string& text, std::vector<long>& frames, std::string& error);
