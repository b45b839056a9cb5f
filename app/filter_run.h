#pragma once
/// One frame through one filter, as a host runs it: settings loaded into the
/// filter, a host bitmap with the channels the filter asks for, SetSource and
/// ApplyFilter with a progress window, and the frame read back.

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_image.h"
#include "app/terminal_progress.h"
#include "engine/filter_settings.h"
#include "host/image_filter.h"

struct FilterRun {
    FrameImage result;          ///< the frame after the run, channels included
    std::vector<uint8_t> mask;  ///< 255 selected, 0 not; only when asked for
    std::string message;        ///< why the run failed
};

/// Runs `filter` with `settings` on `frame`, naming it `frameName` in messages.
/// The frame is taken by value: a caller that needs it no more moves it in, and
/// its memory holds the result.
/// With `wantMask` the selection is read back too: the filter reports it through
/// an ID channel that the settings do not take the source region from, and that
/// channel is then given the values the settings as given would have left, so
/// every output is what a run without the mask gives. Returns an ExitStatus:
/// 0, 1 when the filter returned 0 (run.message says why), 2 when it refused the
/// settings or the host could not hold the frame.
int RunFilter(ImageFilter& filter, const FilterSettings& settings, FrameImage frame,
              const std::string& frameName, bool wantMask, TerminalProgress& progress,
              FilterRun& run);

/// The channel bit the source region is taken from under these settings, 0 for
/// the whole image; a mode that is none of the codes counts as the object channel.
uint32_t SourceChannel(const FilterSettings& settings);
