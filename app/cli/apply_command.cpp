#include "cli/apply_command.h"

#include <OpenImageIO/imageio.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/rule_table.h"
#include "files/exit_status.h"
#include "files/format_traits.h"
#include "files/frame_pattern.h"
#include "files/interrupt.h"
#include "files/json_text.h"
#include "files/output_overlap.h"
#include "files/pending_outputs.h"
#include "files/report_error.h"
#include "frames/frame_loader.h"
#include "frames/frame_output.h"
#include "frames/image_file.h"
#include "frames/image_writer.h"
#include "frames/memory_budget.h"
#include "frames/pixel_convert.h"
#include "mattes/cryptomatte.h"
#include "mattes/name_pattern.h"
#include "run/filter_plugin.h"
#include "run/filter_run.h"
#include "run/frame_face.h"
#include "run/made_record.h"
#include "run/run_report.h"
#include "run/terminal_progress.h"
#include "settings/colour_option.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"
#include "settings/settings_text.h"

namespace fs = std::filesystem;

namespace {

/// The files of one frame; an output not asked for is empty.
struct FramePaths {
    long frame = 0;
    FrameInputs inputs;
    std::string output;
    std::string mask;
    std::string matte;
    std::string outObjectIds;
    std::string outEffectsIds;
    std::string mattes;  ///< the ID matte layers' file, when not the colour file
};

/// The same name for two files, however spelt (the in-place test of the overlap check).
bool SamePattern(const std::string& a, const std::string& b) {
    std::error_code ec;
    const std::filesystem::path pa = std::filesystem::absolute(a, ec);
    const std::filesystem::path pb = std::filesystem::absolute(b, ec);
    return !ec && pa.lexically_normal() == pb.lexically_normal();
}

struct NamedOutput {
    const char* option;
    std::string path;
};

/// The outputs asked for, each with the option that names it.
std::vector<NamedOutput> Outputs(const ApplyOptions& o) {
    std::vector<NamedOutput> all;
    if (!o.output.empty()) all.push_back({"-o", o.output});
    if (!o.mask.empty()) all.push_back({"--mask", o.mask});
    if (!o.matte.empty()) all.push_back({"--matte", o.matte});
    if (!o.outObjectIds.empty()) all.push_back({"--out-object-ids", o.outObjectIds});
    if (!o.outEffectsIds.empty()) all.push_back({"--out-effects-ids", o.outEffectsIds});
    return all;
}

std::vector<NamedOutput> Outputs(const FramePaths& f) {
    std::vector<NamedOutput> all;
    for (const NamedOutput& out :
         {NamedOutput{"-o", f.output}, NamedOutput{"--mask", f.mask},
          NamedOutput{"--matte", f.matte}, NamedOutput{"--out-object-ids", f.outObjectIds},
          NamedOutput{"--out-effects-ids", f.outEffectsIds}})
        if (!out.path.empty()) all.push_back(out);
    return all;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

/// A single frame's path: as given when that file or its folder exists (a '#'
/// that is part of a name), else with its escapes removed.
std::string SinglePath(const std::string& path) {
    if (path.empty() || Exists(path)) return path;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && HasFrameRun(folder.string()) && fs::is_directory(folder, ec))
        return path;
    return FramePath(path, 0);
}

FramePaths PathsOfFrame(const ApplyOptions& o, bool sequence, long frame) {
    auto at = [&](const std::string& p) {
        return p.empty() ? p : sequence ? FramePath(p, frame) : SinglePath(p);
    };
    FramePaths f;
    f.frame = frame;
    f.inputs.colourPath = at(o.input);
    f.inputs.colourLayer = o.colorLayer;
    f.inputs.objectIdsPath = at(o.objectIds);
    f.inputs.effectsIdsPath = at(o.effectsIds);
    f.inputs.objectChannel = o.objectChannel;
    f.inputs.effectsChannel = o.effectsChannel;
    f.output = at(o.output);
    f.mask = at(o.mask);
    f.matte = at(o.matte);
    f.mattes = at(o.mattes);
    f.outObjectIds = at(o.outObjectIds);
    f.outEffectsIds = at(o.outEffectsIds);
    return f;
}

RunFrame FilesOf(const ApplyOptions& o, const FramePaths& f) {
    RunFrame r;
    r.frame = f.frame;
    r.files = {{"INPUT", o.input, f.inputs.colourPath, false},
               {"--object-ids", o.objectIds, f.inputs.objectIdsPath, false},
               {"--effects-ids", o.effectsIds, f.inputs.effectsIdsPath, false},
               {"-o", o.output, f.output, true},
               {"--mattes", o.mattes, f.mattes, false},
               {"--mask", o.mask, f.mask, true},
               {"--matte", o.matte, f.matte, true},
               {"--out-object-ids", o.outObjectIds, f.outObjectIds, true},
               {"--out-effects-ids", o.outEffectsIds, f.outEffectsIds, true}};
    return r;
}

/// A sequence when INPUT holds a place for the frame number, unless no frames
/// are given and INPUT names an existing file as it is.
bool IsSequence(const ApplyOptions& o) {
    return HasFrameRun(o.input) && (!o.frames.empty() || !Exists(o.input));
}

/// Checks that need no file read: outputs named, told apart, writable formats,
/// sequence patterns consistent.
bool CheckUsage(const ApplyOptions& o, bool sequence, std::string& error) {
    const std::vector<NamedOutput> outputs = Outputs(o);
    if (outputs.empty()) {
        error =
            "no output: name it with -o OUTPUT (or ask for only --mask, --matte, "
            "--out-object-ids or --out-effects-ids)";
        return false;
    }
    if (o.jobs < 0) {
        error = "--jobs takes a number of at least 1";
        return false;
    }
    if (sequence) {
        if (!CheckFramePattern(o.input, error)) return false;
        for (const NamedOutput& out : outputs)
            if (!HasFrameRun(out.path)) {
                error =
                    std::string("INPUT is a sequence, so ") + out.option + " " + out.path +
                    " needs a place for the frame number too (a run of '#', such as out.####.exr)";
                return false;
            } else if (!CheckFramePattern(out.path, error)) {
                return false;
            }
        for (const std::string* in : {&o.objectIds, &o.effectsIds, &o.mattes})
            if (HasFrameRun(*in) && !CheckFramePattern(*in, error)) return false;
    } else {
        if (!o.frames.empty()) {
            error =
                "--frames needs an INPUT with a place for the frame number ('#', '@' or %04d), "
                "such as shot.####.exr";
            return false;
        }
        for (const NamedOutput& out : outputs)
            if (HasFrameRun(out.path) && !Exists(out.path) &&
                HasFrameRun(fs::path(out.path).filename().string())) {
                error = std::string(out.option) + " " + out.path +
                        " holds a place for the frame number, but INPUT is a single frame; "
                        "write \\# for a '#' that is part of the name";
                return false;
            }
    }
    const bool names = !o.ids.objectNames.empty() || !o.ids.materialNames.empty();
    for (const auto& [option, given] : {std::pair{"--matte", &o.matte}, {"--mattes", &o.mattes}})
        if (!given->empty() && !names) {
            error = std::string(option) +
                    (option == std::string("--matte")
                         ? " writes the coverage of the names --object-name or --material-name "
                           "choose; give one of them too"
                         : " gives the ID matte layers --object-name or --material-name read; "
                           "give one of them too");
            return false;
        }
    if (!o.compression.empty()) {
        auto out = OIIO::ImageOutput::create(o.output);
        if (out && TraitsOf(out->format_name()).compressions.empty()) {
            error = "--compression sets an EXR output's compression, and " + o.output +
                    " is not an EXR file";
            return false;
        }
        OIIO::geterror();
    }
    for (const NamedOutput& out : outputs) {
        auto image = OIIO::ImageOutput::create(out.path);
        OIIO::geterror();
        if (!image) {
            error = "cannot write " + out.path + ": no image format is known for its extension";
            return false;
        }
        const bool ids = out.option == std::string("--out-object-ids") ||
                         out.option == std::string("--out-effects-ids") ||
                         out.option == std::string("--matte");
        if (ids && !TraitsOf(image->format_name()).holdsIdsExactly) {
            error = std::string(out.option) + " " + out.path + ": the " + image->format_name() +
                    " format cannot hold " +
                    (out.option == std::string("--matte") ? "a soft matte" : "IDs exactly") +
                    " (it loses values or has too few bits); use " + FormatsHoldingIds();
            return false;
        }
    }
    return true;
}

/// Every folder the outputs go to exists (made when missing) and takes new files,
/// before any work; each is remembered as it is now, so a commit can tell it was
/// not swapped since.
bool CheckTargetFolders(const std::vector<FramePaths>& frames, std::string& error) {
    std::vector<std::string> targets;
    for (const FramePaths& f : frames)
        for (const NamedOutput& out : Outputs(f)) targets.push_back(out.path);
    if (!RememberOutputFolders(targets, true, error)) return false;
    std::set<std::string> checked;
    for (const std::string& target : targets) {
        fs::path folder = fs::path(target).parent_path();
        if (!checked.insert(folder.string()).second) continue;
        PendingOutputs probe;
        std::string temporary;
        if (!probe.Add(target, temporary, error)) return false;
    }
    return true;
}

/// Only regular files are read: a device or a FIFO would block or never end.
bool CheckReadable(const std::string& path, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = errno == ENOENT ? path + ": no such file"
                                : "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + " is a folder, not an image file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path +
                " is not a regular file (a device, FIFO or socket); only image files "
                "are read";
        return false;
    }
    return true;
}

