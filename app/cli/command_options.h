#pragma once
/// The options several verbs take, declared the same way for each.

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "settings/setting_overrides.h"
#include "settings/settings_fields.h"

/// The setting options' values as given, by field (read with Overrides).
using SettingValues = std::map<const SettingsField*, std::string>;

/// How the rules' percentages and growth work, the footer of every command that
/// takes the setting options.
extern const char* const RulesFooter;

/// One option per field of the table, named after it, taking its value as text;
/// the text is checked against the field at parse time, so a bad value is a
/// usage error that names the option and what it takes. With `idLists` the help
/// offers lists of source IDs (a block holds one ID; only a run can use several).
void AddSettingOptions(CLI::App& command, SettingValues& values, bool idLists);

/// The options AddFrameInputOptions declares, for a verb to say more of them.
struct FrameInputOptions {
    CLI::Option* colorLayer;
    CLI::Option* objectIds;
    CLI::Option* effectsIds;
    CLI::Option* objectChannel;
    CLI::Option* effectsChannel;
};

/// The colour layer and the ID passes of a frame: --color-layer, --object-ids,
/// --effects-ids, --object-channel and --effects-channel.
FrameInputOptions AddFrameInputOptions(CLI::App& c, std::string& colorLayer, std::string& objectIds,
                                       std::string& effectsIds, std::string& objectChannel,
                                       std::string& effectsChannel);

/// INPUT is one word, and gathers every word that is no option's value. A second
/// word is most often the rest of an unquoted name ("--object-name Car Body"):
/// it is named with the option it follows, rather than taken as INPUT. False
/// with `error` set.
bool CheckOneInput(CLI::App& command, std::string& error);

/// The setting options given on `command`'s line, from the values they stored.
SettingOverrides Overrides(const SettingValues& values, CLI::App& command);
