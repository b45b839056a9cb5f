/*
 * Takes a loaded frame through the filter, and turns arrays in memory into such a frame and back.
 * LoadArrayFrame lays the arrays out as one interleaved image, like a decoded file. RunOnFrame
 * plans the source region, runs the filter and puts back an ID channel the region stood in for.
 * MergeIntoArrays then sorts the planned output channels into image, object and effects arrays.
 * The order matters: RunOnFrame moves the 16-bit frame out of the LoadedFrame, and only its colour
 * file is left for the merge.
 */
#include "run/frame_face.h"

#include <OpenImageIO/parallel.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "files/exit_status.h"
#include "frames/frame_output.h"
#include "frames/output_channels.h"

namespace {

/// The colour channels' names by their count, as a file would name them.
std::vector<std::string> ColourNames(int channels) {
    switch (channels) {
        case 1:
            return {"Y"};
        case 2:
            return {"Y", "A"};
        case 3:
            return {"R", "G", "B"};
        case 4:
            return {"R", "G", "B", "A"};
        // The empty list is how LoadArrayFrame learns that a channel count is not supported.
        default:
            return {};
    }
}

/// Fills every channel planned for `array`, pixels side by side on OpenImageIO's
/// thread pool as a file output's strips are.
bool FillArray(const std::vector<const OutputChannel*>& channels, const LoadedFrame& input,
               const FrameImage& result, const uint8_t* selected, ResultArray& array,
               std::string& error) {
    // An array without planned channels succeeds with `present` still false; MergeIntoArrays
    // relies on that to find IDs the filter added itself.
    if (channels.empty()) return true;
    const OIIO::TypeDesc type = channels.front()->type;
    for (const OutputChannel* c : channels)
        if (c->type != type) {
            error = "the result's channels " + channels.front()->name + " and " + c->name +
                    " came out in different types";
            return false;
        }
    const size_t n = result.PixelCount();
    const size_t size = type.size();
    // Bytes from one pixel to the next: three uint16 channels give 2 * 3 = 6, with channel 1
    // starting at byte 2 of each pixel.
    const size_t stride = size * channels.size();
    array.present = true;
    array.type = type;
    array.channels = int(channels.size());
    for (const OutputChannel* c : channels) array.names.push_back(c->name);
    try {
        array.data.resize(n * stride);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the result";
        return false;
    }
    unsigned char* base = array.data.data();
    // The ranges do not overlap, so threads never write the same bytes. The call returns once all
    // are done, which keeps the captured references valid.
    OIIO::parallel_for_range(int64_t(0), int64_t(n), [&](int64_t b, int64_t e) {
        for (size_t k = 0; k < channels.size(); ++k)
            FillOutputChannel(*channels[k], input.colourFile, result, selected,
                              base + size_t(b) * stride + k * size, stride, size_t(b), size_t(e));
    });
    return true;
}

/// IDs the filter added to a frame that came without them, in the host's own type.
template <typename T>
void FilterIds(const std::vector<T>& ids, OIIO::TypeDesc type, const char* name,
               ResultArray& array) {
    array.present = true;
    array.type = type;
    array.channels = 1;
    array.names = {name};
    array.data.resize(ids.size() * sizeof(T));
    // An empty vector may give a null pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!ids.empty()) std::memcpy(array.data.data(), ids.data(), array.data.size());
}

}  // namespace