/// Bytes a file's first subimage takes decoded, from its header.
bool StoredFileBytes(const std::string& path, double& bytes, std::string& error) {
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
    if (!in) {
        const std::string why = OIIO::geterror();
        error = "cannot read " + path + ": " +
                (why.empty() ? "not an image file OpenImageIO reads" : why);
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    bytes = double(std::max(0, spec.width)) * double(std::max(0, spec.height)) *
            double(spec.pixel_bytes(true));
    in->close();
    return true;
}

/// What a frame reads beside its pixels to choose names: the manifests, which can
/// outweigh the pixels, and a file of mattes of its own when given.
bool NameSourceBytes(const IdChoice& ids, const FramePaths& paths, double& bytes,
                     std::string& error) {
    bytes = 0;
    const std::string& matteSource = paths.mattes.empty() ? paths.inputs.colourPath : paths.mattes;
    if (!ids.objectNames.empty() || !ids.materialNames.empty())
        bytes += ManifestMemory(matteSource);
    if (!paths.mattes.empty()) {
        double mattesBytes = 0;
        if (!StoredFileBytes(paths.mattes, mattesBytes, error)) return false;
        bytes += mattesBytes;
    }
    return true;
}

/// The shape of a frame's files, for planning; false when any input is not a
/// regular file (the frame then fails with the reason when it is run).
bool ShapeOfFrame(const IdChoice& ids, const FramePaths& f, FrameShape& shape) {
    std::string ignored;
    for (const std::string* in :
         {&f.inputs.colourPath, &f.inputs.objectIdsPath, &f.inputs.effectsIdsPath, &f.mattes})
        if (!in->empty() && !CheckReadable(*in, ignored)) return false;
    return ReadFrameShape(f.inputs.colourPath, f.inputs.objectIdsPath, f.inputs.effectsIdsPath,
                          shape, ignored) &&
           NameSourceBytes(ids, f, shape.extraBytes, ignored);
}

/// What one run of the filter on a frame takes from the settings and the plug-in.
struct RunContext {
    ImageFilter& filter;
    const FilterSettings& settings;
    const ChannelNeeds& needs;
    FrameOutputOptions output;
    /// The settings and options as a record keeps them; with it each frame's
    /// outputs get a record of what they were made from.
    const std::string* madeKey = nullptr;
    FrameWork work;
    /// The colours converted into the frames' colour space, for each report.
    const std::vector<ConvertedColour>* converted = nullptr;
    /// Only the checks: the frame is read and planned, and no output is made.
    bool checkOnly = false;
};

/// The inputs of a frame, each with the option that names it.
std::vector<NamedOutput> Inputs(const FramePaths& f) {
    std::vector<NamedOutput> all;
    for (const NamedOutput& in : {NamedOutput{"INPUT", f.inputs.colourPath},
                                  NamedOutput{"--object-ids", f.inputs.objectIdsPath},
                                  NamedOutput{"--effects-ids", f.inputs.effectsIdsPath}})
        if (!in.path.empty()) all.push_back(in);
    return all;
}

/// What decides the memory each frame of the run takes, but its files.
FrameWork WorkOf(const ApplyOptions& o, int threads) {
    FrameWork work;
    work.threads = threads;
    work.hostRegion = o.ids.Substitutes();
    if (!o.output.empty()) {
        auto out = OIIO::ImageOutput::create(o.output);
        OIIO::geterror();
        if (out) work.outputFormat = out->format_name();
    }
    work.compression = o.compression;
    for (const std::string* side : {&o.mask, &o.matte, &o.outObjectIds, &o.outEffectsIds})
        work.sideOutputs += !side->empty();
    return work;
}

/// Shares the cores among the frames in flight: OpenImageIO's threads and the EXR
/// library's own pool, whose buffers grow with its threads.
void SetLibraryThreads(int threads) {
    OIIO::attribute("threads", threads);
    OIIO::attribute("exr_threads", threads);
}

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
    if (!SelectionRuleOf(run.settings.inputMode).readsPixels) return "";
    const size_t outside =
        CountOutsideUnit(loaded.colourFile, loaded.colour) + loaded.unpremultipliedOutside;
    if (outside == 0) return "";
    const SettingsField* field = FindSettingsField("inputMode");
    return loaded.colourFile.path + ": " + std::to_string(outside) + " of " +
           std::to_string(loaded.colourFile.PixelCount()) +
           " pixels hold colour or alpha outside 0..1, which the filter's 16-bit view clamps; "
           "the " +
           (field ? FieldValueText(*field, run.settings) : std::string("input")) +
           " rule sees them clamped";
}

