#pragma once
/// Source regions the filter's one stored ID cannot name: several IDs, and
/// objects or materials chosen by name from ID matte layers. The host works out
/// the union and hands it to the filter through the ID channel the settings read,
/// then puts that channel's values back as the frame had them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/filter_settings.h"
#include "frames/frame_image.h"
#include "frames/frame_loader.h"
#include "frames/image_file.h"

/// Parses "2,5,10-12" into IDs from 0 to `maximum`, each once, in increasing
/// order, at most MaxListedIds of them. False with `error` set on anything else.
constexpr size_t MaxListedIds = size_t(1) << 20;

bool ParseIdList(const std::string& text, uint32_t maximum, std::vector<uint32_t>& ids,
                 std::string& error);

/// What the command line asked the source region to be, beyond the settings.
struct IdChoice {
    /// Two or more: their union; or one the block's field cannot hold (one that
    /// fits goes into the block instead).
    std::vector<uint32_t> objectIds;
    std::vector<uint32_t> effectsIds;        ///< likewise
    std::vector<std::string> objectNames;    ///< patterns, matched in the object matte layer
    std::vector<std::string> materialNames;  ///< patterns, matched in the material matte layer
    std::string objectLayer;                 ///< the object matte layer by name, or empty
    std::string materialLayer;

    /// True when the host has to build the region itself.
    bool Substitutes() const;
};

/// Checks the choice and makes the settings read the channel it goes through:
/// names choose the source mode (an explicit other mode is an error), several
/// IDs leave it as given. False with `error` set.
bool ApplyIdChoice(const IdChoice& choice, bool sourceModeGiven, FilterSettings& settings,
                   std::string& error);

/// Checks that `mattes`, the file another frame's names are read from, lines up
/// with the colour file as an ID image must: the same size, and the same data
/// window where either places its pixels. False with `error` naming both.
bool CheckMattesFile(const ImageFile& mattes, const ImageFile& colour, std::string& error);

/// The source region of one frame as the host works it out.
struct SourceRegion {
    uint32_t channel = 0;      ///< the channel bit the settings read; 0 for the whole image
    bool substituted = false;  ///< the region is handed in through `channel`
    bool channelPresent = true;
    std::vector<uint8_t> inside;  ///< 1 inside, per pixel; only when substituted
    /// For names: their summed coverage per pixel (a pixel is inside from 0.5 on).
    std::vector<float> coverage;
    size_t pixels = 0;  ///< pixels in the region
    std::string what;   ///< "object IDs 2, 5", "objects 'Tree*' in ViewLayer.CryptoObject"
    std::vector<std::string> warnings;
};

/// The ID passes of a frame's file whose IDs the host's channels cannot carry,
/// by their channel in the file; -1 where the frame holds them exactly.
struct WideIdPasses {
    int objects = -1;
    int effects = -1;
};

/// The part of PlanSourceRegion that `image`'s header decides: the matte layer
/// and the names chosen in it, when the region comes from names. False with
/// `error` set as PlanSourceRegion would say it.
bool CheckChosenNames(const IdChoice& choice, uint32_t sourceChannel, const ImageFile& image,
                      std::string& error);

/// Works out the region of `frame` (read from `image`, whose metadata and
/// channels hold the ID matte layers) under the settings and the choice. Names
/// take every pixel the chosen names together cover by at least half (their
/// coverage summed over every rank).
/// `sourceChannel` is the channel the filter said it takes its region from (0
/// for the whole image), so no rule of the filter's is restated here. A pass in
/// `wide` is read as `image` stores it, and the region handed in through the
/// channel. False with `error` set: a matte layer missing or unreadable, a name
/// that matches nothing.
bool PlanSourceRegion(const IdChoice& choice, const FilterSettings& settings,
                      uint32_t sourceChannel, const FrameImage& frame, const ImageFile& image,
                      SourceRegion& region, std::string& error, const WideIdPasses& wide = {});

/// The channel's values as the frame had them, kept while the region stands in.
struct SavedChannel {
    bool present = false;
    std::vector<uint8_t> effects;
    std::vector<uint16_t> objects;
};

/// Writes the region into its channel of `frame` (1 inside, 0 outside) and makes
/// `runSettings` look for 1. Keeps the old values in `saved`.
void PresentRegion(const SourceRegion& region, FrameImage& frame, FilterSettings& runSettings,
                   SavedChannel& saved);

/// After the run: the channel as the frame had it, except at selected pixels
/// where the settings write that channel's ID (onto 0 where the frame had no such
/// channel, which then stays absent unless the settings write it).
void RestoreChannel(const SourceRegion& region, const SavedChannel& saved,
                    const FilterSettings& settings, const std::vector<uint8_t>& selected,
                    FrameImage& result);
