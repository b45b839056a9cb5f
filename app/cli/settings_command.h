#pragma once
/// `selvane settings show` and `selvane settings make`: stored settings blocks as
/// readable text, and blocks made from options.

#include <ostream>
#include <string>
#include <vector>

#include "cli/verb.h"
#include "settings/setting_overrides.h"

/// Prints every field of the block in `path`: field, value, caption.
int RunSettingsShow(const std::string& path, std::ostream& out, std::ostream& err);

struct SettingsMakeOptions {
    std::string output;
    std::string base;  ///< --settings: a block to start from instead of the defaults
    SettingOverrides overrides;
};

/// Writes a block made from the defaults (or the base block) and the options,
/// warning of the combinations the Setup dialog refuses.
int RunSettingsMake(const SettingsMakeOptions& options, std::ostream& out, std::ostream& err);

/// settings' subcommands, show and make with their options.
Verb DeclareSettings(CLI::App& app);