/// Adds the record of what the frame's outputs were made from to the outputs
/// about to be committed. Renaming keeps a file's identity, so each output is
/// recorded as its temporary file stands. False with `error` set.
/// `temporaries` holds each output's temporary file, in the order of Outputs.
bool AddMadeRecord(const FramePaths& paths, const std::vector<std::string>& temporaries,
                   MadeRecord& made, PendingOutputs& outputs, std::string& error) {
    const std::vector<NamedOutput> targets = Outputs(paths);
    if (targets.empty() || temporaries.size() != targets.size()) return true;
    for (size_t k = 0; k < targets.size(); ++k) {
        FileIdentity id;
        if (!IdentityOf(temporaries[k], id)) {
            error = "cannot write " + targets[k].path + ": its temporary file is gone";
            return false;
        }
        made.outputs.push_back({targets[k].option, id});
    }
    const std::string path = MadeRecordPath(targets.front().path);
    std::string temporary;
    if (!outputs.Add(path, temporary, error)) return false;
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << MadeRecordText(made);
    file.close();
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

/// How a frame's outputs stand against this run.
enum class Made {
    Unknown,    ///< no record, or files other than those it names
    Otherwise,  ///< from these files, with other settings or options
    Already,    ///< from these files with these settings and options
};

/// What the frame's record says of its outputs: known when every output is as
/// the record has it and every input is the file they were made from (or, in
/// place, the output itself); made already when the record has the run's key too.
Made MadeState(const FramePaths& paths, const std::string& key) {
    const std::vector<NamedOutput> targets = Outputs(paths);
    MadeRecord made;
    if (targets.empty() || !ReadMadeRecord(MadeRecordPath(targets.front().path), made) ||
        made.outputs.size() != targets.size())
        return Made::Unknown;
    auto recorded = [](const std::vector<NamedIdentity>& list, const std::string& name,
                       const FileIdentity& id) {
        for (const NamedIdentity& entry : list)
            if (entry.first == name) return entry.second == id;
        return false;
    };
    for (const NamedOutput& out : targets) {
        FileIdentity id;
        if (!IdentityOf(out.path, id) || !recorded(made.outputs, out.option, id))
            return Made::Unknown;
    }
    for (const NamedOutput& in : Inputs(paths)) {
        FileIdentity id;
        if (!IdentityOf(in.path, id)) return Made::Unknown;
        bool same = recorded(made.inputs, in.option, id);
        for (const NamedOutput& out : targets)
            same =
                same || (SamePattern(in.path, out.path) && recorded(made.outputs, out.option, id));
        if (!same) return Made::Unknown;
    }
    return made.key == key ? Made::Already : Made::Otherwise;
}

/// The colour layer and channels of the output that colour and alpha writes go
/// into, so a frame with several layers says which one changed.
void NameColourWritten(const LoadedFrame& loaded, const WrittenParts& parts,
                       FrameRunReport& report) {
    const ColourChannels& c = loaded.colour;
    const std::vector<std::string>& names = loaded.colourFile.ChannelNames();
    report.colourLayer = c.layer;
    report.colourChannels.clear();
    if (parts.colour)
        for (int k : {c.r, c.g, c.b})
            if (report.colourChannels.empty() || report.colourChannels.back() != names[size_t(k)])
                report.colourChannels.push_back(names[size_t(k)]);  // a grey frame's one channel
    // A frame without alpha gains one beside its colour.
    if (parts.alpha)
        report.alphaChannel =
            c.a >= 0 ? names[size_t(c.a)] : (c.layer.empty() ? "" : c.layer + ".") + "A";
}

/// One frame from its files to its outputs. Returns an ExitStatus; `notes` gets
/// what the user should know of a frame that succeeded, `report` what the run
/// did (when it got as far as the filter).
int ProcessFrame(const RunContext& context, const IdChoice& ids, const FramePaths& paths,
                 MemoryGate& gate, TerminalProgress& progress, std::string& message,
                 std::vector<std::string>& notes, FrameRunReport& report) {
    report.input = paths.inputs.colourPath;
    const FilterSettings& settings = context.settings;
    const std::string& input = paths.inputs.colourPath;
    for (const std::string* in :
         {&input, &paths.inputs.objectIdsPath, &paths.inputs.effectsIdsPath, &paths.mattes})
        if (!in->empty() && !CheckReadable(*in, message)) return ExitInputError;
    // The inputs as they were before they were read: one changed while it was
    // read makes the frame again next time.
    MadeRecord made;
    if (context.madeKey) {
        made.key = *context.madeKey;
        for (const NamedOutput& in : Inputs(paths)) {
            FileIdentity id;
            if (IdentityOf(in.path, id)) made.inputs.push_back({in.option, id});
        }
    }

    double bytes = 0;
    if (!EstimateFrameMemory(input, paths.inputs.objectIdsPath, paths.inputs.effectsIdsPath,
                             settings, context.work, bytes, message))
        return ExitInputError;
    double names = 0;
    if (!NameSourceBytes(ids, paths, names, message)) return ExitInputError;
    bytes += names;
    if (bytes > gate.Room()) {
        message = "cannot read " + input + ": " + gate.TooLarge(bytes);
        return ExitInputError;
    }
    if (!gate.Acquire(bytes)) {
        message = "stopped on request; nothing was written";
        return ExitFilterFailed;
    }
    struct Held {
        MemoryGate& gate;
        double bytes;
        ~Held() { gate.Release(bytes); }
    } held{gate, bytes};

    // Every output's temporary file first: a folder that takes no file fails the
    // frame before its work.
    PendingOutputs outputs;
    std::string tempOutput, tempMask, tempMatte, tempObjects, tempEffects;
    for (auto [target, temporary] :
         {std::pair{&paths.output, &tempOutput}, std::pair{&paths.mask, &tempMask},
          std::pair{&paths.matte, &tempMatte}, std::pair{&paths.outObjectIds, &tempObjects},
          std::pair{&paths.outEffectsIds, &tempEffects}})
        if (!context.checkOnly && !target->empty() && !outputs.Add(*target, *temporary, message))
            return ExitInputError;

    LoadedFrame loaded;
    FrameInputs inputs = paths.inputs;
    inputs.neededChannels = NeededChannels(context, paths);
    inputs.readChannels = context.needs.source;
    inputs.exactChannels = (paths.outObjectIds.empty() ? 0u : uint32_t(ObjectChannel)) |
                           (paths.outEffectsIds.empty() ? 0u : uint32_t(EffectsChannel));
    using Clock = std::chrono::steady_clock;
    const auto Since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };
    FrameCost cost;
    Clock::time_point started = Clock::now();
    if (!LoadFrame(inputs, loaded, message)) return ExitInputError;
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
    // The names' layers come from the colour file, or from the file of the same
    // frame that holds them when the colour went out as PNG or TIFF.
    ImageFile mattesFile;
    if (!paths.mattes.empty() && (!ReadImageFile(paths.mattes, mattesFile, message) ||
                                  !CheckMattesFile(mattesFile, loaded.colourFile, message)))
        return ExitInputError;
    // A check stops once the region is planned, as the run plans it.
    if (context.checkOnly) {
        SourceRegion region;
        const WideIdPasses wide{loaded.objectsCarried ? -1 : loaded.objectChannel,
                                loaded.effectsCarried ? -1 : loaded.effectsChannel};
        return PlanSourceRegion(ids, settings, context.needs.source, loaded.frame,
                                paths.mattes.empty() ? loaded.colourFile : mattesFile, region,
                                message, wide)
                   ? ExitSuccess
                   : ExitInputError;
    }
    if (context.converted) report.converted = *context.converted;
    const std::string clamped = ClampNote(context, loaded);
    FrameOutcome run;
    run.report = std::move(report);
    cost.decodeSeconds = Since(started);
    started = Clock::now();
    const int status =
        RunOnFrame({context.filter, settings, context.needs, ids}, loaded,
                   paths.mattes.empty() ? nullptr : &mattesFile, input, progress, run);
    cost.filterSeconds = Since(started);
    started = Clock::now();
    report = std::move(run.report);
    if (status != ExitSuccess) {
        message = run.message;
        return status;
    }
    if (!paths.output.empty()) NameColourWritten(loaded, PartsWritten(settings), report);
    if (!paths.output.empty()) report.files.push_back({"-o", paths.output});
    if (!paths.mask.empty()) report.files.push_back({"--mask", paths.mask});
    if (!paths.matte.empty()) report.files.push_back({"--matte", paths.matte});
    if (!paths.outObjectIds.empty())
        report.files.push_back({"--out-object-ids", paths.outObjectIds});
    if (!paths.outEffectsIds.empty())
        report.files.push_back({"--out-effects-ids", paths.outEffectsIds});

    const FrameImage& result = run.result;

    bool written = true;
    ChunkCounts chunks;
    if (!paths.output.empty())
        written = WriteFrameOutput(tempOutput, paths.output, loaded, result,
                                   WrittenPixels{&run.mask, PartsWritten(settings)}, context.output,
                                   message, &chunks);
    const OIIO::ImageSpec* windows = &loaded.colourFile.spec;
    if (written && !paths.mask.empty())
        written = WriteMaskImage(tempMask, paths.mask, result.width, result.height, run.mask,
                                 message, windows);
    if (written && !paths.matte.empty())
        written = WriteMatteImage(tempMatte, paths.matte, result.width, result.height, run.coverage,
                                  message, windows);
    if (written && !paths.outObjectIds.empty())
        written = WriteGreyImage(tempObjects, paths.outObjectIds, result.width, result.height,
                                 result.objects.data(), message, windows);
    if (written && !paths.outEffectsIds.empty())
        written = WriteGreyImage(tempEffects, paths.outEffectsIds, result.width, result.height,
                                 result.effects.data(), message, windows);
    cost.encodeSeconds = Since(started);
    cost.chunksCounted = chunks.copied + chunks.encoded > 0;
    cost.chunksCopied = chunks.copied;
    cost.chunksEncoded = chunks.encoded;
    if (!written) {
        // A format library may name the temporary file; the user knows the target.
        outputs.ShowTargets(message);
        return ExitInputError;
    }
    // A stop that comes while the files are written still leaves nothing behind.
    if (InterruptRequested()) {
        message = "stopped on request; nothing was written";
        return ExitFilterFailed;
    }
    if (context.madeKey) {
        std::vector<std::string> temporaries;
        for (const std::string* temporary : {&tempOutput, &tempMask, &tempObjects, &tempEffects})
            if (!temporary->empty()) temporaries.push_back(*temporary);
        if (!AddMadeRecord(paths, temporaries, made, outputs, message)) return ExitInputError;
    }
    if (!outputs.Commit(message)) return ExitInputError;
    report.costKnown = true;
    report.cost = cost;
    if (!clamped.empty()) notes.push_back(clamped);
    return ExitSuccess;
}

