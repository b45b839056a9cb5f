#pragma once
/// Setting options as given on a command line, and the block they make on top of
/// a base.
#include <string>
#include <utility>
#include <vector>

#include "engine/filter_settings.h"
#include "settings/settings_fields.h"

/// Setting options as given on the command line, in any order; they are applied
/// in the table's order on top of the base block.
using SettingOverrides = std::vector<std::pair<const SettingsField*, std::string>>;

/// The settings block: the file's (its size checked) or the given defaults, with
/// the overrides applied in the table's order. False with `error` set.
bool ResolveSettings(const std::string& settingsFile, const FilterSettings& defaults,
                     const SettingOverrides& overrides, FilterSettings& settings,
                     std::string& error);
