#include "cli/demo_command.h"

#include <filesystem>
#include <system_error>

#include "files/exit_status.h"
#include "files/output_overlap.h"
#include "files/pending_outputs.h"
#include "files/report_error.h"
#include "frames/demo_frame.h"
#include "frames/demo_sheet.h"
#include "frames/frame_loader.h"
#include "frames/image_writer.h"
#include "run/filter_plugin.h"
#include "run/filter_run.h"
#include "settings/settings_file.h"
#include "settings/settings_text.h"

namespace fs = std::filesystem;

namespace {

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
    FilterSettings s = defaults;
    s.sourceMode = SourceEntireImage;
    s.inputMode = InputColor;
    s.inputColor = DemoSkyColour();
    s.colorTolerance = 5.0f;
    s.selfPropagating = 1;
    s.boundaryTolerance = 2.0f;
    s.writeEffectsId = 1;
    s.effectsIdValue = 255;
    s.writeColor = 1;
    s.colorMode = ColorTint;
    s.tintAmount = 25.0f;
    return s;
}

int RunDemo(const DemoOptions& o, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!CheckPicturesAreNotInputs(o, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    FilterPlugin plugin;
    if (!plugin.Load(o.plugin, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    FilterPtr filter = plugin.NewFilter(error);
    FilterSettings defaults;
    if (!filter || !filter->SaveSettings(&defaults)) {
        err << "selvane: " << (filter ? "the plug-in gave no settings block" : error) << "\n";
        return ExitInputError;
    }
    FilterSettings settings;
    if (!ResolveSettings(o.settingsFile, DemoSettings(defaults), o.overrides, settings, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    if (!filter->LoadSettings(&settings)) {
        err << "selvane: "
            << RefusedBlockReason(o.settingsFile.empty() ? "the options" : o.settingsFile, settings)
            << "\n";
        return ExitInputError;
    }
    // What the pictures show comes from these settings; say them first.
    out << "settings (" << (o.settingsFile.empty() ? "the demo's own" : o.settingsFile)
        << (o.overrides.empty() ? "" : ", with the options given") << "):\n"
        << SettingsText(settings);
    // The demo always writes its mask picture, so settings that write no channel
    // still show their selection.
    for (const std::string& w : SettingsWarnings(settings, true))
        err << "selvane: warning: " << w << "\n";

    LoadedFrame loaded;
    if (o.input.empty()) {
        loaded.frame = MakeDemoFrame();
    } else {
        FrameInputs inputs{o.input,      o.colorLayer,    o.objectIds,
                           o.effectsIds, o.objectChannel, o.effectsChannel};
        if (!LoadFrame(inputs, loaded, error)) {
            ReportError(err, error);
            return ExitInputError;
        }
    }
    const FrameImage& before = loaded.frame;

    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    if (ec) {
        err << "selvane: cannot create the folder " << o.outDir << ": " << ec.message() << "\n";
        return ExitInputError;
    }

    TerminalProgress progress(ProgressTerminal(o.quiet), "demo");
    FilterRun run;
    const std::string name = o.input.empty() ? "the sample frame" : o.input;
    ChannelNeeds needs;
    if (!AskChannelNeeds(plugin, settings, needs, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    const int status = RunFilter(*filter, settings, needs, before, name, true, progress, run);
    if (status != ExitSuccess) {
        ReportError(err, run.message);
        return status;
    }

    PendingOutputs outputs;
    const fs::path dir(o.outDir);
    const std::string beforePath = (dir / "before.png").string();
    const std::string afterPath = (dir / "after.png").string();
    const std::string maskPath = (dir / "mask.png").string();
    const std::string sheetPath = (dir / "sheet.png").string();
    std::string beforeTemp, afterTemp, maskTemp, sheetTemp;
    if (!outputs.Add(beforePath, beforeTemp, error) || !outputs.Add(afterPath, afterTemp, error) ||
        !outputs.Add(maskPath, maskTemp, error) || !outputs.Add(sheetPath, sheetTemp, error) ||
        !WriteColourImage(beforeTemp, beforePath, before, error) ||
        !WriteColourImage(afterTemp, afterPath, run.result, error) ||
        !WriteMaskImage(maskTemp, maskPath, before.width, before.height, run.mask, error) ||
        !WriteColourImage(sheetTemp, sheetPath, MakeDemoSheet(before, run.result, run.mask),
                          error) ||
        !outputs.Commit(error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    out << "wrote " << beforePath << ", " << afterPath << ", " << maskPath << " and " << sheetPath
        << "\n";
    return ExitSuccess;
}