int RunOnFrame(const FrameFilter& run, LoadedFrame& loaded, ImageFile* mattes,
               const std::string& frameName, TerminalProgress& progress, FrameOutcome& outcome) {
    const FilterSettings& settings = run.settings;
    FrameRunReport& report = outcome.report;
    SourceRegion region;
    const WideIdPasses wide{loaded.objectsCarried ? -1 : loaded.objectChannel,
                            loaded.effectsCarried ? -1 : loaded.effectsChannel};
    if (!PlanSourceRegion(run.ids, settings, run.needs.source, loaded.frame,
                          mattes ? *mattes : loaded.colourFile, region, outcome.message, wide))
        return ExitInputError;
    if (mattes) *mattes = ImageFile();  // the coverage is kept; the pixels are not needed again
    // Size and region go into the report now, because the frame is moved into the run below.
    report.width = loaded.frame.width;
    report.height = loaded.frame.height;
    report.source = region.what;
    report.regionPixels = region.pixels;
    report.warnings = region.warnings;
    if (progress.ShouldAbort()) {
        outcome.message = "stopped on request; nothing was written";
        return ExitFilterFailed;
    }

    // A region the block's one ID cannot name stands in for the ID channel the
    // settings read, and that channel is put back after the run.
    FilterSettings runSettings = settings;
    SavedChannel saved;
    // Only the copy of the settings and the frame are changed here. The caller's settings stay as
    // given, since RestoreChannel and the report need what was really asked for.
    if (region.substituted) PresentRegion(region, loaded.frame, runSettings, saved);
    FilterRun filterRun;
    const int status = RunFilter(run.filter, runSettings, run.needs, std::move(loaded.frame),
                                 frameName, true, progress, filterRun);
    if (status != ExitSuccess) {
        outcome.message = filterRun.message;
        return status;
    }
    // This needs both the mask and the result, so it comes before they are moved into the outcome.
    if (region.substituted)
        RestoreChannel(region, saved, settings, filterRun.mask, filterRun.result);
    // Counts every non-zero mask value: 10 pixels with 7 zeros give 3 selected.
    report.selectedPixels =
        filterRun.mask.size() - size_t(std::count(filterRun.mask.begin(), filterRun.mask.end(), 0));
    if (report.selectedPixels > 0) report.channels = WrittenChannels(settings);
    if (report.selectedPixels == 0 && region.pixels > 0) {
        const std::string w = EmptySelectionWarning(settings, region.pixels);
        if (!w.empty()) report.warnings.push_back(w);
    }
    outcome.result = std::move(filterRun.result);
    outcome.mask = std::move(filterRun.mask);
    outcome.coverage = std::move(region.coverage);
    return ExitSuccess;
}

