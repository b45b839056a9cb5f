/*
 * Runs the filter once on a sample or given frame and saves what went in, what came out, the mask
 * and a sheet of the three. RunDemo first refuses pictures that would replace an input, then loads
 * the plug-in and settles the settings, and only then loads the frame, makes the folder, runs the
 * filter and writes. Helpers hand back errors for RunDemo to print; an empty error means the
 * message is already out. DeclareDemo keeps the options in shared state that its callback
 * completes after the parse.
 */
#include "cli/demo_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/command_options.h"
#include "cli/verb.h"
#include "files/exit_status.h"
#include "files/output_overlap.h"
#include "files/pending_outputs.h"
#include "files/report_error.h"
#include "frames/demo_frame.h"
#include "frames/demo_sheet.h"
#include "frames/frame_loader.h"
#include "frames/image_writer.h"
#include "run/apply_plan.h"
#include "run/filter_plugin.h"
#include "run/filter_run.h"
#include "settings/setting_overrides.h"
#include "settings/settings_file.h"
#include "settings/settings_text.h"

namespace fs = std::filesystem;

namespace {

// These must be the names WriteDemoPictures writes: a picture added only there would not be
// checked against the inputs.
const char* const kPictures[] = {"before.png", "after.png", "mask.png", "sheet.png"};

/// No picture may replace an input, however the paths are spelt or linked.
bool CheckPicturesAreNotInputs(const DemoOptions& o, std::string& error) {
    RunFrame frame;
    frame.files = {{"INPUT", o.input, o.input, false},
                   {"--object-ids", o.objectIds, o.objectIds, false},
                   {"--effects-ids", o.effectsIds, o.effectsIds, false}};
    for (const char* name : kPictures) {
        const std::string path = (fs::path(o.outDir) / name).string();
        frame.files.push_back({"--out", path, path, true});
    }
    return CheckOutputsAreNotInputs({frame}, false, error);
}

}  // namespace

FilterSettings DemoSettings(const FilterSettings& defaults) {
    // Starts from the block the plug-in gave, so fields not named here keep its values.
    FilterSettings s = defaults;
    s.sourceMode = SourceEntireImage;
    s.inputMode = InputColor;
    s.inputColor = DemoSkyColour();
    s.colorTolerance = 5.0f;
    // Growth compares each pixel with the neighbour it came from, so a gradient that changes by 1
    // % a pixel passes the tolerance of 2 % at every step, although its far end may lie well
    // outside the 5 % around the seed colour.
    s.selfPropagating = 1;
    s.boundaryTolerance = 2.0f;
    s.writeEffectsId = 1;
    s.effectsIdValue = 255;
    s.writeColor = 1;
    s.colorMode = ColorTint;
    s.tintAmount = 25.0f;
    return s;
}

namespace {

/// The filter loaded with the demo's block (or the file's), the overrides on top,
/// and said before anything is drawn. False with `error` set, or empty when the
/// refusal is printed already.
bool PrepareDemoFilter(const DemoOptions& o, FilterPlugin& plugin, FilterPtr& filter,
                       FilterSettings& settings, std::ostream& out, std::ostream& err,
                       std::string& error) {
    if (!plugin.Load(o.plugin, error)) return false;
    filter = plugin.NewFilter(error);
    FilterSettings defaults;
    // Both failures print here: without a filter the text is NewFilter's error, otherwise a fixed
    // one. Clearing `error` tells RunDemo not to print it a second time.
    if (!filter || !filter->SaveSettings(&defaults)) {
        ReportError(err, filter ? "the plug-in gave no settings block" : error);
        error.clear();
        return false;
    }
    if (!ResolveSettings(o.settingsFile, DemoSettings(defaults), o.overrides, settings, error))
        return false;
    if (!filter->LoadSettings(&settings)) {
        ReportError(err, RefusedBlockReason(o.settingsFile.empty() ? "the options" : o.settingsFile,
                                            settings));
        error.clear();
        return false;
    }
    // What the pictures show comes from these settings; say them first.
    out << "settings (" << (o.settingsFile.empty() ? "the demo's own" : o.settingsFile)
        << (o.overrides.empty() ? "" : ", with the options given") << "):\n"
        << SettingsText(settings);
    // The demo always writes its mask picture, so settings that write no channel
    // still show their selection.
    for (const std::string& w : SettingsWarnings(settings, true)) ReportWarning(err, w);
    return true;
}

/// The frame the demo runs on: INPUT, else the built-in sample.
bool LoadDemoFrame(const DemoOptions& o, LoadedFrame& loaded, std::string& error) {
    // Without INPUT no file is read for the frame, so the layer and ID options take no part.
    if (o.input.empty()) {
        loaded.frame = MakeDemoFrame();
        return true;
    }
    // The members are filled by position and are all paths or names, so a swapped pair would
    // compile.
    FrameInputs inputs{o.input,      o.colorLayer,    o.objectIds,
                       o.effectsIds, o.objectChannel, o.effectsChannel};
    return LoadFrame(inputs, loaded, error);
}

/// The before, after, mask and sheet pictures, committed together.
bool WriteDemoPictures(const DemoOptions& o, const FrameImage& before, const FilterRun& run,
                       std::ostream& out, std::string& error) {
    PendingOutputs outputs;
    const fs::path dir(o.outDir);
    const std::string beforePath = (dir / "before.png").string();
    const std::string afterPath = (dir / "after.png").string();
    const std::string maskPath = (dir / "mask.png").string();
    const std::string sheetPath = (dir / "sheet.png").string();
    std::string beforeTemp, afterTemp, maskTemp, sheetTemp;
    // The chain stops at the first failure. Commit comes last, after all four files are written
    // under their temporary names, so a failed write never leads to a commit of the rest.
    if (!outputs.Add(beforePath, beforeTemp, error) || !outputs.Add(afterPath, afterTemp, error) ||
        !outputs.Add(maskPath, maskTemp, error) || !outputs.Add(sheetPath, sheetTemp, error) ||
        !WriteColourImage(beforeTemp, beforePath, before, error) ||
        !WriteColourImage(afterTemp, afterPath, run.result, error) ||
        !WriteMaskImage(maskTemp, maskPath, before.width, before.height, run.mask, error) ||
        !WriteColourImage(sheetTemp, sheetPath, MakeDemoSheet(before, run.result, run.mask),
                          error) ||
        !outputs.Commit(error))
        return false;
    out << "wrote " << beforePath << ", " << afterPath << ", " << maskPath << " and " << sheetPath
        << "\n";
    return true;
}

}  // namespace