/// Runs ProcessFrame and turns an exception (memory above all) into the frame's
/// own failure.
int ProcessFrameSafely(const RunContext& context, const IdChoice& ids, const FramePaths& paths,
                       MemoryGate& gate, TerminalProgress& progress, std::string& message,
                       std::vector<std::string>& notes, FrameRunReport& report) {
    try {
        return ProcessFrame(context, ids, paths, gate, progress, message, notes, report);
    } catch (const std::bad_alloc&) {
        message = "not enough memory for " + paths.inputs.colourPath;
    } catch (const std::exception& e) {
        message = e.what();
    }
    return ExitInputError;
}

/// What a run reads of a frame before its pixels, from the headers alone: the
/// files there and images, the colour channels, the ID channels the run needs,
/// and the matte layer and names chosen. False with `message` as the run says it.
bool CheckFrameHeaders(const RunContext& context, const IdChoice& ids, const FramePaths& paths,
                       std::string& message) {
    const FrameInputs& in = paths.inputs;
    for (const std::string* file :
         {&in.colourPath, &in.objectIdsPath, &in.effectsIdsPath, &paths.mattes})
        if (!file->empty() && !CheckReadable(*file, message)) return false;
    ImageFile colour, other;
    ColourChannels channels;
    if (!ReadImageHeader(in.colourPath, colour, message) ||
        !ChooseColourChannels(colour.ChannelNames(), in.colourPath, in.colourLayer, channels,
                              message))
        return false;
    const uint32_t needed = NeededChannels(context, paths);
    for (IdPass pass : {IdPass::Object, IdPass::Effects}) {
        const bool objects = pass == IdPass::Object;
        const std::string& sidecar = objects ? in.objectIdsPath : in.effectsIdsPath;
        const std::string& requested = objects ? in.objectChannel : in.effectsChannel;
        int channel = -1;
        if (!sidecar.empty()) {
            if (!ReadImageHeader(sidecar, other, message)) return false;
        } else if (requested != NoPassName &&
                   (!requested.empty() || (needed & (objects ? ObjectChannel : EffectsChannel))) &&
                   !FindIdChannel(colour.ChannelNames(), in.colourPath, pass, requested, channel,
                                  message)) {
            return false;
        }
    }
    if (!paths.mattes.empty() && !ReadImageHeader(paths.mattes, other, message)) return false;
    return CheckChosenNames(ids, context.needs.source, paths.mattes.empty() ? colour : other,
                            message);
}

/// The cores this process may run on (a job manager's CPU set included).
size_t Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return size_t(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::string> TargetsOf(const std::vector<FramePaths>& frames) {
    std::vector<std::string> targets;
    for (const FramePaths& f : frames) {
        const std::vector<NamedOutput> outputs = Outputs(f);
        for (const NamedOutput& out : outputs) targets.push_back(out.path);
        // The record of what made the outputs is committed with them.
        if (!outputs.empty()) targets.push_back(MadeRecordPath(outputs.front().path));
    }
    return targets;
}

/// Every check a run makes before it decides what to skip or make, over every
/// frame: no output is an input or another output, the folders exist and are
/// remembered, and what a stopped run left half replaced is put back first.
/// `restored` gets the frames whose outputs were put back: they are made again.
bool PrepareRun(const ApplyOptions& o, bool sequence, const std::vector<FramePaths>& all,
                std::set<long>& restored, std::ostream& err, std::string& error) {
    std::vector<RunFrame> files;
    files.reserve(all.size());
    for (const FramePaths& f : all) files.push_back(FilesOf(o, f));
    if (!CheckOutputsAreNotInputs(files, sequence, error)) return false;
    if (!CheckTargetFolders(all, error)) return false;
    // A folder just made may lead elsewhere than its path did: checked again.
    if (!CheckOutputsAreNotInputs(files, sequence, error)) return false;
    const std::vector<std::string> targets = TargetsOf(all);
    std::vector<std::string> putBack, notes;
    if (!RecoverInterruptedCommits(targets, putBack, notes, error)) return false;
    if (!o.quiet)
        for (const std::string& note : notes) ReportError(err, note);
    const std::set<std::string> back(putBack.begin(), putBack.end());
    for (const FramePaths& f : all)
        for (const std::string& target : TargetsOf({f}))
            if (back.count(target)) restored.insert(f.frame);
    SweepStaleTemporaries(targets);
    return true;
}

/// What a frame's outputs depend on besides its input files: the block handed to
/// the filter (a picked colour and a choice of names included) and the options
/// that change what is read or written.
std::string RunDescription(const ApplyOptions& o, const FilterSettings& settings) {
    std::string text(reinterpret_cast<const char*>(&settings), SettingsBlockSize);
    auto add = [&text](const char* name, const std::string& value) {
        // Lengths keep values that hold the separators apart.
        text += "\n" + std::string(name) + " " + std::to_string(value.size()) + " " + value;
    };
    add("--color-layer", o.colorLayer);
    add("--object-channel", o.objectChannel);
    add("--effects-channel", o.effectsChannel);
    add("--compression", o.compression);
    add("--object-layer", o.ids.objectLayer);
    add("--material-layer", o.ids.materialLayer);
    for (uint32_t id : o.ids.objectIds) add("--source-object-id", std::to_string(id));
    for (uint32_t id : o.ids.effectsIds) add("--source-effects-id", std::to_string(id));
    for (const std::string& name : o.ids.objectNames) add("--object-name", name);
    for (const std::string& name : o.ids.materialNames) add("--material-name", name);
    return text;
}

/// A failure's text with the frame's own file names put back as the patterns
/// they came from, so the same failure on many frames reads the same.
std::string FailureKey(const ApplyOptions& o, const FramePaths& f, std::string message) {
    const std::pair<const std::string*, const std::string*> names[] = {
        {&f.inputs.colourPath, &o.input},
        {&f.inputs.objectIdsPath, &o.objectIds},
        {&f.inputs.effectsIdsPath, &o.effectsIds},
        {&f.output, &o.output},
        {&f.mask, &o.mask},
        {&f.matte, &o.matte},
        {&f.mattes, &o.mattes},
        {&f.outObjectIds, &o.outObjectIds},
        {&f.outEffectsIds, &o.outEffectsIds}};
    for (const auto& [path, pattern] : names) {
        if (path->empty()) continue;
        for (size_t at = message.find(*path); at != std::string::npos;
             at = message.find(*path, at + pattern->size())) {
            message.replace(at, path->size(), *pattern);
        }
    }
    return message;
}

/// The run's counts, readable from the signal handler when a second Ctrl-C ends
/// the process before the summary line.
struct LiveCounts {
    std::atomic<long> active{0};
    std::atomic<long> total{0};
    std::atomic<long> written{0};
    std::atomic<long> skipped{0};
    std::atomic<long> failed{0};
};
LiveCounts live;

void WriteNumber(long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof digits);
    char text[24];
    for (size_t k = 0; k < n; ++k) text[k] = digits[n - 1 - k];
    const ssize_t ignored = write(STDOUT_FILENO, text, n);
    (void)ignored;
}

