#pragma once
/// The options `apply` takes, defined once for every command that hands them on.

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "cli/apply_command.h"

enum class ApplyOptionsFor { Apply, Submit };

/// Adds INPUT, -o and the other file, channel, sequence and setting options of
/// `apply` to `command`, storing into `apply` and, for the setting options, into
/// `values` (read with Overrides after parsing).
void AddApplyOptions(CLI::App& command, ApplyOptions& apply,
                     std::map<const SettingsField*, std::string>& values, ApplyOptionsFor use);

/// The setting options given on `command`'s line, from the values they stored.
SettingOverrides Overrides(const std::map<const SettingsField*, std::string>& values,
                           CLI::App& command);