int RunDemo(const DemoOptions& o, std::ostream& out, std::ostream& err) {
    std::string error;
    // Declared before the filter and so destroyed after it: the filter never outlives the plug-in
    // object it came from.
    FilterPlugin plugin;
    FilterPtr filter;
    FilterSettings settings;
    LoadedFrame loaded;
    // The settings are printed before the frame is loaded, so an unreadable INPUT still leaves
    // them on the output.
    if (!CheckPicturesAreNotInputs(o, error) ||
        !PrepareDemoFilter(o, plugin, filter, settings, out, err, error) ||
        !LoadDemoFrame(o, loaded, error)) {
        if (!error.empty()) ReportError(err, error);
        return ExitInputError;
    }
    const FrameImage& before = loaded.frame;
    std::error_code ec;
    // A folder that already exists is no error here, and missing parents are created too.
    fs::create_directories(o.outDir, ec);
    if (ec) {
        ReportError(err, "cannot create the folder " + o.outDir + ": " + ec.message());
        return ExitInputError;
    }
    TerminalProgress progress(ProgressTerminal(o.quiet), "demo");
    FilterRun run;
    const std::string name = o.input.empty() ? "the sample frame" : o.input;
    ChannelNeeds needs;
    // The needs depend on the settings, so this waits until they are final.
    if (!AskChannelNeeds(plugin, settings, needs, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    const int status = RunFilter(*filter, settings, needs, before, name, true, progress, run);
    if (status != ExitSuccess) {
        ReportError(err, run.message);
        return status;
    }
    if (!WriteDemoPictures(o, before, run, out, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    return ExitSuccess;
}

Verb DeclareDemo(CLI::App& app) {
    struct Given {
        DemoOptions demo;
        SettingValues values;
    };
    // The options and the callback outlive this function. The parser writes through references
    // into this state, and the callback's copy of the pointer keeps it alive.
    auto given = std::make_shared<Given>();
    DemoOptions& demo = given->demo;
    CLI::App* command = app.add_subcommand(
        "demo",
        "Run the filter on a built-in sample frame (or on INPUT), print the settings it "
        "used, and write before, after and mask pictures and a labelled sheet of the three "
        "that fits on a screen.");
    command->add_option("INPUT", demo.input, "A rendered frame instead of the sample frame");
    // capture_default_str reads the folder's value now, so the help shows selvane-demo.
    command->add_option("--out", demo.outDir, "Folder for the pictures")->capture_default_str();
    command->add_option("--plugin", demo.plugin,
                        "The filter library (default: SLV.flt beside this program)");
    command->add_option("--settings", demo.settingsFile,
                        "A stored 116-byte settings block instead of the demo's own "
                        "settings (the setting options still apply on top)");
    command->add_flag("-q,--quiet", demo.quiet, "No progress display");
    AddFrameInputOptions(*command, demo.colorLayer, demo.objectIds, demo.effectsIds,
                         demo.objectChannel, demo.effectsChannel);
    AddSettingOptions(*command, given->values, false);
    command->footer(RulesFooter);
    return {command, [given, command](std::ostream& out, std::ostream& err) {
                given->demo.overrides = Overrides(given->values, *command);
                IdChoice several;
                std::string error;
                // A list such as 2,5 passes the parse check, which accepts lists here too, so it
                // is turned down at this point. An empty error separates that case from a failure
                // in TakeIdLists.
                if (!TakeIdLists(given->demo.overrides, several, error) || several.Substitutes()) {
                    ReportError(err, error.empty() ? "the demo takes one source ID; several are "
                                                     "for selvane apply, which selects their union"
                                                   : error);
                    // The cast makes both returns int; a lambda without a declared return type
                    // must deduce the same one from each.
                    return int(ExitInputError);
                }
                return RunDemo(given->demo, out, err);
            }};
}