void WriteText(const char* text) {
    const ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

/// Async-signal-safe: the summary line from the live counts.
void SummaryAtOnce() {
    if (live.active.load() == 0) return;
    const long total = live.total.load(), written = live.written.load(),
               skipped = live.skipped.load(), failed = live.failed.load();
    WriteNumber(total);
    WriteText(total == 1 ? " frame: " : " frames: ");
    WriteNumber(written);
    WriteText(" written, ");
    WriteNumber(skipped);
    WriteText(" skipped (output exists), ");
    WriteNumber(failed);
    WriteText(" failed, ");
    WriteNumber(std::max(0L, total - written - skipped - failed));
    WriteText(" not finished (stopped at once)\n");
}

/// Prints a frame's report as the options ask: with --json its object on `out`;
/// else, unless quiet, the report in words on `out`; the warnings on `err` unless
/// quiet.
void PrintReport(const ApplyOptions& o, FrameRunReport& report, int status,
                 const std::string& message, std::ostream& out, std::ostream& err) {
    report.ok = status == ExitSuccess;
    if (!report.ok) report.error = message;
    // --json is for scripts, which often also ask for quiet: its objects stay.
    if (!o.quiet)
        for (const std::string& w : report.warnings)
            err << "selvane: warning: " << TerminalText(w) << "\n";
    if (o.json)
        out << ReportJson(report) << std::endl;
    else if (report.ok && !o.quiet)
        out << ReportText(report) << std::endl;
}

/// A message on one line, so a log holds one line per failed frame even when a
/// path in it holds a line break.
std::string OneLine(const std::string& message) { return TerminalText(message); }

/// The frames a sequence covers: those --frames names, else every number from
/// the first frame on disk to the last, so that a frame missing between them is
/// told, not passed over.
bool SequenceFrames(const ApplyOptions& o, FrameSet& frames, std::string& error) {
    if (!o.frames.empty()) return ParseFrameSet(o.frames, frames, error);
    return FindFrameSpan(o.input, frames, error);
}

/// True when a frame's colour input is simply not there: such a frame fails
/// before any work, without the bookkeeping of a frame that is read.
bool InputMissing(const FramePaths& f) {
    struct stat st {};
    return stat(f.inputs.colourPath.c_str(), &st) != 0 && errno == ENOENT;
}

/// Hidden files earlier runs left in the output folders (temporaries, backups),
/// each folder listed once when first asked about.
class Leftovers {
  public:
    /// True when a leftover names `target`.
    bool For(const std::string& target) {
        const fs::path folder = fs::path(target).parent_path();
        const std::string key = folder.empty() ? "." : folder.string();
        auto it = names_.find(key);
        if (it == names_.end()) {
            std::vector<std::string> hidden;
            std::error_code ec;
            for (fs::directory_iterator entry(key, ec), end; !ec && entry != end;
                 entry.increment(ec)) {
                std::string name = entry->path().filename().string();
                if (!name.empty() && name[0] == '.') hidden.push_back(std::move(name));
            }
            std::sort(hidden.begin(), hidden.end());
            it = names_.emplace(key, std::move(hidden)).first;
        }
        const std::string prefix = TemporaryPrefix(target);
        const auto at = std::lower_bound(it->second.begin(), it->second.end(), prefix);
        return at != it->second.end() && at->compare(0, prefix.size(), prefix) == 0;
    }

  private:
    std::map<std::string, std::vector<std::string>> names_;
};

/// A stop request answered by a frame: it counts as stopped, not failed.
bool StoppedOnRequest(int status, const std::string& message) {
    return status == ExitFilterFailed && InterruptRequested() &&
           message.rfind("stopped on request", 0) == 0;
}

int RunSequence(const ApplyOptions& o, double budget, FilterPlugin& plugin,
                const FilterSettings& settings, const ChannelNeeds& needs,
                const std::vector<ConvertedColour>& converted, std::ostream& out,
                std::ostream& err) {
    FrameSet frames;
    std::string error;
    if (!SequenceFrames(o, frames, error)) {
        ReportError(err, error);
        return ExitInputError;
    }

    // Only frames that exist on disk, as inputs or outputs, are held one by one;
    // those whose input is missing are only counted, however many were asked for.
    std::vector<FramePaths> all, todo;
    FrameSet missing;
    // First the frames that exist in any form: an input, an output, or what an
    // earlier run left of one (a temporary, a backup a commit may have to put
    // back). Only those are looked into further, and recovered before anything
    // else; a frame with none of them reads and writes nothing, and fails.
    Leftovers leftovers;
    for (const auto& [first, last] : frames.Runs())
        for (long frame = first;; ++frame) {
            FramePaths f = PathsOfFrame(o, true, frame);
            bool present = !InputMissing(f);
            for (const NamedOutput& out : Outputs(f))
                present = present || Exists(out.path) || leftovers.For(out.path);
            if (present)
                all.push_back(std::move(f));
            else
                missing.Add(frame);
            if (frame == last) break;
        }
    std::set<long> restored;
    if (!PrepareRun(o, true, all, restored, err, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    // A frame is done only when every output it has is there and its record says
    // they were made from these inputs with these settings and options: one left
    // out by a failed or stopped run, or made otherwise, means the frame is made
    // again, whole.
    const std::string madeKey = MadeKey(RunDescription(o, settings) + "\nmade by " +
                                        MakersDigest({"/proc/self/exe", plugin.Path()}));
    const bool inPlace = !o.output.empty() && SamePattern(o.output, o.input);
    size_t remade = 0, onTop = 0, skipped = 0;
    for (const FramePaths& f : all) {
        const std::vector<NamedOutput> outputs = Outputs(f);
        const bool exist = std::all_of(outputs.begin(), outputs.end(),
                                       [](const NamedOutput& n) { return Exists(n.path); });
        const Made state = exist ? MadeState(f, madeKey) : Made::Unknown;
        // A frame a stopped run left half replaced was put back: it is made again.
        if (!o.force && state == Made::Already && !restored.count(f.frame)) {
            ++skipped;
        } else if (InputMissing(f)) {
            missing.Add(f.frame);
        } else {
            // In place every output exists beforehand; only one made by another run
            // is worth a word there.
            remade += exist && !o.force && !inPlace;
            onTop += inPlace && state != Made::Unknown;
            todo.push_back(f);
        }
    }
    if (!o.quiet && remade > 0)
        err << "selvane: " << remade << (remade == 1 ? " frame is" : " frames are")
            << " made again: their outputs were not made from these inputs with these "
               "settings\n";
    if (!o.quiet && onTop > 0)
        err << "selvane: -o is INPUT itself, and " << onTop
            << (onTop == 1 ? " frame is an output" : " frames are outputs")
            << (o.force ? " of these settings or others" : " of other settings")
            << " already: the filter is applied on top of them (render them again to start "
               "afresh)\n";
    // In place a frame already made with these settings is not made twice.
    if (skipped > 0 && !o.quiet && inPlace)
        err << "selvane: -o is INPUT itself, and " << skipped
            << (skipped == 1 ? " frame is an output" : " frames are outputs")
            << " of these settings already, so they are skipped rather than filtered twice; "
               "--force filters them again\n";

    // Jobs: the cores, or what was asked, as far as the memory of a frame allows;
    // the file libraries' threads share the cores between them.
    MemoryGate gate(budget, ResidentBytes() + RunOverhead);
    const size_t cores = Cores();
    const size_t wanted =
        std::max<size_t>(1, std::min(o.jobs > 0 ? size_t(o.jobs) : cores, todo.size()));
    JobPlan plan;
    plan.jobs = wanted;
    plan.threads = int(std::max<size_t>(1, cores / wanted));
    // The first frame whose header reads stands for the others; each frame is
    // still weighed on its own before it starts.
    for (size_t k = 0; k < std::min<size_t>(todo.size(), 16); ++k) {
        FrameShape shape;
        if (ShapeOfFrame(o.ids, todo[k], shape)) {
            plan = PlanJobs(shape, settings, WorkOf(o, 1), wanted, cores, gate.Room());
            break;
        }
    }
    const size_t jobs = plan.jobs;
    const std::string memoryWords =
        plan.frameBytes > 0 ? "each frame needs about " + MemoryText(plan.frameBytes) + " of " +
                                  MemoryText(gate.Room()) + " available beside the program's own " +
                                  MemoryText(gate.Held())
                            : "";
    if (o.jobs > 0 && jobs < wanted) {
        err << "selvane: --jobs " << o.jobs << " lowered to " << jobs << ": " << memoryWords
            << "\n";
    } else if (o.jobs == 0 && !o.quiet && !todo.empty()) {
        err << "selvane: " << jobs << (jobs == 1 ? " job" : " jobs") << " (" << cores << " cores"
            << (memoryWords.empty() ? "" : "; " + memoryWords) << ")\n";
    }
    SetLibraryThreads(plan.threads);

    live.total = long(frames.Count());
    live.skipped = long(skipped);
    live.written = 0;
    live.failed = 0;
    live.active = 1;
    SetLastMomentCleanUp(SummaryAtOnce);

    std::mutex lock;
    int worst = ExitSuccess;
    FrameSet failedFrames, stoppedFrames;
    size_t failedOfTodo = 0;
    // Failures grouped by their text: the first of each is printed as it happens,
    // the others are listed at the end.
    struct Group {
        std::string key;
        long shown;
        FrameSet frames;
    };
    std::vector<Group> groups;
    auto group = [&](const std::string& key, long frame, const std::string& message) {
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& x) { return x.key == key; });
        if (g != groups.end()) {
            g->frames.Add(frame);
            return;
        }
        groups.push_back({key, frame, FrameSet()});
        groups.back().frames.Add(frame);
        err << "selvane: frame " << frame << ": " << OneLine(message) << std::endl;
    };
    std::FILE* terminal = ProgressTerminal(o.quiet);

    // Frames missing on disk fail first, as one group, without a frame's work.
    if (!missing.Empty()) {
        const FramePaths first = PathsOfFrame(o, true, missing.First());
        const std::string message = first.inputs.colourPath + ": no such file";
        group(FailureKey(o, first, message), missing.First(), message);
        groups.back().frames = missing;
        failedFrames = missing;
        live.failed = long(missing.Count());
        worst = ExitInputError;
        if (o.json)
            for (const auto& [from, to] : missing.Runs())
                for (long frame = from;; ++frame) {
                    FrameRunReport report;
                    report.frame = frame;
                    report.input = FramePath(o.input, frame);
                    PrintReport(o, report, ExitInputError, report.input + ": no such file", out,
                                err);
                    if (frame == to) break;
                }
    }

    size_t done = 0;
    std::atomic<size_t> next{0};
    const auto started = std::chrono::steady_clock::now();
    auto showCount = [&]() {
        if (!terminal) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(
            terminal, "\r\033[K%s",
            SequenceProgressText(done + failedOfTodo + stoppedFrames.Count(), todo.size(), seconds)
                .c_str());
        std::fflush(terminal);
    };
    const FrameWork work = WorkOf(o, plan.threads);
    auto worker = [&]() {
        std::string message;
        std::vector<std::string> notes;
        // One filter per worker: a filter object is used by one thread only.
        FilterPtr filter = plugin.NewFilter(message);
        FrameRunReport report;
        for (;;) {
            // After Ctrl-C no new frame starts; those running stop at their next row.
            if (InterruptRequested()) return;
            const size_t k = next++;
            if (k >= todo.size()) return;
            const FramePaths& paths = todo[k];
            int status = ExitFilterFailed;
            if (filter) {
                TerminalProgress progress(nullptr, "");
                notes.clear();
                report = FrameRunReport();
                report.frame = paths.frame;
                const RunContext context{*filter,  settings, needs,     {o.compression},
                                         &madeKey, work,     &converted};
                status = ProcessFrameSafely(context, o.ids, paths, gate, progress, message, notes,
                                            report);
            }
            std::lock_guard<std::mutex> hold(lock);
            if (!o.quiet && !notes.empty()) {
                if (terminal) std::fputs("\r\033[K", terminal);
                for (const std::string& note : notes)
                    err << "selvane: frame " << paths.frame << ": " << OneLine(note) << std::endl;
            }
            if (status == ExitSuccess) {
                ++done;
                ++live.written;
            } else {
                if (StoppedOnRequest(status, message)) {
                    stoppedFrames.Add(paths.frame);
                } else {
                    failedFrames.Add(paths.frame);
                    ++failedOfTodo;
                    ++live.failed;
                }
                worst = std::max(worst, status);
                if (terminal) std::fputs("\r\033[K", terminal);
                group(FailureKey(o, paths, message), paths.frame, message);
            }
            if (terminal) std::fputs("\r\033[K", terminal);
            PrintReport(o, report, status, message, out, err);
            showCount();
        }
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < jobs; ++k) threads.emplace_back(worker);
    if (!todo.empty()) worker();
    for (std::thread& t : threads) t.join();
    if (terminal) std::fputs("\r\033[K", terminal);
    live.active = 0;
    // Leftovers too young to sweep at the start are old enough now, or soon.
    if (!InterruptRequested()) SweepStaleTemporaries(TargetsOf(all), true);

    // The frame each group printed first is named there; these lines name the
    // others, every one, so a log read back gives each frame its reason.
    for (const Group& g : groups) {
        const FrameSet others = g.frames.Without(g.shown);
        if (others.Empty()) continue;
        err << "selvane: the same for " << others.Count()
            << (others.Count() == 1 ? " more frame (" : " more frames (")
            << FrameSetText(others, WholeList) << "): " << OneLine(g.key) << "\n";
    }

    int status = worst;
    // The summary goes to the job's log whatever the progress display does; with
    // --json stdout holds only the frames' objects.
    std::ostream& log = o.json ? err : out;
    log << frames.Count() << (frames.Count() == 1 ? " frame: " : " frames: ") << done
        << " written, " << skipped << " skipped (output exists), " << failedFrames.Count()
        << " failed";
    if (!failedFrames.Empty()) log << " (" << FrameSetText(failedFrames) << ")";
    if (!stoppedFrames.Empty())
        log << ", " << stoppedFrames.Count() << " stopped (" << FrameSetText(stoppedFrames) << ")";
    const size_t notStarted = todo.size() - done - failedOfTodo - stoppedFrames.Count();
    if (notStarted > 0) log << ", " << notStarted << " not started (stopped on request)";
    if (notStarted > 0 || !stoppedFrames.Empty()) status = std::max(status, int(ExitFilterFailed));
    log << std::endl;
    return status;
}

/// The frame a run reads first: --pick-frame's, else the first of --frames or on
/// disk; 0 for a single frame.
bool FirstFrame(const ApplyOptions& o, long& frame, std::string& error) {
    frame = 0;
    if (!IsSequence(o)) return true;
    frame = o.pickFrame;
    if (frame >= 0) return true;
    std::vector<long> frames;
    const bool found = o.frames.empty() ? FindFrames(o.input, frames, error)
                                        : ParseFrameRange(o.frames, frames, error);
    if (!found || frames.empty()) {
        if (error.empty()) error = "no frame of " + o.input + " is on disk";
        return false;
    }
    frame = frames.front();
    return true;
}

/// A file of the run at `frame`: the pattern's frame in a sequence, else as given.
std::string AtFrame(const ApplyOptions& o, const std::string& path, long frame) {
    if (path.empty()) return path;
    return IsSequence(o) && HasFrameRun(path) ? FramePath(path, frame) : SinglePath(path);
}

/// --pick: the rule's colour or alpha from a pixel of the input, or of --pick-file
/// (for a sequence, of --pick-frame, else the first frame asked for). A colour
/// from another file is in that file's colour space: `pickedSpace` says which,
/// empty when it is the frame's own.
bool PickColour(const ApplyOptions& o, const ColourSpaces* spaces, FilterSettings& settings,
                std::string& picked, std::string& pickedSpace, std::string& error) {
    int x = 0, y = 0;
    if (!ParsePixelPosition(o.pick, x, y, error)) {
        error = "--pick: " + error;
        return false;
    }
    if (!IsSequence(o) && o.pickFrame >= 0) {
        error = "--pick-frame chooses a frame of a sequence, but INPUT is a single frame";
        return false;
    }
    long frame = 0;
    if (!FirstFrame(o, frame, error)) {
        error = "--pick in a sequence reads one frame: give it with --pick-frame N";
        return false;
    }
    FrameInputs inputs;
    inputs.colourLayer = o.colorLayer;
    if (o.pickFile.empty()) {
        inputs.colourPath = AtFrame(o, o.input, frame);
        inputs.objectIdsPath = AtFrame(o, o.objectIds, frame);
        inputs.effectsIdsPath = AtFrame(o, o.effectsIds, frame);
        inputs.objectChannel = o.objectChannel;
        inputs.effectsChannel = o.effectsChannel;
    } else {
        // Only its colour is read; its layer is found by itself.
        inputs.colourPath = AtFrame(o, o.pickFile, frame);
        inputs.colourLayer.clear();
        inputs.objectChannel = inputs.effectsChannel = NoPassName;
    }
    LoadedFrame loaded;
    if (!CheckReadable(inputs.colourPath, error) || !LoadFrame(inputs, loaded, error)) return false;
    std::string what;
    if (!PickFromPixel(loaded.frame, x, y, settings, what, error)) return false;
    picked = "picked " + what + " from pixel " + std::to_string(x) + "," + std::to_string(y) +
             " of " + inputs.colourPath;
    pickedSpace.clear();
    if (spaces && !o.pickFile.empty())
        pickedSpace = spaces->SpaceOf(loaded.colourFile.spec, loaded.colour.r);
    return true;
}

/// The space the run's frames hold their colour in: --colour-space, else the
/// first frame's own (read from its header). False with `error` set.
bool FrameColourSpace(const ApplyOptions& o, const ColourSpaces& spaces, std::string& space,
                      std::string& error) {
    if (!o.colourSpace.empty()) {
        space = spaces.Resolve(o.colourSpace);
        if (space.empty()) {
            error = "--colour-space " + o.colourSpace + ": no such colour space in " +
                    spaces.Source() + " (it knows " + spaces.Names() + ")";
            return false;
        }
        return true;
    }
    long frame = 0;
    if (!FirstFrame(o, frame, error)) return false;
    const std::string path = AtFrame(o, o.input, frame);
    if (!CheckReadable(path, error)) return false;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        error = "cannot read " + path + ": " + OIIO::geterror();
        return false;
    }
    ColourChannels colour;
    if (!ChooseColourChannels(in->spec().channelnames, path, o.colorLayer, colour, error))
        return false;
    space = spaces.SpaceOf(in->spec(), colour.r);
    return true;
}

