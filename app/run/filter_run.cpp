#include "run/filter_run.h"

#include <OpenImageIO/parallel.h>

#include <algorithm>
#include <cstring>

#include "engine/rule_table.h"
#include "files/exit_status.h"
#include "settings/settings_fields.h"

namespace {

/// How the selection is read back: the probe channel is filled with `fill`, the
/// filter writes `mark` into it at every selected pixel.
struct Probe {
    uint32_t channel = 0;
    uint32_t mark = 0;
    uint32_t fill = 0;
    bool settingsWrite = false;  ///< the settings as given write this channel
};

Probe PlanProbe(const FilterSettings& s, const ChannelNeeds& needs, FilterSettings& runSettings) {
    Probe p;
    p.channel = needs.source == ObjectChannel ? EffectsChannel : ObjectChannel;
    if (p.channel == ObjectChannel) {
        p.settingsWrite = s.writeObjectId != 0;
        p.mark = p.settingsWrite ? uint32_t(s.objectIdValue) & 0xFFFF : 1;
        runSettings.writeObjectId = 1;
        runSettings.objectIdValue = int32_t(p.mark);
        p.fill = p.mark ^ 1;
    } else {
        p.settingsWrite = s.writeEffectsId != 0;
        p.mark = p.settingsWrite ? uint32_t(s.effectsIdValue) & 0xFF : 1;
        runSettings.writeEffectsId = 1;
        runSettings.effectsIdValue = int32_t(p.mark);
        p.fill = p.mark ^ 1;
    }
    return p;
}

const char* ChannelWords(uint32_t bit) {
    return bit == EffectsChannel ? "material-effects" : "object";
}

std::string MissingChannelMessage(const std::string& frameName, uint32_t bit,
                                  const FilterSettings& settings) {
    const bool effects = bit == EffectsChannel;
    const SettingsField* mode = FindSettingsField("sourceMode");
    return "the filter stopped with nothing done: the settings take the source region from the " +
           std::string(ChannelWords(bit)) + " channel (source-mode " +
           (mode ? FieldValueText(*mode, settings) : std::to_string(settings.sourceMode)) +
           "), and " + frameName + " has no " + ChannelWords(bit) + " IDs; give them with " +
           (effects ? "--effects-ids FILE or --effects-channel NAME"
                    : "--object-ids FILE or --object-channel NAME");
}

/// Why a run the host did not stop returned 0, from what the host saw of it.
std::string FailureMessage(const std::string& frameName, const FilterSettings& settings,
                           const ChannelNeeds& needs, uint32_t available,
                           const TerminalProgress& progress, int height) {
    if (progress.Stopped()) return "stopped on request; nothing was written";
    if (needs.source && !(available & needs.source))
        return MissingChannelMessage(frameName, needs.source, settings);
    const std::string rows = progress.Rows() == 0
                                 ? "before it reported any row"
                                 : "after it reported " + std::to_string(progress.Rows()) + " of " +
                                       std::to_string(height) + " rows";
    return "the filter could not finish " + frameName + ": it returned 0 " + rows +
           ", with every channel it needs present and no stop asked for";
}

/// Runs `filter` on a one-pixel frame holding `channels`; true when it succeeds.
bool TrialRun(ImageFilter& filter, uint32_t channels) {
    FrameImage frame;
    frame.Resize(1, 1);
    if (channels & EffectsChannel) frame.AddEffects();
    if (channels & ObjectChannel) frame.AddObjects();
    std::string error;
    HostBitmap bitmap = ToHostBitmap(frame, channels, error);
    if (!bitmap) return false;
    TerminalProgress progress(nullptr, "");
    filter.SetSource(bitmap.get());
    const int ok = filter.ApplyFilter(progress.Handle());
    filter.SetSource(nullptr);
    return ok != 0;
}

}  // namespace

bool AskChannelNeeds(const FilterPlugin& plugin, const FilterSettings& settings,
                     ChannelNeeds& needs, std::string& error) {
    FilterPtr filter = plugin.NewFilter(error);
    if (!filter) return false;
    FilterSettings s = settings;
    if (!filter->LoadSettings(&s)) {
        error = "the filter refused the settings (layout version " +
                std::to_string(settings.version) + ")";
        return false;
    }
    needs = ChannelNeeds();
    const uint32_t written = filter->RequiredChannels();
    // The trials write nothing and take the source region as the selection, so
    // they show only which channel the region comes from; they scan no row, so
    // no stop can answer for them.
    s.writeEffectsId = s.writeObjectId = s.writeColor = s.writeAlpha = 0;
    s.inputMode = kWholeRegionRule;
    if (filter->LoadSettings(&s))
        for (uint32_t channels : {0u, uint32_t(ObjectChannel), uint32_t(EffectsChannel)})
            if (TrialRun(*filter, channels)) {
                needs.source = channels;
                break;
            }
    needs.required = written | needs.source;
    return true;
}

