#pragma once
/// `selvane settings show` and `selvane settings make`: stored settings blocks as
/// readable text, and blocks made from options.

#include <ostream>
#include <string>
#include <vector>

#include "settings/setting_overrides.h"

/// Prints every field of the block in `path`: field, value, caption.
int RunSettingsShow(const std::string& path, std::ostream& out, std::ostream& err);

/// What a filter or the Setup dialog would refuse or quietly make empty in these
/// settings: a layout version no filter takes, the dialog's two refusals in its
/// own words, alpha and edge ranges whose ends are swapped. `forARun` leaves out
/// the refusal of settings that write no channel, which a run judges itself.
std::vector<std::string> SettingsWarnings(const FilterSettings& settings, bool forARun = false);

/// The block as text, one field a line.
std::string SettingsText(const FilterSettings& settings);

struct SettingsMakeOptions {
    std::string output;
    std::string base;  ///< --settings: a block to start from instead of the defaults
    SettingOverrides overrides;
};

/// Writes a block made from the defaults (or the base block) and the options,
/// warning of the combinations the Setup dialog refuses.
int RunSettingsMake(const SettingsMakeOptions& options, std::ostream& out, std::ostream& err);
