#include "app/apply_command.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/colour_option.h"
#include "app/exit_status.h"
#include "app/filter_plugin.h"
#include "app/filter_run.h"
#include "app/frame_loader.h"
#include "app/frame_output.h"
#include "app/frame_pattern.h"
#include "app/image_file.h"
#include "app/image_writer.h"
#include "app/interrupt.h"
#include "app/name_pattern.h"
#include "app/pending_outputs.h"
#include "app/run_report.h"
#include "app/settings_command.h"
#include "app/settings_fields.h"
#include "app/settings_file.h"
#include "app/terminal_progress.h"

namespace fs = std::filesystem;

namespace {

/// The files of one frame.
struct FramePaths {
    FrameInputs inputs;
    std::string output;
    std::string mask;
    std::string outObjectIds;
    std::string outEffectsIds;
};

FramePaths PathsOfFrame(const ApplyOptions& o, bool sequence, long frame) {
    auto at = [&](const std::string& p) { return sequence ? FramePath(p, frame) : p; };
    FramePaths f;
    f.inputs.colourPath = at(o.input);
    f.inputs.colourLayer = o.colorLayer;
    f.inputs.objectIdsPath = at(o.objectIds);
    f.inputs.effectsIdsPath = at(o.effectsIds);
    f.inputs.objectChannel = o.objectChannel;
    f.inputs.effectsChannel = o.effectsChannel;
    f.output = at(o.output);
    f.mask = at(o.mask);
    f.outObjectIds = at(o.outObjectIds);
    f.outEffectsIds = at(o.outEffectsIds);
    return f;
}

struct NamedOutput {
    const char* option;
    std::string path;
};

std::vector<NamedOutput> Outputs(const ApplyOptions& o) {
    std::vector<NamedOutput> all{{"-o", o.output}};
    if (!o.mask.empty()) all.push_back({"--mask", o.mask});
    if (!o.outObjectIds.empty()) all.push_back({"--out-object-ids", o.outObjectIds});
    if (!o.outEffectsIds.empty()) all.push_back({"--out-effects-ids", o.outEffectsIds});
    return all;
}

std::string Normal(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

/// Checks that need no file read: outputs named, told apart, writable formats in
/// folders that exist, sequence patterns consistent.
bool CheckUsage(const ApplyOptions& o, bool sequence, std::string& error) {
    if (o.output.empty()) {
        error = "no output: name it with -o OUTPUT";
        return false;
    }
    if (o.jobs < 1) {
        error = "--jobs takes a number of at least 1";
        return false;
    }
    const std::vector<NamedOutput> outputs = Outputs(o);
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
            if (Normal(outputs[a].path) == Normal(outputs[b].path) ||
                SameFile(outputs[a].path, outputs[b].path)) {
                error = std::string(outputs[a].option) + " and " + outputs[b].option +
                        " name the same file " + outputs[a].path;
                return false;
            }
    if (sequence) {
        if (!CheckFramePattern(o.input, error)) return false;
        for (const NamedOutput& out : outputs)
            if (!HasFrameRun(out.path)) {
                error = std::string("INPUT is a sequence, so ") + out.option + " " + out.path +
                        " needs a run of '#' for the frame number too";
                return false;
            } else if (!CheckFramePattern(out.path, error)) {
                return false;
            }
        for (const std::string* in : {&o.objectIds, &o.effectsIds})
            if (HasFrameRun(*in) && !CheckFramePattern(*in, error)) return false;
        if (o.frames.empty()) {
            error = "INPUT " + o.input + " is a sequence: give the frames with --frames A-B";
            return false;
        }
    } else {
        if (!o.frames.empty()) {
            error =
                "--frames needs an INPUT with a run of '#' for the frame number, such as "
                "shot.####.exr";
            return false;
        }
        for (const NamedOutput& out : outputs)
            if (HasFrameRun(out.path)) {
                error = std::string(out.option) + " " + out.path +
                        " holds '#', but INPUT is a single frame";
                return false;
            }
    }
    if (!o.compression.empty()) {
        auto out = OIIO::ImageOutput::create(o.output);
        if (out && std::string(out->format_name()) != "openexr") {
            error = "--compression sets an EXR output's compression, and " + o.output +
                    " is not an EXR file";
            return false;
        }
        OIIO::geterror();
    }
    for (const NamedOutput& out : outputs) {
        fs::path folder = fs::path(out.path).parent_path();
        if (folder.empty()) folder = ".";
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            error =
                "cannot write " + out.path + ": the folder " + folder.string() + " does not exist";
            return false;
        }
        if (!OIIO::ImageOutput::create(out.path)) {
            error = "cannot write " + out.path + ": no image format is known for its extension";
            OIIO::geterror();
            return false;
        }
    }
    return true;
}

/// What one run of the filter on a frame takes from the settings and the plug-in.
struct RunContext {
    ImageFilter& filter;
    const FilterSettings& settings;
    const ChannelNeeds& needs;
    FrameOutputOptions output;
};

/// The channels a frame must carry as the host can: those the run reads or
/// writes, and those the user asks to have written out.
uint32_t NeededChannels(const RunContext& run, const FramePaths& paths) {
    uint32_t needed = run.needs.required;
    if (!paths.outObjectIds.empty()) needed |= ObjectChannel;
    if (!paths.outEffectsIds.empty()) needed |= EffectsChannel;
    return needed;
}

/// A note when the rule reads colour or alpha and the frame holds values the
/// 16-bit view clamps; empty otherwise.
std::string ClampNote(const RunContext& run, const LoadedFrame& loaded) {
    const int32_t rule = run.settings.inputMode;
    if (rule != InputColor && rule != InputAlpha && rule != InputEdge) return "";
    const size_t outside = CountOutsideUnit(loaded.colourFile, loaded.colour);
    if (outside == 0) return "";
    const SettingsField* field = FindSettingsField("inputMode");
    return loaded.colourFile.path + ": " + std::to_string(outside) + " of " +
           std::to_string(loaded.colourFile.PixelCount()) +
           " pixels hold colour or alpha outside 0..1, which the filter's 16-bit view clamps; "
           "the " +
           (field ? FieldValueText(*field, run.settings) : std::string("input")) +
           " rule sees them clamped";
}

bool WriteOutputs(const FramePaths& paths, const LoadedFrame& loaded, const FilterRun& run,
                  const FrameOutputOptions& options, PendingOutputs& outputs,
                  std::string& message) {
    const FrameImage& result = run.result;
    bool written =
        WriteFrameOutput(outputs.Add(paths.output), paths.output, loaded, result, options, message);
    if (written && !paths.mask.empty())
        written = WriteMaskImage(outputs.Add(paths.mask), paths.mask, result.width, result.height,
                                 run.mask, message);
    if (written && !paths.outObjectIds.empty())
        written = WriteGreyImage(outputs.Add(paths.outObjectIds), paths.outObjectIds, result.width,
                                 result.height, result.objects.data(), message);
    if (written && !paths.outEffectsIds.empty())
        written = WriteGreyImage(outputs.Add(paths.outEffectsIds), paths.outEffectsIds,
                                 result.width, result.height, result.effects.data(), message);
    return written;
}

/// One frame from its files to its outputs. Returns an ExitStatus; `notes` gets
/// what the user should know of a frame that succeeded, `report` what the run
/// did (when it got as far as the filter).
int ProcessFrame(const RunContext& context, const IdChoice& ids, bool wantReport,
                 const FramePaths& paths, TerminalProgress& progress, std::string& message,
                 std::vector<std::string>& notes, FrameReport& report) {
    report.input = paths.inputs.colourPath;
    LoadedFrame loaded;
    FrameInputs inputs = paths.inputs;
    inputs.neededChannels = NeededChannels(context, paths);
    if (!LoadFrame(inputs, loaded, message)) return ExitInputError;
    const std::string& input = paths.inputs.colourPath;
    const FilterSettings& settings = context.settings;
    {
        const FrameImage& frame = loaded.frame;
        if (!paths.outEffectsIds.empty() && !frame.hasEffects && !settings.writeEffectsId) {
            message = "--out-effects-ids: " + input +
                      " has no material-effects IDs and the settings write none";
            return ExitInputError;
        }
        if (!paths.outObjectIds.empty() && !frame.hasObjects && !settings.writeObjectId) {
            message =
                "--out-object-ids: " + input + " has no object IDs and the settings write none";
            return ExitInputError;
        }
    }
    SourceRegion region;
    if (!PlanSourceRegion(ids, settings, loaded.frame, input, loaded.colourFile.spec, region,
                          message))
        return ExitInputError;
    report.width = loaded.frame.width;
    report.height = loaded.frame.height;
    report.source = region.what;
    report.regionPixels = region.pixels;
    report.warnings = region.warnings;
    if (InterruptRequested()) {
        message = "stopped on request; nothing was written";
        return ExitFilterFailed;
    }
    const std::string clamped = ClampNote(context, loaded);

    // A region the block's one ID cannot name stands in for the ID channel the
    // settings read, and that channel is put back after the run.
    FilterSettings runSettings = settings;
    SavedChannel saved;
    if (region.substituted) PresentRegion(region, loaded.frame, runSettings, saved);
    const bool wantMask = !paths.mask.empty() || region.substituted || wantReport;
    FilterRun run;
    const int status = RunFilter(context.filter, runSettings, context.needs,
                                 std::move(loaded.frame), input, wantMask, progress, run);
    if (status != ExitSuccess) {
        message = run.message;
        return status;
    }
    if (region.substituted) RestoreChannel(region, saved, settings, run.mask, run.result);
    for (uint8_t m : run.mask) report.selectedPixels += m != 0;
    if (report.selectedPixels > 0) report.channels = WrittenChannels(settings);
    if (report.selectedPixels == 0 && region.pixels > 0) {
        const std::string w = EmptySelectionWarning(settings, region.pixels);
        if (!w.empty()) report.warnings.push_back(w);
    }
    report.files.push_back({"-o", paths.output});
    if (!paths.mask.empty()) report.files.push_back({"--mask", paths.mask});
    if (!paths.outObjectIds.empty())
        report.files.push_back({"--out-object-ids", paths.outObjectIds});
    if (!paths.outEffectsIds.empty())
        report.files.push_back({"--out-effects-ids", paths.outEffectsIds});

    PendingOutputs outputs;
    if (!WriteOutputs(paths, loaded, run, context.output, outputs, message)) return ExitInputError;
    // A stop that comes while the files are written still leaves nothing behind.
    if (InterruptRequested()) {
        message = "stopped on request; nothing was written";
        return ExitFilterFailed;
    }
    if (!outputs.Commit(message)) return ExitInputError;
    if (!clamped.empty()) notes.push_back(clamped);
    return ExitSuccess;
}

/// Prints a frame's report as the options ask: nothing when quiet, else the
/// warnings on `err` and the report on `out`, in words or as JSON.
void PrintReport(const ApplyOptions& o, FrameReport& report, int status, const std::string& message,
                 std::ostream& out, std::ostream& err) {
    if (o.quiet) return;
    report.ok = status == ExitSuccess;
    if (!report.ok) report.error = message;
    for (const std::string& w : report.warnings) err << "selvane: warning: " << w << "\n";
    if (o.json)
        out << ReportJson(report) << std::endl;
    else if (report.ok)
        out << ReportText(report) << std::endl;
}

int RunSequence(const ApplyOptions& o, FilterPlugin& plugin, const FilterSettings& settings,
                const ChannelNeeds& needs, std::ostream& out, std::ostream& err) {
    std::vector<long> frames;
    std::string error;
    if (!ParseFrameRange(o.frames, frames, error)) {
        err << "selvane: " << error << "\n";
        return ExitInputError;
    }

    std::vector<long> todo;
    size_t skipped = 0;
    for (long f : frames) {
        std::error_code ec;
        if (!o.force && fs::exists(FramePath(o.output, f), ec))
            ++skipped;
        else
            todo.push_back(f);
    }

    std::mutex lock;
    std::vector<std::pair<long, int>> failed;
    size_t done = 0;
    std::atomic<size_t> next{0};
    std::FILE* terminal = ProgressTerminal(o.quiet);
    auto showCount = [&]() {
        if (!terminal) return;
        std::fprintf(terminal, "\r\033[K%zu of %zu frames", done + failed.size(), todo.size());
        std::fflush(terminal);
    };
    auto worker = [&]() {
        std::string message;
        std::vector<std::string> notes;
        // One filter per worker: a filter object is used by one thread only.
        FilterPtr filter = plugin.NewFilter(message);
        FrameReport report;
        for (;;) {
            // After Ctrl-C no new frame starts; those running stop at their next row.
            if (InterruptRequested()) return;
            const size_t k = next++;
            if (k >= todo.size()) return;
            const long frame = todo[k];
            int status = ExitFilterFailed;
            if (filter) {
                // A frame that throws (memory) fails alone; the thread goes on.
                report = FrameReport();
                report.frame = frame;
                try {
                    TerminalProgress progress(nullptr, "");
                    notes.clear();
                    const RunContext context{*filter, settings, needs, {o.compression}};
                    status = ProcessFrame(context, o.ids, !o.quiet, PathsOfFrame(o, true, frame),
                                          progress, message, notes, report);
                } catch (const std::exception& e) {
                    status = ExitInputError;
                    message =
                        dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what();
                }
            }
            std::lock_guard<std::mutex> hold(lock);
            if (!o.quiet && !notes.empty()) {
                if (terminal) std::fputs("\r\033[K", terminal);
                for (const std::string& note : notes)
                    err << "selvane: frame " << frame << ": " << note << std::endl;
            }
            if (status == ExitSuccess) {
                ++done;
            } else {
                failed.push_back({frame, status});
                if (terminal) std::fputs("\r\033[K", terminal);
                err << "selvane: frame " << frame << ": " << message << std::endl;
            }
            if (terminal) std::fputs("\r\033[K", terminal);
            PrintReport(o, report, status, message, out, err);
            showCount();
        }
    };
    const size_t workers = std::min(todo.size(), size_t(o.jobs));
    std::vector<std::thread> threads;
    for (size_t k = 1; k < workers; ++k) threads.emplace_back(worker);
    if (workers > 0) worker();
    for (std::thread& t : threads) t.join();
    if (terminal) std::fputs("\r\033[K", terminal);

    std::sort(failed.begin(), failed.end());
    int status = ExitSuccess;
    std::string failedList;
    for (const auto& [frame, s] : failed) {
        status = std::max(status, s);
        if (failedList.size() < 200)
            failedList += (failedList.empty() ? "" : ", ") + std::to_string(frame);
        else if (failedList.back() != '.')
            failedList += ", ...";
    }
    // The summary goes to the job's log whatever the progress display does; with
    // --json stdout holds only the frames' objects.
    std::ostream& log = o.json ? err : out;
    log << frames.size() << " frames: " << done << " written, " << skipped
        << " skipped (output exists), " << failed.size() << " failed";
    if (!failed.empty()) log << " (" << failedList << ")";
    const size_t notStarted = todo.size() - done - failed.size();
    if (notStarted > 0) {
        log << ", " << notStarted << " not started (stopped on request)";
        status = std::max(status, int(ExitFilterFailed));
    }
    log << "\n";
    return status;
}

/// --pick: the rule's colour or alpha from a pixel of the input (for a sequence,
/// of --pick-frame, else the first frame asked for).
bool PickColour(const ApplyOptions& o, FilterSettings& settings, std::string& picked,
                std::string& error) {
    int x = 0, y = 0;
    if (!ParsePixelPosition(o.pick, x, y, error)) {
        error = "--pick: " + error;
        return false;
    }
    FrameInputs inputs;
    inputs.colourPath = o.input;
    inputs.colourLayer = o.colorLayer;
    inputs.objectIdsPath = o.objectIds;
    inputs.effectsIdsPath = o.effectsIds;
    inputs.objectChannel = o.objectChannel;
    inputs.effectsChannel = o.effectsChannel;
    if (HasFrameRun(o.input)) {
        long frame = o.pickFrame;
        if (frame < 0) {
            std::vector<long> frames;
            if (o.frames.empty() || !ParseFrameRange(o.frames, frames, error) || frames.empty()) {
                error = "--pick in a sequence reads one frame: give it with --pick-frame N";
                return false;
            }
            frame = frames.front();
        }
        inputs.colourPath = FramePath(o.input, frame);
        inputs.objectIdsPath =
            HasFrameRun(o.objectIds) ? FramePath(o.objectIds, frame) : o.objectIds;
        inputs.effectsIdsPath =
            HasFrameRun(o.effectsIds) ? FramePath(o.effectsIds, frame) : o.effectsIds;
    } else if (o.pickFrame >= 0) {
        error = "--pick-frame chooses a frame of a sequence, but INPUT is a single frame";
        return false;
    }
    LoadedFrame loaded;
    if (!LoadFrame(inputs, loaded, error)) return false;
    std::string what;
    if (!PickFromPixel(loaded.frame, x, y, settings, what, error)) return false;
    picked = "picked " + what + " from pixel " + std::to_string(x) + "," + std::to_string(y) +
             " of " + inputs.colourPath;
    return true;
}

/// A source ID given for a channel the source mode does not read does nothing; say so.
std::string UnusedIdNote(const ApplyOptions& o, const FilterSettings& s) {
    bool objectGiven = o.ids.objectIds.size() > 1, effectsGiven = o.ids.effectsIds.size() > 1;
    for (const auto& [field, value] : o.overrides) {
        if (std::string(field->name) == "sourceObjectId") objectGiven = true;
        if (std::string(field->name) == "sourceEffectsId") effectsGiven = true;
    }
    // Any code but the two others reads the object channel, as the filter does.
    const uint32_t channel = s.sourceMode == SourceEntireImage      ? 0u
                             : s.sourceMode == SourceEffectsChannel ? EffectsChannel
                                                                    : ObjectChannel;
    if (objectGiven && channel != ObjectChannel)
        return "--source-object-id is not used: the source mode is " +
               std::string(channel ? "effects-channel" : "entire-image") +
               "; give --source-mode object-channel to select by object ID";
    if (effectsGiven && channel != EffectsChannel)
        return "--source-effects-id is not used: the source mode is " +
               std::string(channel ? "object-channel" : "entire-image") +
               "; give --source-mode effects-channel to select by material-effects ID";
    return "";
}

}  // namespace

