#pragma once
/// Which channels a frame's output file holds and how each is made from the
/// input file and the filter's result. A value the filter left alone goes out as
/// the input stored it, bit for bit; a value it changed goes out in the channel's
/// own format.

#include <OpenImageIO/typedesc.h>

#include <string>
#include <vector>

#include "engine/filter_settings.h"
#include "engine/written_parts.h"
#include "frames/channel_layout.h"
#include "frames/frame_image.h"
#include "frames/frame_loader.h"

enum class ChannelFill {
    Copy,       ///< the input channel as stored (converted only where the format must change)
    Colour,     ///< the stored value where the filter left its 16 bits, else the filter's
    Colour16,   ///< the filter's 16-bit value at every pixel, in a format the input lacks
    NewColour,  ///< a colour channel the input lacks: the filter's alpha
    Ids,        ///< the stored ID where the filter left it, else the filter's, whole
    NewIds,     ///< IDs the input file lacks: from a sidecar, or added by the filter
};

/// Where the filter wrote: its selection (non-zero selected, one byte a pixel)
/// and what the settings write there. Without a selection only the 16-bit
/// values tell what changed.
struct WrittenPixels {
    const std::vector<uint8_t>* selected = nullptr;
    WrittenParts parts;
};

struct OutputChannel {
    std::string name;
    OIIO::TypeDesc type;  ///< as written
    ChannelFill fill = ChannelFill::Copy;
    int input = -1;  ///< the input file's channel, for Copy, Colour, Colour16 and Ids
    uint16_t BMM_Color_64::*member = nullptr;  ///< the result's member, for the colour fills
    IdPass pass = IdPass::Object;              ///< the result's IDs, for the ID fills
    /// The settings write this channel: at selected pixels it holds the filter's
    /// value, whatever the stored one was.
    bool written = false;
    /// IDs only: the host's channel could not carry every stored ID, so every
    /// value the filter did not write goes out as stored.
    bool keepStored = false;
    /// Written colour of a premultiplied file: the input's alpha channel, which
    /// (or the written alpha, `alphaWritten`) the colour is multiplied by; -1 for
    /// colour stored as it is.
    int premultiplyBy = -1;
    bool alphaWritten = false;
};

/// The output's channels in order, for a file in `outputFormat` (OpenImageIO's
/// format name). An EXR output keeps every channel of the input, in its order,
/// under its name and in its own format, and gains the ID channels the input
/// file lacks. Other formats take the colour channels (all the input's channels
/// when it has the same format), in one format the output format can hold.
/// A grey input gets R, G and B once the filter made its channels differ; alpha
/// is added when the filter wrote one.
std::vector<OutputChannel> PlanOutputChannels(const LoadedFrame& input, const FrameImage& result,
                                              const std::string& outputFormat,
                                              const WrittenParts& parts = {});
