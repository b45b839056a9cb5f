#pragma once
/// What a run did to each frame, in words for a person or as one JSON object a
/// line for scripts: the source region's size, the selection's, the channels
/// written, and the warnings that explain an empty result.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "engine/filter_settings.h"

/// A colour the run converted into the frames' colour space before it started.
struct ConvertedColour {
    std::string given;  ///< "--user-color #2040C0", "the picked colour"
    std::string from;   ///< the colour space it was given in
    std::string to;     ///< the frames'
    float reals[3] = {0, 0, 0};
    BMM_Color_64 units{};  ///< as the block holds it
};

/// What a frame cost: reading its files, the filter, and writing its outputs, in
/// seconds; for an EXR output, its chunks copied as stored and encoded afresh.
struct FrameCost {
    double decodeSeconds = 0;
    double filterSeconds = 0;
    double encodeSeconds = 0;
    bool chunksCounted = false;
    size_t chunksCopied = 0;
    size_t chunksEncoded = 0;
};

struct FrameRunReport {
    std::string input;  ///< the frame's colour file
    long frame = -1;    ///< the frame number in a sequence, else -1
    int width = 0;
    int height = 0;
    std::string source;  ///< what the region is: "the whole image", "object ID 2", …
    size_t regionPixels = 0;
    size_t selectedPixels = 0;
    std::vector<std::string> channels;  ///< written into the selection
    /// The output's colour layer the colour and alpha went into ("ViewLayer.Combined";
    /// empty for plain channels), and the channels by name: colour's and alpha's,
    /// each empty when not written into a file.
    std::string colourLayer;
    std::vector<std::string> colourChannels;
    std::string alphaChannel;
    std::vector<ConvertedColour> converted;
    std::vector<std::pair<std::string, std::string>> files;  ///< option and path of each output
    std::vector<std::string> warnings;
    bool costKnown = false;  ///< the frame's outputs were written
    FrameCost cost;
    bool ok = true;
    std::string error;  ///< why the frame failed, when it did
};

/// The channels the settings write into selected pixels: "colour", "alpha",
/// "object ID 5", "material-effects ID 255".
std::vector<std::string> WrittenChannels(const FilterSettings& settings);

/// The warning for a selection left empty by its rule although the source region
/// holds `regionPixels`: the rule by name and its thresholds. Empty when the rule
/// is not one with thresholds.
std::string EmptySelectionWarning(const FilterSettings& settings, size_t regionPixels);

/// A line or two for a person: "f.exr: 1920 x 1080, source region (object ID 2)
/// 5120 px, selection 4800 px; wrote colour in layer ViewLayer.Combined, alpha in
/// ViewLayer.Combined.A -> out.exr".
std::string ReportText(const FrameRunReport& report);

/// The report as one JSON object on one line, no newline.
std::string ReportJson(const FrameRunReport& report);
