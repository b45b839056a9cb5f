#include "run/frame_step.h"

#include <OpenImageIO/imageio.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "engine/rule_table.h"
#include "files/exit_status.h"
#include "files/interrupt.h"
#include "files/pending_outputs.h"
#include "frames/channel_layout.h"
#include "frames/frame_loader.h"
#include "frames/image_file.h"
#include "frames/image_writer.h"
#include "frames/raw_chunk_writer.h"
#include "mattes/cryptomatte.h"
#include "run/frame_face.h"
#include "run/made_record.h"
#include "settings/settings_fields.h"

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

namespace {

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

}  // namespace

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

/// What decides the memory each frame of the run takes, but its files.
FrameWork WorkOf(const ApplyOptions& o, int threads) {
    FrameWork work;
    work.threads = threads;
    work.hostRegion = o.ids.Substitutes();
    const std::string& colour = o.outputs[ColourOutput];
    if (!colour.empty()) {
        auto out = OIIO::ImageOutput::create(colour);
        OIIO::geterror();
        if (out) work.outputFormat = out->format_name();
    }
    work.compression = o.compression;
    for (const OutputKindRow& row : OutputKinds)
        work.sideOutputs += row.kind != ColourOutput && !o.outputs[row.kind].empty();
    return work;
}

/// Shares the cores among the frames in flight: OpenImageIO's threads and the EXR
/// library's own pool, whose buffers grow with its threads. At one thread a frame
/// the pool would be one thread shared by every frame in flight, so each frame's
/// own thread does its codec work instead (-1: no pool).
void SetLibraryThreads(int threads) {
    OIIO::attribute("threads", threads);
    OIIO::attribute("exr_threads", threads <= 1 ? -1 : threads);
}

