#include "app/apply_command.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/exit_status.h"
#include "app/filter_plugin.h"
#include "app/filter_run.h"
#include "app/frame_loader.h"
#include "app/frame_output.h"
#include "app/frame_pattern.h"
#include "app/image_file.h"
#include "app/image_writer.h"
#include "app/interrupt.h"
#include "app/pending_outputs.h"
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
/// what the user should know of a frame that succeeded.
int ProcessFrame(const RunContext& context, const FramePaths& paths, TerminalProgress& progress,
                 std::string& message, std::vector<std::string>& notes) {
    LoadedFrame loaded;
    FrameInputs inputs = paths.inputs;
    inputs.neededChannels = NeededChannels(context, paths);
    if (!LoadFrame(inputs, loaded, message)) return ExitInputError;
    const FrameImage& frame = loaded.frame;
    const std::string& input = paths.inputs.colourPath;
    const FilterSettings& settings = context.settings;
    if (!paths.outEffectsIds.empty() && !frame.hasEffects && !settings.writeEffectsId) {
        message = "--out-effects-ids: " + input +
                  " has no material-effects IDs and the settings write none";
        return ExitInputError;
    }
    if (!paths.outObjectIds.empty() && !frame.hasObjects && !settings.writeObjectId) {
        message = "--out-object-ids: " + input + " has no object IDs and the settings write none";
        return ExitInputError;
    }
    if (InterruptRequested()) {
        message = "stopped on request; nothing was written";
        return ExitFilterFailed;
    }
    const std::string clamped = ClampNote(context, loaded);

    FilterRun run;
    const int status = RunFilter(context.filter, settings, context.needs, std::move(loaded.frame),
                                 input, !paths.mask.empty(), progress, run);
    if (status != ExitSuccess) {
        message = run.message;
        return status;
    }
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
        for (;;) {
            // After Ctrl-C no new frame starts; those running stop at their next row.
            if (InterruptRequested()) return;
            const size_t k = next++;
            if (k >= todo.size()) return;
            const long frame = todo[k];
            int status = ExitFilterFailed;
            if (filter) {
                // A frame that throws (memory) fails alone; the thread goes on.
                try {
                    TerminalProgress progress(nullptr, "");
                    notes.clear();
                    const RunContext context{*filter, settings, needs, {o.compression}};
                    status = ProcessFrame(context, PathsOfFrame(o, true, frame), progress, message,
                                          notes);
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
    // The summary goes to the job's log whatever the progress display does.
    out << frames.size() << " frames: " << done << " written, " << skipped
        << " skipped (output exists), " << failed.size() << " failed";
    if (!failed.empty()) out << " (" << failedList << ")";
    const size_t notStarted = todo.size() - done - failed.size();
    if (notStarted > 0) {
        out << ", " << notStarted << " not started (stopped on request)";
        status = std::max(status, int(ExitFilterFailed));
    }
    out << "\n";
    return status;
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
                   FilterSettings& settings, std::string& error) {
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
    if (!PrepareFilter(o, plugin, filter, settings, error)) {
        err << "selvane: " << error << "\n";
        return ExitInputError;
    }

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
    std::vector<std::string> notes;
    const RunContext context{*filter, settings, needs, {o.compression}};
    const int status = ProcessFrame(context, PathsOfFrame(o, false, 0), progress, error, notes);
    if (status != ExitSuccess) err << "selvane: " << error << "\n";
    if (!o.quiet)
        for (const std::string& note : notes) err << "selvane: " << note << "\n";
    return status;
}