/// The colour fields given as display colours (#RRGGBB) on the command line.
std::vector<std::pair<std::string, BMM_Color_64 FilterSettings::*>> DisplayColours(
    const ApplyOptions& o) {
    std::vector<std::pair<std::string, BMM_Color_64 FilterSettings::*>> fields;
    for (const auto& [field, value] : o.overrides) {
        const std::string name = field->name;
        const size_t first = value.find_first_not_of(" \t");
        if (first == std::string::npos || value[first] != '#') continue;
        if (name == "userColor") fields.push_back({field->option, &FilterSettings::userColor});
        if (name == "inputColor") fields.push_back({field->option, &FilterSettings::inputColor});
    }
    return fields;
}

/// Display colours and colours picked from another file, converted into the
/// frame's colour space; a note for each says both forms.
bool ConvertColours(const ApplyOptions& o, const ColourSpaces& spaces,
                    const std::string& pickedSpace, FilterSettings& settings,
                    std::vector<std::string>& notes, std::vector<ConvertedColour>& converted,
                    std::string& error) {
    const auto display = DisplayColours(o);
    if (display.empty() && pickedSpace.empty() && o.colourSpace.empty()) return true;
    std::string frameSpace;
    if (!FrameColourSpace(o, spaces, frameSpace, error)) return false;
    struct Given {
        std::string what;
        std::string words;
        std::string from;
        BMM_Color_64 FilterSettings::*field;
    };
    std::vector<Given> given;
    const std::string sRGB = spaces.Display();
    for (const auto& [option, field] : display) {
        const BMM_Color_64& c = settings.*field;
        const std::string hex = ColourNote(c).substr(1, 7);
        if (sRGB.empty()) {
            error = "--" + option + " " + hex + " is a display colour, but " + spaces.Source() +
                    " has no sRGB space; give the colour as reals (1.0,0.2,0)";
            return false;
        }
        given.push_back({"--" + option + " " + hex,
                         "--" + option + " " + hex + " (display colour, " + sRGB + ")", sRGB,
                         field});
    }
    if (!pickedSpace.empty())
        given.push_back({"the picked colour", "the picked colour (" + pickedSpace + ")",
                         pickedSpace, &FilterSettings::inputColor});
    for (const Given& g : given) {
        BMM_Color_64& c = settings.*g.field;
        float rgb[3] = {float(Real16(c.r)), float(Real16(c.g)), float(Real16(c.b))};
        if (g.from == frameSpace) continue;
        if (!spaces.Convert(g.from, frameSpace, rgb, error)) return false;
        c.r = RealTo16(rgb[0]);
        c.g = RealTo16(rgb[1]);
        c.b = RealTo16(rgb[2]);
        notes.push_back("converted " + g.words + " into the frame's " + frameSpace + ": " +
                        ColourInBothForms(rgb, c));
        ConvertedColour record;
        record.given = g.what;
        record.from = g.from;
        record.to = frameSpace;
        std::copy(rgb, rgb + 3, record.reals);
        record.units = c;
        converted.push_back(record);
    }
    return true;
}

