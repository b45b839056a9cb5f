#pragma once
/// `selvane demo`: runs the filter on the built-in sample frame, or on a frame from
/// files, and writes before, after and mask pictures and a side-by-side sheet.

#include <ostream>
#include <string>

#include "cli/verb.h"
#include "settings/setting_overrides.h"

struct DemoOptions {
    std::string input;  ///< empty for the built-in sample frame
    std::string outDir = "selvane-demo";
    std::string plugin;
    std::string settingsFile;  ///< a stored block instead of the demo's own settings
    std::string colorLayer;
    std::string objectIds;
    std::string effectsIds;
    std::string objectChannel;
    std::string effectsChannel;
    SettingOverrides overrides;  ///< on top of the demo's own settings
    bool quiet = false;
};

/// The demo's settings: the sample frame's sky, found by its colour and spread
/// from pixel to pixel along its gradient up to the shapes, tinted and tagged with
/// effects ID 255.
FilterSettings DemoSettings(const FilterSettings& defaults);

/// Returns an ExitStatus.
int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err);

/// demo's subcommand with its options.
Verb DeclareDemo(CLI::App& app);