namespace {

/// The channels a frame must carry as the host can: those the run reads or
/// writes, and those the user asks to have written out.
uint32_t NeededChannels(const RunContext& run, const FramePaths& paths) {
    return run.needs.required | ExactIdChannels(paths.outputs);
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
/// `temporaries` holds each output's temporary file, by kind.
bool AddMadeRecord(const FramePaths& paths, const OutputFiles& temporaries, MadeRecord& made,
                   PendingOutputs& outputs, std::string& error) {
    const std::vector<NamedOutput> targets = Outputs(paths.outputs);
    const std::vector<NamedOutput> written = Outputs(temporaries);
    if (targets.empty() || written.size() != targets.size()) return true;
    for (size_t k = 0; k < targets.size(); ++k) {
        FileIdentity id;
        if (!IdentityOf(written[k].path, id)) {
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

/// Every input of the frame is a regular file. With a record to make, how each
/// stands before it is read: one changed while it was read makes the frame again
/// next time.
bool CheckInputs(const RunContext& context, const FramePaths& paths, MadeRecord& made,
                 std::string& message) {
    const FrameInputs& in = paths.inputs;
    for (const std::string* file :
         {&in.colourPath, &in.objectIdsPath, &in.effectsIdsPath, &paths.mattes})
        if (!file->empty() && !CheckReadable(*file, message)) return false;
    if (!context.madeKey) return true;
    made.key = *context.madeKey;
    for (const NamedOutput& input : Inputs(paths)) {
        FileIdentity id;
        if (IdentityOf(input.path, id)) made.inputs.push_back({input.option, id});
    }
    return true;
}

/// The share of the memory budget a frame holds while it runs, and of the run's
/// cores, given back when it ends.
class FrameMemory {
  public:
    explicit FrameMemory(MemoryGate& gate) : gate_(gate) {}
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;
    ~FrameMemory() { gate_.Release(bytes_); }

    /// Waits for the frame's share, estimated from its files' headers. Returns an
    /// ExitStatus: a frame that can never fit is an input error, a stop while it
    /// waits a stop.
    int Reserve(const RunContext& context, const FramePaths& paths, std::string& message) {
        const FrameInputs& in = paths.inputs;
        double names = 0;
        if (!ReadFrameShape(in.colourPath, in.objectIdsPath, in.effectsIdsPath, shape_, message) ||
            !NameSourceBytes(context.ids, paths, names, message))
            return ExitInputError;
        extra_ = names;
        const double bytes = At(context, context.work.threads);
        if (bytes > gate_.Room()) {
            message = "cannot read " + in.colourPath + ": " + gate_.TooLarge(bytes);
            return ExitInputError;
        }
        if (!gate_.Acquire(bytes)) {
            message = "stopped on request; nothing was written";
            return ExitFilterFailed;
        }
        bytes_ = bytes;
        // A wider share of the cores needs its threads' buffers in the budget too.
        if (context.cores)
            cores_ = std::make_unique<FrameCores>(
                *context.cores, context.work.threads,
                [this, &context](int threads) { return Widen(At(context, threads)); });
        return ExitSuccess;
    }

  private:
    /// The frame's estimate with `threads` library threads.
    double At(const RunContext& context, int threads) const {
        FrameWork work = context.work;
        work.threads = threads;
        return FrameMemoryEstimate(shape_, context.settings, work) + extra_;
    }

    bool Widen(double bytes) {
        if (bytes <= bytes_) return true;
        if (!gate_.TryAcquire(bytes - bytes_)) return false;
        bytes_ = bytes;
        return true;
    }

    MemoryGate& gate_;
    FrameShape shape_;
    double extra_ = 0;  ///< what the names' sources add
    double bytes_ = 0;
    std::unique_ptr<FrameCores> cores_;
};

/// Every output's temporary file, before the frame's work: a folder that takes
/// no file fails the frame first.
bool MakeTemporaries(const FramePaths& paths, PendingOutputs& outputs, OutputFiles& temporaries,
                     std::string& message) {
    for (const OutputKindRow& row : OutputKinds)
        if (!paths.outputs[row.kind].empty() &&
            !outputs.Add(paths.outputs[row.kind], temporaries[row.kind], message))
            return false;
    return true;
}

/// An ID output needs IDs to write: the frame's own or the settings'.
bool CheckIdOutputs(const RunContext& context, const FramePaths& paths, const FrameImage& frame,
                    std::string& message) {
    // Material-effects IDs are named first, as they always were.
    for (auto row = OutputKinds.rbegin(); row != OutputKinds.rend(); ++row) {
        if (!row->idChannel || paths.outputs[row->kind].empty()) continue;
        const bool effects = row->idChannel == EffectsChannel;
        const bool carried = effects ? frame.hasEffects : frame.hasObjects;
        const bool written =
            effects ? context.settings.writeEffectsId : context.settings.writeObjectId;
        if (carried || written) continue;
        message = std::string(row->option) + ": " + paths.inputs.colourPath + " has no " +
                  (effects ? "material-effects IDs" : "object IDs") +
                  " and the settings write none";
        return false;
    }
    return true;
}

/// True when nothing of the colour file is read but its colour and ID passes:
/// its output keeps the stored chunks, and no matte layer is read from it.
bool ReadsFrameChannelsOnly(const RunContext& context, const FramePaths& paths) {
    const bool namesFromColour = paths.mattes.empty() && (!context.ids.objectNames.empty() ||
                                                          !context.ids.materialNames.empty());
    return !context.checkOnly && !paths.outputs[ColourOutput].empty() && !namesFromColour &&
           TraitsOf(context.work.outputFormat).keepsStoredChunks &&
           context.output.compression.empty() && !EncodeEveryChunk();
}

/// The frame's files read with the channels the run and its outputs need, and
/// the file of its names' layers when that is another. False with `message` set.
bool LoadForRun(const RunContext& context, const FramePaths& paths, LoadedFrame& loaded,
                ImageFile& mattesFile, std::string& message) {
    FrameInputs inputs = paths.inputs;
    inputs.neededChannels = NeededChannels(context, paths);
    inputs.readChannels = context.needs.source;
    inputs.exactChannels = ExactIdChannels(paths.outputs);
    inputs.chosenChannelsOnly = ReadsFrameChannelsOnly(context, paths);
    if (!LoadFrame(inputs, loaded, message) ||
        !CheckIdOutputs(context, paths, loaded.frame, message))
        return false;
    // The names' layers come from the colour file, or from the file of the same
    // frame that holds them when the colour went out as PNG or TIFF.
    return paths.mattes.empty() || (ReadImageFile(paths.mattes, mattesFile, message) &&
                                    CheckMattesFile(mattesFile, loaded.colourFile, message));
}

/// A check stops once the region is planned, as the run plans it.
int PlanOnly(const RunContext& context, const LoadedFrame& loaded, const ImageFile& names,
             std::string& message) {
    SourceRegion region;
    const WideIdPasses wide{loaded.objectsCarried ? -1 : loaded.objectChannel,
                            loaded.effectsCarried ? -1 : loaded.effectsChannel};
    return PlanSourceRegion(context.ids, context.settings, context.needs.source, loaded.frame,
                            names, region, message, wide)
               ? ExitSuccess
               : ExitInputError;
}

/// What a frame's outputs are written from.
struct OutputSource {
    const RunContext& context;
    const LoadedFrame& loaded;
    const FrameOutcome& run;
    ChunkCounts* chunks;  ///< how the colour output's chunks went out
};

/// One output into its temporary file, by its kind's writer.
bool WriteOutput(OutputKind kind, const OutputSource& from, const std::string& temporary,
                 const std::string& target, std::string& message) {
    const FrameImage& result = from.run.result;
    const OIIO::ImageSpec* windows = &from.loaded.colourFile.spec;
    const int w = result.width, h = result.height;
    switch (kind) {
        case ColourOutput:
            return WriteFrameOutput(
                temporary, target, from.loaded, result,
                WrittenPixels{&from.run.mask, PartsWritten(from.context.settings)},
                from.context.output, message, from.chunks);
        case MaskOutput:
            return WriteMaskImage(temporary, target, w, h, from.run.mask, message, windows);
        case MatteOutput:
            return WriteMatteImage(temporary, target, w, h, from.run.coverage, message, windows);
        case ObjectIdsOutput:
            return WriteGreyImage(temporary, target, w, h, result.objects.data(), message, windows);
        case EffectsIdsOutput:
            return WriteGreyImage(temporary, target, w, h, result.effects.data(), message, windows);
        case OutputKindCount:
            break;
    }
    return false;
}

/// Every output asked for into its temporary file, in the rows' order.
bool WriteOutputs(const OutputSource& from, const FramePaths& paths, const OutputFiles& temporaries,
                  std::string& message) {
    for (const OutputKindRow& row : OutputKinds)
        if (!paths.outputs[row.kind].empty() &&
            !WriteOutput(row.kind, from, temporaries[row.kind], paths.outputs[row.kind], message))
            return false;
    return true;
}

/// The report names the files the frame writes, and the colour layer and
/// channels that colour and alpha went into.
void ReportOutputs(const RunContext& context, const FramePaths& paths, const LoadedFrame& loaded,
                   FrameRunReport& report) {
    if (!paths.outputs[ColourOutput].empty())
        NameColourWritten(loaded, PartsWritten(context.settings), report);
    for (const NamedOutput& out : Outputs(paths.outputs))
        report.files.push_back({out.option, out.path});
}

/// The frame's outputs renamed into place together, with the record of what
/// they were made from. Returns an ExitStatus.
int CommitOutputs(const RunContext& context, const FramePaths& paths,
                  const OutputFiles& temporaries, MadeRecord& made, PendingOutputs& outputs,
                  std::string& message) {
    // A stop that comes while the files are written still leaves nothing behind.
    if (InterruptRequested()) {
        message = "stopped on request; nothing was written";
        return ExitFilterFailed;
    }
    if (context.madeKey && !AddMadeRecord(paths, temporaries, made, outputs, message))
        return ExitInputError;
    return outputs.Commit(message) ? ExitSuccess : ExitInputError;
}

/// One frame from its files to its outputs. Returns an ExitStatus; `result`
/// says why it failed, or what the user should know of it and what it did.
int ProcessFrame(const RunContext& context, const FramePaths& paths, TerminalProgress& progress,
                 FrameResult& result) {
    const std::string& input = paths.inputs.colourPath;
    std::string& message = result.message;
    result.report.input = input;
    MadeRecord made;
    if (!CheckInputs(context, paths, made, message)) return ExitInputError;
    FrameMemory memory(context.gate);
    if (const int status = memory.Reserve(context, paths, message); status != ExitSuccess)
        return status;
    PendingOutputs outputs;
    OutputFiles temporaries;
    LoadedFrame loaded;
    ImageFile mattesFile;
    if (!context.checkOnly && !MakeTemporaries(paths, outputs, temporaries, message))
        return ExitInputError;
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };
    FrameCost cost;
    Clock::time_point started = Clock::now();
    if (!LoadForRun(context, paths, loaded, mattesFile, message)) return ExitInputError;
    if (context.checkOnly)
        return PlanOnly(context, loaded, paths.mattes.empty() ? loaded.colourFile : mattesFile,
                        message);
    if (context.converted) result.report.converted = *context.converted;
    const std::string clamped = ClampNote(context, loaded);
    FrameOutcome run;
    run.report = std::move(result.report);
    cost.decodeSeconds = since(started);
    started = Clock::now();
    const int status =
        RunOnFrame({*context.filter, context.settings, context.needs, context.ids}, loaded,
                   paths.mattes.empty() ? nullptr : &mattesFile, input, progress, run);
    cost.filterSeconds = since(started);
    started = Clock::now();
    result.report = std::move(run.report);
    if (status != ExitSuccess) {
        message = run.message;
        return status;
    }
    ReportOutputs(context, paths, loaded, result.report);
    ChunkCounts chunks;
    const bool written = WriteOutputs({context, loaded, run, &chunks}, paths, temporaries, message);
    cost.encodeSeconds = since(started);
    cost.chunksCounted = chunks.copied + chunks.encoded > 0;
    cost.chunksCopied = chunks.copied;
    cost.chunksEncoded = chunks.encoded;
    if (!written) {
        // A format library may name the temporary file; the user knows the target.
        outputs.ShowTargets(message);
        return ExitInputError;
    }
    const int committed = CommitOutputs(context, paths, temporaries, made, outputs, message);
    if (committed != ExitSuccess) return committed;
    result.report.costKnown = true;
    result.report.cost = cost;
    if (!clamped.empty()) result.notes.push_back(clamped);
    return ExitSuccess;
}

}  // namespace

/// Runs ProcessFrame and turns an exception (memory above all) into the frame's
/// own failure.
int ProcessFrameSafely(const RunContext& context, const FramePaths& paths,
                       TerminalProgress& progress, FrameResult& result) {
    try {
        return ProcessFrame(context, paths, progress, result);
    } catch (const std::bad_alloc&) {
        result.message = "not enough memory for " + paths.inputs.colourPath;
    } catch (const std::exception& e) {
        result.message = e.what();
    }
    return ExitInputError;
}

/// What a run reads of a frame before its pixels, from the headers alone: the
/// files there and images, the colour channels, the ID channels the run needs,
/// and the matte layer and names chosen. False with `message` as the run says it.
bool CheckFrameHeaders(const RunContext& context, const FramePaths& paths, std::string& message) {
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
    return CheckChosenNames(context.ids, context.needs.source,
                            paths.mattes.empty() ? colour : other, message);
}

/// The cores this process may run on (a job manager's CPU set included).
size_t Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return size_t(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}