/// A source ID given for a channel the source mode does not read does nothing; say so.
std::string UnusedIdNote(const ApplyOptions& o, const FilterSettings& s) {
    bool objectGiven = !o.ids.objectIds.empty(), effectsGiven = !o.ids.effectsIds.empty();
    for (const auto& [field, value] : o.overrides) {
        if (std::string(field->name) == "sourceObjectId") objectGiven = true;
        if (std::string(field->name) == "sourceEffectsId") effectsGiven = true;
    }
    const uint32_t channel = SourceRegionOf(s.sourceMode).idChannel;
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

bool IsRunNote(const std::string& note) {
    return note.rfind("picked ", 0) == 0 || note.rfind("converted ", 0) == 0;
}

bool CheckApplyUsage(const ApplyOptions& o, std::string& error) {
    return CheckUsage(o, IsSequence(o), error);
}

bool PrepareFilter(const ApplyOptions& o, FilterPlugin& plugin, FilterPtr& filter,
                   FilterSettings& settings, std::string& error, std::vector<std::string>* notes,
                   std::vector<ConvertedColour>* colours) {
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
    // Without a block the options say all that is written: the filter's own
    // defaults write a material-effects ID that a recolour never asked for.
    if (o.settingsFile.empty()) TurnOutputChannelsOff(defaults);
    if (!ResolveSettings(o.settingsFile, defaults, o.overrides, settings, error)) return false;
    bool sourceModeGiven = false, inputModeGiven = false;
    bool objectIds = !o.ids.objectIds.empty(), effectsIds = !o.ids.effectsIds.empty();
    for (const auto& [field, value] : o.overrides) {
        const std::string name = field->name;
        if (name == "sourceMode") sourceModeGiven = true;
        if (name == "inputMode") inputModeGiven = true;
        if (name == "sourceObjectId") objectIds = true;
        if (name == "sourceEffectsId") effectsIds = true;
    }
    if (o.settingsFile.empty()) {
        // An ID says the channel it is read from, as a name does.
        if (!sourceModeGiven && objectIds != effectsIds)
            settings.sourceMode = SourceModeReading(objectIds ? ObjectChannel : EffectsChannel);
        // Objects or materials chosen by ID or name are the thing to change: the
        // default rule (pixels close to white) would pick only their highlights.
        const bool regionChosen =
            objectIds || effectsIds || !o.ids.objectNames.empty() || !o.ids.materialNames.empty();
        if (regionChosen && !inputModeGiven) settings.inputMode = kWholeRegionRule;
    }
    if (!ApplyIdChoice(o.ids, sourceModeGiven, settings, error)) return false;
    if (!o.pickFile.empty() && o.pick.empty()) {
        error = "--pick-file names the file --pick reads; give --pick X,Y too";
        return false;
    }
    // Colour management only when a colour needs it: its configuration is costly to load.
    std::unique_ptr<ColourSpaces> spaces;
    if (!DisplayColours(o).empty() || !o.pickFile.empty() || !o.colourSpace.empty())
        spaces = std::make_unique<ColourSpaces>();
    std::string picked, pickedSpace;
    if (!o.pick.empty() && !PickColour(o, spaces.get(), settings, picked, pickedSpace, error))
        return false;
    std::vector<std::string> converted;
    std::vector<ConvertedColour> records;
    if (spaces && !ConvertColours(o, *spaces, pickedSpace, settings, converted, records, error))
        return false;
    if (colours) *colours = records;
    if (notes) {
        if (!picked.empty()) notes->push_back(picked);
        for (const std::string& c : converted) notes->push_back(c);
        for (const std::string& w : SettingsWarnings(settings, true)) notes->push_back(w);
        const std::string unused = UnusedIdNote(o, settings);
        if (!unused.empty()) notes->push_back(unused);
    }
    if (!filter->LoadSettings(&settings)) {
        error =
            RefusedBlockReason(o.settingsFile.empty() ? "the options" : o.settingsFile, settings);
        return false;
    }
    if (!WritesAnyChannel(settings) && Outputs(o).size() <= (o.output.empty() ? 0u : 1u)) {
        std::string options;
        const std::vector<const SettingsField*> channels = OutputChannelFields();
        for (size_t k = 0; k < channels.size(); ++k)
            options += std::string(k == 0                     ? ""
                                   : k + 1 == channels.size() ? " or "
                                                              : ", ") +
                       "--" + channels[k]->option + " on";
        error = "nothing to write: " +
                (o.settingsFile.empty()
                     ? std::string("no output channel is turned on")
                     : "the settings in " + o.settingsFile + " turn no output channel on") +
                ", so -o would be a copy of INPUT; turn one on with " + options +
                ", or ask for --mask FILE, --out-object-ids FILE or --out-effects-ids FILE";
        return false;
    }
    return true;
}

bool CheckSequenceFrames(const ApplyOptions& o, FilterPlugin& plugin,
                         const FilterSettings& settings, const std::vector<long>& frames,
                         std::string& error) {
    ChannelNeeds needs;
    if (!AskChannelNeeds(plugin, settings, needs, error)) return false;
    std::string message;
    FilterPtr filter = plugin.NewFilter(message);
    if (!filter) {
        error = message;
        return false;
    }
    RunContext context{*filter, settings, needs, {o.compression}, nullptr, WorkOf(o, 1)};
    context.checkOnly = true;
    MemoryGate gate(MemoryBudget());
    bool first = true;
    for (long frame : frames) {
        const FramePaths paths = PathsOfFrame(o, true, frame);
        // A frame not there yet, or no image, is the run's to report as that
        // frame's failure; the others go on.
        ImageFile header;
        if (!CheckReadable(paths.inputs.colourPath, message) ||
            !ReadImageHeader(paths.inputs.colourPath, header, message))
            continue;
        bool ok = true;
        if (first) {
            TerminalProgress progress(nullptr, "");
            std::vector<std::string> notes;
            FrameRunReport report;
            ok = ProcessFrameSafely(context, o.ids, paths, gate, progress, message, notes,
                                    report) == ExitSuccess;
            first = false;
        } else {
            ok = CheckFrameHeaders(context, o.ids, paths, message);
        }
        if (!ok) {
            error = "frame " + std::to_string(frame) + ": " + message;
            return false;
        }
    }
    return true;
}

int RunApply(const ApplyOptions& o, std::ostream& out, std::ostream& err) {
    // However the run ends, an output folder it made and left empty goes again.
    struct Tidy {
        ~Tidy() { RemoveFoldersLeftEmpty(); }
    } tidy;
    const bool sequence = IsSequence(o);
    std::string error;
    double budget = 0;
    if (!CheckUsage(o, sequence, error) || !MemoryBudget(budget, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    FilterPlugin plugin;
    FilterPtr filter;
    FilterSettings settings;
    std::vector<std::string> notes;
    std::vector<ConvertedColour> converted;
    if (!PrepareFilter(o, plugin, filter, settings, error, &notes, &converted)) {
        ReportError(err, error);
        return ExitInputError;
    }
    if (!o.quiet)
        for (const std::string& note : notes)
            err << "selvane: " << (IsRunNote(note) ? "" : "warning: ") << note << "\n";

    ChannelNeeds needs;
    if (!AskChannelNeeds(plugin, settings, needs, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    ReturnLargeBlocksAtOnce();

    if (sequence) {
        filter.reset();
        return RunSequence(o, budget, plugin, settings, needs, converted, out, err);
    }
    const FramePaths paths = PathsOfFrame(o, false, 0);
    std::set<long> restored;
    if (!PrepareRun(o, false, {paths}, restored, err, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    MemoryGate gate(budget, ResidentBytes() + RunOverhead);
    // A lone frame has every core, unless fewer threads are what lets it fit.
    JobPlan plan;
    plan.threads = int(Cores());
    FrameShape shape;
    if (ShapeOfFrame(o.ids, paths, shape))
        plan = PlanJobs(shape, settings, WorkOf(o, 1), 1, Cores(), gate.Room());
    SetLibraryThreads(plan.threads);
    TerminalProgress progress(ProgressTerminal(o.quiet), fs::path(o.input).filename().string());
    notes.clear();
    FrameRunReport report;
    const RunContext context{
        *filter, settings, needs, {o.compression}, nullptr, WorkOf(o, plan.threads), &converted};
    const int status =
        ProcessFrameSafely(context, o.ids, paths, gate, progress, error, notes, report);
    if (!InterruptRequested()) SweepStaleTemporaries(TargetsOf({paths}), true);
    if (status != ExitSuccess) ReportError(err, error);
    if (!o.quiet)
        for (const std::string& note : notes) ReportError(err, note);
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
        if (!ParseIdList(it->second, LargestRenderId, list, error)) {
            error = "--" + std::string(it->first->option) + ": " + error;
            return false;
        }
        // One ID the block holds stays there; several, or one beyond the host's
        // channel, are the host's to select.
        if (list.size() == 1 && list[0] <= uint32_t(it->first->maximum)) {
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
    if (!TakeIdLists(o.overrides, o.ids, error)) return false;
    // One ID stays in the overrides for the block, out of the choice's sight; a name
    // for the same channel would silently win over it.
    for (const auto& [field, value] : o.overrides) {
        const std::string name = field->name;
        if (name == "sourceObjectId" && !o.ids.objectNames.empty()) {
            error = "give --source-object-id or --object-name, not both";
            return false;
        }
        if (name == "sourceEffectsId" && !o.ids.materialNames.empty()) {
            error = "give --source-effects-id or --material-name, not both";
            return false;
        }
    }
    return true;
}
