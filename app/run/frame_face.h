#pragma once
/// One frame through the loaded filter, for every host of this program: the
/// command line's files and a program's arrays take the same steps. The frame is
/// loaded (from files with LoadFrame, from arrays with LoadArrayFrame), RunOnFrame
/// works out its source region, runs the filter and puts the IDs back, and the
/// result goes out through the one plan of output channels: to a file with
/// WriteFrameOutput, to arrays with MergeIntoArrays. So a value the run left
/// alone keeps its stored bits in both, and a written one is converted alike.

#include <OpenImageIO/typedesc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frames/frame_loader.h"
#include "frames/output_channels.h"
#include "mattes/id_selection.h"
#include "run/filter_run.h"
#include "run/run_report.h"
#include "run/terminal_progress.h"

/// What a run of one frame takes: the filter loaded, its settings, what the
/// plug-in said they need (AskChannelNeeds), and the IDs or names chosen beyond
/// the block.
struct FrameFilter {
    ImageFilter& filter;
    const FilterSettings& settings;
    const ChannelNeeds& needs;
    const IdChoice& ids;
};

/// What RunOnFrame gives back.
struct FrameOutcome {
    FrameImage result;            ///< the filter's frame, IDs put back where a region stood in
    std::vector<uint8_t> mask;    ///< 255 selected, 0 not
    std::vector<float> coverage;  ///< for names: their summed coverage per pixel
    /// The frame's size, source region, selection, channels written and
    /// warnings; the caller adds the input and the files it writes.
    FrameRunReport report;
    std::string message;  ///< why the run failed
};

/// Runs the filter on `loaded`, whose 16-bit frame is moved into the run (its
/// colour file stays for the outputs). Names are looked up in the ID matte
/// layers of `mattes` (whose pixels are let go once the region is planned), else
/// of the colour file. `frameName` names the frame in messages. The
/// selection is always read back: it says which values the outputs take from
/// the filter. `progress.ShouldAbort()` is asked before the run starts too.
/// Returns an ExitStatus; on failure `outcome.message` says why.
int RunOnFrame(const FrameFilter& run, LoadedFrame& loaded, ImageFile* mattes,
               const std::string& frameName, TerminalProgress& progress, FrameOutcome& outcome);

/// An array a program hands over: `channels` values of `type` per pixel,
/// interleaved, row after row, with no gaps.
struct PixelArray {
    const void* data = nullptr;  ///< null: not given
    OIIO::TypeDesc type;
    int channels = 1;
};

/// A frame as arrays: the colour (1 channel grey, 2 grey and alpha, 3 RGB, 4
/// RGBA) and each ID pass (1 channel, any integer or real type), all width x
/// height.
struct ArrayFrame {
    int width = 0;
    int height = 0;
    PixelArray image;
    PixelArray objectIds;
    PixelArray effectsIds;
};

/// The name messages give a frame of arrays, and its ID channels' names.
constexpr const char* ArrayFrameName = "the arrays";
constexpr const char* ArrayObjectChannel = "object_ids";
constexpr const char* ArrayEffectsChannel = "effects_ids";

/// Copies the arrays into `loaded` as an image of format InMemoryFormat and
/// loads the frame from it as from a file (LoadFrameFromImage): the same 16-bit
/// view, the same checks of the IDs the run needs and reads (`needs`). False
/// with `error` set.
bool LoadArrayFrame(const ArrayFrame& arrays, const ChannelNeeds& needs, LoadedFrame& loaded,
                    std::string& error);

/// One array of a merged result, interleaved as it came in.
struct ResultArray {
    bool present = false;
    OIIO::TypeDesc type;
    int channels = 0;
    std::vector<std::string> names;   ///< "R", "G", "B", "A", or "Y"
    std::vector<unsigned char> data;  ///< width x height x channels values of `type`
};

struct ArrayResult {
    ResultArray image;
    ResultArray objectIds;   ///< the IDs as given, merged; the filter's own (uint16) when it
                             ///< added them
    ResultArray effectsIds;  ///< likewise (uint8)
};

/// The result of a run on a frame from LoadArrayFrame, merged with the arrays
/// as a file output of their own format is: every value the run left alone with
/// its bits, every other converted to its array's type (an ID array becomes
/// float32 where its type cannot hold the IDs written; a grey image becomes RGB
/// when the run made its channels differ; an image without alpha gains one when
/// the run wrote it). False with `error` set.
/// `written` is the run's selection and what its settings write there.
bool MergeIntoArrays(const LoadedFrame& input, const FrameImage& result,
                     const WrittenPixels& written, ArrayResult& merged, std::string& error);
