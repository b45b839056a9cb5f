#pragma once
/// Gathers one frame for the filter from its files: the colour image and the ID
/// channels, from sidecar images or from channels of the colour file itself.

#include <string>

#include "frames/channel_layout.h"
#include "frames/frame_image.h"
#include "frames/image_file.h"

struct FrameInputs {
    std::string colourPath;
    std::string colourLayer;     ///< --color-layer, or empty to choose by itself
    std::string objectIdsPath;   ///< --object-ids sidecar, or empty
    std::string effectsIdsPath;  ///< --effects-ids sidecar, or empty
    std::string objectChannel;   ///< --object-channel: a name, empty to find it by its
                                 ///< name, or "none" for a frame without the pass
    std::string effectsChannel;  ///< --effects-channel
    /// The channels the run needs. A pass found by its name that is not an ID
    /// pass is refused only when the run needs it; otherwise it is not handed to
    /// the filter and goes out untouched. Sidecars are always checked.
    uint32_t neededChannels = EffectsChannel | ObjectChannel;
    /// Of those, the channels whose stored values the run reads (its source
    /// region): they must hold whole numbers, of any size.
    uint32_t readChannels = EffectsChannel | ObjectChannel;
    /// Channels whose IDs go out as the host's channel holds them (the ID
    /// outputs): every ID must fit it.
    uint32_t exactChannels = 0;
    /// Read only the colour and the ID channels of the colour file, where its
    /// format allows, leaving the rest in the file: for a run whose output keeps
    /// the input's stored chunks and reads nothing else of the file.
    bool chosenChannelsOnly = false;
};

/// The largest ID the host selects by: float, the format renderers write their
/// index passes in, holds every whole number up to it.
constexpr uint32_t LargestRenderId = 16777216;

/// The word that tells --object-channel / --effects-channel the frame has no such pass.
constexpr const char* NoPassName = "none";

struct LoadedFrame {
    ImageFile colourFile;
    ColourChannels colour;
    FrameImage frame;
    /// The channels of the colour file the IDs handed to the filter came from; -1
    /// when they came from a sidecar or there are none.
    int objectChannel = -1;
    int effectsChannel = -1;
    /// False when that channel of the colour file holds IDs the host's channel
    /// cannot carry (a material index of 300): the frame then holds 0 at those
    /// pixels, and the stored values stand wherever the filter writes nothing.
    bool objectsCarried = true;
    bool effectsCarried = true;
    /// The colour file stores colour premultiplied by alpha (EXR): the frame holds
    /// the colour un-premultiplied, as the artist sees it, and colour written back
    /// is premultiplied by the pixel's alpha.
    bool associatedAlpha = false;
    /// Pixels whose un-premultiplied colour lies outside 0 … 1 though the stored
    /// colour does not, which the 16-bit view clamps too.
    size_t unpremultipliedOutside = 0;
};

/// Reads channel `channel` of `image` as IDs as the file stores them, whole
/// numbers from 0 to LargestRenderId. `beyondHost` says whether any lies beyond
/// what the host's channel for the pass carries. False with `error` naming the
/// first pixel that holds anything else.
bool ExtractStoredIds(const ImageFile& image, int channel, IdPass pass, std::vector<uint32_t>& ids,
                      bool& beyondHost, std::string& error);

/// Reads and checks every input of one frame. False with `error` naming the file
/// and the problem: unreadable files, no colour, sizes that differ, ambiguous or
/// missing channels, values that are not whole numbers in a pass the run reads,
/// IDs the host's channel cannot carry in a sidecar or a pass written out as the
/// host holds it.
bool LoadFrame(const FrameInputs& inputs, LoadedFrame& loaded, std::string& error);

/// As LoadFrame, for a colour image already in `loaded.colourFile` (a frame a
/// program hands over in memory): the same choice of channels and the same checks.
bool LoadFrameFromImage(const FrameInputs& inputs, LoadedFrame& loaded, std::string& error);
