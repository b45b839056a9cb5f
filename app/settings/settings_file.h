#pragma once
/// Stored settings blocks as files: exactly the 116 bytes the host stores.

#include <string>

#include "engine/filter_settings.h"

/// Reads a stored block. False with `error` naming the file and the problem when
/// it cannot be read or is not 116 bytes long. The version is not judged here.
bool ReadSettingsFile(const std::string& path, FilterSettings& settings, std::string& error);

/// Why a filter refuses a block it was handed, from the block's version.
std::string RefusedBlockReason(const std::string& path, const FilterSettings& settings);

/// Whether `path` may take a new block: nothing is there yet, or it holds a block
/// of a layout a load accepts. False with `error` naming the file otherwise, so a
/// block never replaces an image or other data.
bool MayReplaceWithBlock(const std::string& path, std::string& error);

/// Writes the block to `path` through a temporary file renamed into place. When
/// `onlyOverBlock`, the file it replaces is judged as MayReplaceWithBlock judges
/// it at the moment it is replaced, so one swapped in after an earlier check is
/// refused and left as it is.
bool WriteSettingsFile(const std::string& path, const FilterSettings& settings, std::string& error,
                       bool onlyOverBlock = false);