bool ResolveSettings(const std::string& settingsFile, const FilterSettings& defaults,
                     const SettingOverrides& overrides, FilterSettings& settings,
                     std::string& error) {
    settings = defaults;
    if (!settingsFile.empty() && !ReadSettingsFile(settingsFile, settings, error)) return false;
    // In the table's order, whatever the order on the command line.
    for (const SettingsField& field : SettingsFields())
        for (const auto& [f, value] : overrides)
            if (f == &field && !SetFieldFromText(field, value, settings, error)) {
                error = "--" + std::string(field.option) + ": " + error;
                return false;
            }
    return true;
}

bool CheckApplyUsage(const ApplyOptions& o, std::string& error) {
    return CheckUsage(o, HasFrameRun(o.input), error);
}

bool PrepareFilter(const ApplyOptions& o, FilterPlugin& plugin, FilterPtr& filter,
                   FilterSettings& settings, std::string& error, std::vector<std::string>* notes) {
    if (!plugin.Load(o.plugin, error)) return false;
    filter = plugin.NewFilter(error);
    if (!filter) return false;
    // The defaults are the filter's own: a new filter's saved block.
    FilterSettings defaults;
    if (filter->SettingsSize() != SettingsBlockSize || !filter->SaveSettings(&defaults)) {
        error = "the plug-in " + plugin.Path() + " does not keep a " +
                std::to_string(SettingsBlockSize) + "-byte settings block";
        return false;
    }
    if (!ResolveSettings(o.settingsFile, defaults, o.overrides, settings, error)) return false;
    bool sourceModeGiven = false;
    for (const auto& [field, value] : o.overrides)
        if (std::string(field->name) == "sourceMode") sourceModeGiven = true;
    if (!ApplyIdChoice(o.ids, sourceModeGiven, settings, error)) return false;
    std::string picked;
    if (!o.pick.empty() && !PickColour(o, settings, picked, error)) return false;
    if (notes) {
        if (!picked.empty()) notes->push_back(picked);
        for (const std::string& w : SettingsWarnings(settings)) notes->push_back(w);
        const std::string unused = UnusedIdNote(o, settings);
        if (!unused.empty()) notes->push_back(unused);
    }
    if (!filter->LoadSettings(&settings)) {
        error =
            RefusedBlockReason(o.settingsFile.empty() ? "the options" : o.settingsFile, settings);
        return false;
    }
    return true;
}