bool LoadArrayFrame(const ArrayFrame& a, const ChannelNeeds& needs, LoadedFrame& loaded,
                    std::string& error) {
    const std::vector<std::string> colourNames = ColourNames(a.image.channels);
    if (!a.image.data || colourNames.empty()) {
        error = "the image needs 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA) channels";
        return false;
    }
    // Checked before the sizes are cast to size_t, where a negative one would become huge.
    if (a.width <= 0 || a.height <= 0) {
        error = "the image is empty (" + std::to_string(a.width) + " x " +
                std::to_string(a.height) + " pixels)";
        return false;
    }
    const std::pair<const PixelArray*, const char*> passes[] = {
        {&a.objectIds, ArrayObjectChannel}, {&a.effectsIds, ArrayEffectsChannel}};
    ImageFile& file = loaded.colourFile;
    // Starts from a fresh image because names, offsets and stride are built up by adding to them;
    // leftovers of an earlier frame would shift every channel.
    file = ImageFile();
    file.path = ArrayFrameName;
    file.formatName = InMemoryFormat;
    file.spec = OIIO::ImageSpec(a.width, a.height, a.image.channels, a.image.type);
    file.spec.channelnames = colourNames;
    file.spec.alpha_channel = colourNames.back() == "A" ? a.image.channels - 1 : -1;
    // `sources`, `formats` and the channel names run in step, one entry per channel: colour first,
    // then object IDs, then effects IDs, for those given.
    std::vector<const PixelArray*> sources(size_t(a.image.channels), &a.image);
    std::vector<OIIO::TypeDesc> formats(size_t(a.image.channels), a.image.type);
    for (const auto& [pass, name] : passes) {
        if (!pass->data) continue;
        if (pass->channels != 1) {
            error = std::string(name) + " needs one value per pixel, not " +
                    std::to_string(pass->channels);
            return false;
        }
        file.spec.channelnames.push_back(name);
        formats.push_back(pass->type);
        sources.push_back(pass);
    }
    file.spec.nchannels = int(formats.size());
    bool mixed = false;
    for (const OIIO::TypeDesc& t : formats) mixed |= t != a.image.type;
    // OpenImageIO takes an empty channelformats to mean that all channels share the spec's one
    // format.
    if (mixed) file.spec.channelformats = formats;
    // Channels are packed without padding: RGB in half with uint32 object IDs gets offsets 0, 2, 4
    // and 6 and a stride of 10.
    for (const OIIO::TypeDesc& t : formats) {
        file.offsets.push_back(file.stride);
        file.stride += t.size();
    }
    const size_t n = size_t(a.width) * size_t(a.height);
    // Dividing the limit instead of multiplying keeps the test itself from wrapping around.
    if (n > std::numeric_limits<size_t>::max() / 2 / file.stride) {
        error = "the image is too large";
        return false;
    }
    try {
        file.data.resize(n * file.stride);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the image";
        return false;
    }
    // Interleaved as a file's pixels are, each value's bytes as they came.
    for (size_t c = 0; c < formats.size(); ++c) {
        const PixelArray& from = *sources[c];
        const size_t size = formats[c].size();
        // Steps over whole pixels of the source array. In a uint16 RGB image, green starts at byte
        // 2 and steps by 6; a uint32 ID array starts at byte 0 and steps by 4. The address
        // comparison tells the image from an ID array.
        const size_t inStride = size * size_t(from.channels);
        const unsigned char* q =
            static_cast<const unsigned char*>(from.data) + (&from == &a.image ? c * size : 0);
        unsigned char* p = file.data.data() + file.offsets[c];
        // Copied as bytes because the packed layout can leave a value unaligned, such as a float
        // at offset 6.
        for (size_t i = 0; i < n; ++i, p += file.stride, q += inStride) std::memcpy(p, q, size);
    }

    FrameInputs inputs;
    inputs.colourPath = ArrayFrameName;
    // NoPassName marks an array that was not given, as distinct from an empty name, which asks for
    // no particular channel.
    inputs.objectChannel = a.objectIds.data ? ArrayObjectChannel : NoPassName;
    inputs.effectsChannel = a.effectsIds.data ? ArrayEffectsChannel : NoPassName;
    inputs.neededChannels = needs.required;
    inputs.readChannels = needs.source;
    inputs.exactChannels = 0;  // IDs go back in their arrays' own types
    return LoadFrameFromImage(inputs, loaded, error);
}

bool MergeIntoArrays(const LoadedFrame& input, const FrameImage& result,
                     const WrittenPixels& written, ArrayResult& merged, std::string& error) {
    merged = ArrayResult();
    // As a file output: without the selection only the 16-bit values tell what changed.
    const uint8_t* selected = nullptr;
    if (written.selected && written.selected->size() == result.PixelCount())
        selected = written.selected->data();
    // Selection and parts go together: a mask that is absent or of the wrong size drops
    // `written.parts` too.
    const std::vector<OutputChannel> plan = PlanOutputChannels(
        input, result, InMemoryFormat, selected ? written.parts : WrittenParts());
    // These point into `plan`, which must stay unchanged until the arrays are filled.
    std::vector<const OutputChannel*> image, objects, effects;
    for (const OutputChannel& c : plan) {
        if (c.member)
            image.push_back(&c);
        else if (c.name == ArrayObjectChannel)
            objects.push_back(&c);
        else if (c.name == ArrayEffectsChannel)
            effects.push_back(&c);
    }
    // Stops at the first array that fails, so `merged` may then be partly filled and is not to be
    // used.
    if (!FillArray(image, input, result, selected, merged.image, error) ||
        !FillArray(objects, input, result, selected, merged.objectIds, error) ||
        !FillArray(effects, input, result, selected, merged.effectsIds, error))
        return false;
    // Reached with `present` false only when the plan held no channel of that name; the IDs then
    // come straight from the result.
    if (!merged.objectIds.present && result.hasObjects)
        FilterIds(result.objects, OIIO::TypeDesc::UINT16, ArrayObjectChannel, merged.objectIds);
    if (!merged.effectsIds.present && result.hasEffects)
        FilterIds(result.effects, OIIO::TypeDesc::UINT8, ArrayEffectsChannel, merged.effectsIds);
    return true;
}
