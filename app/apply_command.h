#pragma once
/// `selvane apply`: runs the filter on rendered frames from files, one frame or a
/// sequence, and writes the results.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/filter_plugin.h"
#include "app/settings_fields.h"

/// Setting options as given on the command line, in any order; they are applied
/// in the table's order on top of the base block.
using SettingOverrides = std::vector<std::pair<const SettingsField*, std::string>>;

struct ApplyOptions {
    std::string input;
    std::string output;
    std::string settingsFile;
    SettingOverrides overrides;
    std::string plugin;
    std::string colorLayer;
    std::string objectIds;
    std::string effectsIds;
    std::string objectChannel;
    std::string effectsChannel;
    std::string outObjectIds;
    std::string outEffectsIds;
    std::string mask;
    std::string compression;  ///< of an EXR output; empty keeps the input's
    std::string frames;
    int jobs = 1;
    bool force = false;
    bool quiet = false;
};

/// Returns an ExitStatus; for a sequence the worst status of any frame.
int RunApply(const ApplyOptions& options, std::ostream& out, std::ostream& err);

/// The settings block: the file's (its size checked) or the given defaults, with
/// the overrides applied in the table's order. False with `error` set.
bool ResolveSettings(const std::string& settingsFile, const FilterSettings& defaults,
                     const SettingOverrides& overrides, FilterSettings& settings,
                     std::string& error);

/// What apply checks before it reads any file: outputs named and told apart, in
/// known formats and existing folders, sequence patterns consistent. False with
/// `error` set.
bool CheckApplyUsage(const ApplyOptions& options, std::string& error);

/// Loads the plug-in and makes the block a run uses (the filter's defaults, the
/// settings file, the overrides), checked by a filter that accepted it. False
/// with `error` set.
bool PrepareFilter(const ApplyOptions& options, FilterPlugin& plugin, FilterPtr& filter,
                   FilterSettings& settings, std::string& error);
