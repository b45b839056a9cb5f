/*
 * Prints a stored settings block as text, or builds one from a base block or the defaults plus
 * options and writes it. Either way a failure is reported on err and returns ExitInputError.
 * DeclareSettings only registers the options; the callback it returns runs after parsing, sees
 * which subcommand was parsed and passes on the values CLI11 stored.
 */
#include "cli/settings_command.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/command_options.h"
#include "files/exit_status.h"
#include "files/report_error.h"
#include "run/apply_plan.h"
#include "settings/settings_file.h"
#include "settings/settings_text.h"

int RunSettingsShow(const std::string& path, std::ostream& out, std::ostream& err) {
    FilterSettings settings;
    std::string error;
    if (!ReadSettingsFile(path, settings, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    out << SettingsText(settings);
    for (const std::string& w : SettingsWarnings(settings)) out << "note: " << w << "\n";
    return ExitSuccess;
}

int RunSettingsMake(const SettingsMakeOptions& o, std::ostream& out, std::ostream& err) {
    FilterSettings settings;
    std::string error;
    // Asked before anything is resolved or written, so an output that may not be replaced ends the
    // run with that file untouched.
    if (!MayReplaceWithBlock(o.output, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    if (!ResolveSettings(o.base, TableDefaults(), o.overrides, settings, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    // Warnings do not stop the write: the block is still made and the exit status stays success.
    for (const std::string& w : SettingsWarnings(settings)) ReportWarning(err, w);
    if (!WriteSettingsFile(o.output, settings, error, true)) {
        ReportError(err, error);
        return ExitInputError;
    }
    out << "wrote " << o.output << "\n";
    return ExitSuccess;
}

Verb DeclareSettings(CLI::App& app) {
    struct Given {
        std::string showPath;
        SettingsMakeOptions make;
        SettingValues makeValues;
    };
    // CLI11 keeps references to these fields and fills them after this function has returned, so
    // the callback's copy of the pointer has to keep them alive.
    auto given = std::make_shared<Given>();
    CLI::App* command = app.add_subcommand("settings", "Show or make stored settings blocks.");
    command->require_subcommand(1);
    CLI::App* show =
        command->add_subcommand("show", "Print a stored block: field, value, caption.");
    show->add_option("FILE", given->showPath, "A stored 116-byte settings block")->required();
    CLI::App* make = command->add_subcommand(
        "make",
        "Write a block from the filter's own defaults (a new filter's block, which writes the "
        "material-effects ID 255) and the setting options.");
    make->footer(RulesFooter);
    make->add_option("-o,--output", given->make.output,
                     "The block file to write; an existing file is replaced only when it is a "
                     "settings block")
        ->required();
    make->add_option("--settings", given->make.base,
                     "A stored block to start from instead of the defaults");
    AddSettingOptions(*make, given->makeValues, false);
    return {command, [given, show, make](std::ostream& out, std::ostream& err) {
                if (show->parsed()) return RunSettingsShow(given->showPath, out, err);
                if (!make->parsed()) return int(ExitInputError);
                given->make.overrides = Overrides(given->makeValues, *make);
                IdChoice several;
                std::string error;
                // Two refusals share this branch. A failing TakeIdLists brings its own error; a
                // choice of several IDs passes it with error empty, and so gets the message
                // written here.
                if (!TakeIdLists(given->make.overrides, several, error) || several.Substitutes()) {
                    ReportError(err, error.empty() ? "a settings block holds one source ID; "
                                                     "several are for selvane apply, which "
                                                     "selects their union"
                                                   : error);
                    return int(ExitInputError);
                }
                return RunSettingsMake(given->make, out, err);
            }};
}
