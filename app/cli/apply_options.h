#pragma once
/// The options `apply` takes, declared once: for apply itself, for submit, which
/// hands them on to each task, and for the record of what made a frame.

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_options.h"
#include "run/apply_plan.h"

enum class ApplyOptionsFor { Apply, Submit };

/// An option of apply that each task is handed as given. INPUT, -o, --frames
/// and --force are submit's own business; --settings, the setting options and
/// --pick go into the frozen block; every other option apply takes is one.
struct ForwardedOption {
    std::string name;
    /// The option's values, each to be given once; none when it was not given.
    std::function<std::vector<std::string>(const ApplyOptions&)> values;
};

/// Adds INPUT, -o and the other file, channel, sequence and setting options of
/// `apply` to `command`, storing into `apply` and, for the setting options, into
/// `values` (read with Overrides after parsing). With `forwarded`, the options
/// submit hands each task, in the order a task's arguments give them.
void AddApplyOptions(CLI::App& command, ApplyOptions& apply, SettingValues& values,
                     ApplyOptionsFor use, std::vector<ForwardedOption>* forwarded = nullptr);

/// The options a frame's outputs depend on beside its files and its block, as
/// (option, value) pairs in the order a record keeps them: those that change
/// what is read or written.
std::vector<std::pair<std::string, std::string>> DescribedApplyOptions(const ApplyOptions& apply);