int RunApply(const ApplyOptions& o, std::ostream& out, std::ostream& err) {
    const bool sequence = HasFrameRun(o.input);
    std::string error;
    if (!CheckUsage(o, sequence, error)) {
        err << "selvane: " << error << "\n";
        return ExitInputError;
    }
    FilterPlugin plugin;
    FilterPtr filter;
    FilterSettings settings;
    std::vector<std::string> notes;
    if (!PrepareFilter(o, plugin, filter, settings, error, &notes)) {
        err << "selvane: " << error << "\n";
        return ExitInputError;
    }
    if (!o.quiet)
        for (const std::string& note : notes)
            err << "selvane: " << (note.rfind("picked ", 0) == 0 ? "" : "warning: ") << note
                << "\n";

    ChannelNeeds needs;
    if (!AskChannelNeeds(plugin, settings, needs, error)) {
        err << "selvane: " << error << "\n";
        return ExitInputError;
    }

    if (sequence) {
        filter.reset();
        return RunSequence(o, plugin, settings, needs, out, err);
    }
    TerminalProgress progress(ProgressTerminal(o.quiet), fs::path(o.input).filename().string());
    notes.clear();
    FrameReport report;
    const RunContext context{*filter, settings, needs, {o.compression}};
    const int status = ProcessFrame(context, o.ids, !o.quiet, PathsOfFrame(o, false, 0), progress,
                                    error, notes, report);
    if (status != ExitSuccess) err << "selvane: " << error << "\n";
    if (!o.quiet)
        for (const std::string& note : notes) err << "selvane: " << note << "\n";
    PrintReport(o, report, status, error, out, err);
    return status;
}

bool TakeIdLists(SettingOverrides& overrides, IdChoice& ids, std::string& error) {
    for (auto it = overrides.begin(); it != overrides.end();) {
        const std::string name = it->first->name;
        const bool objects = name == "sourceObjectId";
        if (!objects && name != "sourceEffectsId") {
            ++it;
            continue;
        }
        std::vector<uint32_t> list;
        if (!ParseIdList(it->second, objects ? 65535 : 255, list, error)) {
            error = "--" + std::string(it->first->option) + ": " + error;
            return false;
        }
        if (list.size() == 1) {
            it->second = std::to_string(list[0]);
            ++it;
            continue;
        }
        (objects ? ids.objectIds : ids.effectsIds) = list;
        it = overrides.erase(it);
    }
    return true;
}

bool CompleteIdChoice(ApplyOptions& o, std::string& error) {
    o.ids.objectNames = SplitList(o.ids.objectNames);
    o.ids.materialNames = SplitList(o.ids.materialNames);
    return TakeIdLists(o.overrides, o.ids, error);
}