namespace {

/// Adds the probe channel to `storage` and fills it with the probe's fill value.
bool AddProbeChannel(BitmapStorage& storage, const Probe& probe, size_t pixels,
                     std::string& message) {
    storage.AddChannels(probe.channel);
    uint32_t type = 0;
    void* data = storage.ChannelData(probe.channel, &type);
    if (!data) {
        message = "the host could not add a channel to read the selection back through";
        return false;
    }
    if (probe.channel == EffectsChannel)
        std::memset(data, int(probe.fill), pixels);
    else
        std::fill_n(static_cast<uint16_t*>(data), pixels, uint16_t(probe.fill));
    return true;
}

/// Reads the selection from the probe channel as the filter left it (`probed`)
/// into `mask`, and gives the frame's channel (`ids`, the input's own values
/// when `has`) the values the settings as given would have left: the written ID
/// at selected pixels when they write it (onto 0 where the input had none, as a
/// channel the filter adds starts at 0), else the input's own.
template <typename Id>
void TakeProbe(const Probe& probe, const Id* probed, std::vector<Id>& ids, bool& has,
               std::vector<uint8_t>& mask) {
    const size_t n = mask.size();
    const bool keep = has || probe.settingsWrite;
    if (keep && !has) ids.assign(n, 0);
    const Id mark = Id(probe.mark);
    const bool written = probe.settingsWrite;
    OIIO::parallel_for_range(int64_t(0), int64_t(n), [&](int64_t b, int64_t e) {
        for (size_t i = size_t(b); i < size_t(e); ++i) {
            const bool selected = probed[i] == mark;
            mask[i] = selected ? 255 : 0;
            if (selected && written) ids[i] = mark;
        }
    });
    has = keep;
}

/// The selection from the probe channel of the run's bitmap, and the frame's
/// channel as the settings as given leave it. False with `message` set.
bool ReadProbe(BitmapStorage& storage, const Probe& probe, FrameImage& frame,
               std::vector<uint8_t>& mask, std::string& message) {
    uint32_t type = 0;
    const void* probed = storage.ChannelData(probe.channel, &type);
    if (!probed) {
        message = "the host lost the channel the selection was read back through";
        return false;
    }
    mask.resize(frame.PixelCount());
    if (probe.channel == EffectsChannel)
        TakeProbe(probe, static_cast<const uint8_t*>(probed), frame.effects, frame.hasEffects,
                  mask);
    else
        TakeProbe(probe, static_cast<const uint16_t*>(probed), frame.objects, frame.hasObjects,
                  mask);
    return true;
}

}  // namespace

int RunFilter(ImageFilter& filter, const FilterSettings& settings, const ChannelNeeds& needs,
              FrameImage frame, const std::string& frameName, bool wantMask,
              TerminalProgress& progress, FilterRun& run) {
    FilterSettings runSettings = settings;
    Probe probe;
    if (wantMask) probe = PlanProbe(settings, needs, runSettings);
    if (!filter.LoadSettings(&runSettings)) {
        run.message = "the filter refused the settings (layout version " +
                      std::to_string(settings.version) + ")";
        return ExitInputError;
    }

    const uint32_t available =
        (frame.hasEffects ? EffectsChannel : 0u) | (frame.hasObjects ? ObjectChannel : 0u);
    // Every channel the user gave goes to the filter, asked for or not.
    HostBitmap bitmap = ToHostBitmap(frame, available & ~probe.channel, run.message);
    if (!bitmap) return ExitInputError;
    if (probe.channel &&
        !AddProbeChannel(*bitmap->Storage(), probe, frame.PixelCount(), run.message))
        return ExitInputError;

    filter.SetSource(bitmap.get());
    const int ok = filter.ApplyFilter(progress.Handle());
    filter.SetSource(nullptr);
    progress.Finish();
    if (!ok) {
        run.message = FailureMessage(frameName, settings, needs, available, progress, frame.height);
        return ExitFilterFailed;
    }
    // The result comes back into the input's own memory; the probe channel is
    // read where the filter left it, and the input's own values of that channel
    // are what the output keeps where the settings write none.
    if (!FromHostBitmap(*bitmap, frame, probe.channel, run.message) ||
        (probe.channel && !ReadProbe(*bitmap->Storage(), probe, frame, run.mask, run.message)))
        return ExitFilterFailed;
    run.result = std::move(frame);
    return ExitSuccess;
}
