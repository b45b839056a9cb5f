#pragma once
/// One frame through one filter, as a host runs it: settings loaded into the
/// filter, a host bitmap with the channels the filter asks for, SetSource and
/// ApplyFilter with a progress window, and the frame read back.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/filter_settings.h"
#include "frames/frame_image.h"
#include "host/image_filter.h"
#include "run/filter_plugin.h"
#include "run/terminal_progress.h"

struct FilterRun {
    FrameImage result;          ///< the frame after the run, channels included
    std::vector<uint8_t> mask;  ///< 255 selected, 0 not; only when asked for
    std::string message;        ///< why the run failed
};

/// What a run under some settings needs of a frame, as the plug-in answers.
struct ChannelNeeds {
    /// The channel bit the source region comes from; 0 for the whole image.
    uint32_t source = 0;
    /// Every channel the run reads or writes: RequiredChannels and the source.
    uint32_t required = 0;
};

/// Asks a fresh filter of `plugin` loaded with `settings`: RequiredChannels for
/// what it writes, and for the source, runs on a one-pixel frame without either
/// channel, with the object channel and with the effects channel; the first that
/// succeeds names it. So the answer holds for any stored block, modes that are
/// none of the codes included. False with `error` set when no filter can be made.
bool AskChannelNeeds(const FilterPlugin& plugin, const FilterSettings& settings,
                     ChannelNeeds& needs, std::string& error);

/// Runs `filter` with `settings` on `frame`, naming it `frameName` in messages.
/// Every ID channel the frame holds is handed to the filter, whether or not it
/// asks for it.
/// The frame is taken by value: a caller that needs it no more moves it in, and
/// its memory holds the result.
/// With `wantMask` the selection is read back too: the filter reports it through
/// an ID channel that the settings do not take the source region from, and that
/// channel is then given the values the settings as given would have left, so
/// every output is what a run without the mask gives. `needs` is the plug-in's
/// answer for these settings (AskChannelNeeds). Returns an ExitStatus:
/// 0, 1 when the filter returned 0 (run.message says why), 2 when it refused the
/// settings or the host could not hold the frame.
int RunFilter(ImageFilter& filter, const FilterSettings& settings, const ChannelNeeds& needs,
              FrameImage frame, const std::string& frameName, bool wantMask,
              TerminalProgress& progress, FilterRun& run);
