#pragma once
/// The kinds of file a run writes for each frame, one row each: the option that
/// names it, its help, and what its format must hold. Apply's options and usage
/// checks, a frame's paths, records and commit, submit's forwarding and the job
/// folder's output patterns all read these rows, so a new kind of output is a
/// row here and its writer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/bitmap.h"

/// The rows' order: the order a frame lists its outputs in reports, in the
/// overlap check and in its record, which sits beside the first output present.
/// Earlier runs' records rely on it, so a new kind goes last.
enum OutputKind : size_t {
    ColourOutput,
    MaskOutput,
    MatteOutput,
    ObjectIdsOutput,
    EffectsIdsOutput,
    OutputKindCount
};

/// What an output's file format must be able to hold.
enum class OutputValues {
    AsTheFrame,  ///< whatever the format takes (the frame goes out in it as it can)
    ExactIds,    ///< lossless, 16 bits or float per value
    SoftMatte,   ///< the same formats: a matte of reals loses nothing in them
};

struct OutputKindRow {
    OutputKind kind;
    const char* option;  ///< as messages, reports and records name it: "-o", "--mask"
    const char* names;   ///< as the command line takes it: "-o,--output"
    const char* help;
    const char* group;  ///< its group in --help; null: with the main options
    OutputValues values;
    /// The ID channel it writes out as stored, which must then fit the host's
    /// channel; 0 for none.
    uint32_t idChannel;
    /// Its place among the outputs in --help and in what submit hands a task.
    /// Shot files of earlier submissions hold their arguments in that order.
    size_t shownAt;
    /// Worth asking for on its own, so offered where a run would write nothing;
    /// false for one that needs other options too (the matte, a choice of names).
    bool offeredAlone;
};

constexpr const char* OtherOutputsGroup = "Other outputs";

inline constexpr std::array<OutputKindRow, OutputKindCount> OutputKinds{{
    {ColourOutput, "-o", "-o,--output",
     "The new colour image, in the format its extension names; it may be INPUT itself (each "
     "frame is replaced in one step once it succeeded), and may be left out when --mask or an "
     "ID output is given",
     nullptr, OutputValues::AsTheFrame, 0, 0, false},
    {MaskOutput, "--mask", "--mask",
     "Write the selection as 8-bit grey: 255 selected, 0 not (1 and 0 in EXR)", OtherOutputsGroup,
     OutputValues::AsTheFrame, 0, 3, true},
    {MatteOutput, "--matte", "--matte",
     "Write the coverage of the names --object-name or --material-name choose, summed over "
     "every rank, as a soft matte from 0 to 1 (32-bit float in EXR and TIFF, 16-bit in PNG) in "
     "the frame's data window",
     OtherOutputsGroup, OutputValues::SoftMatte, 0, 4, false},
    {ObjectIdsOutput, "--out-object-ids", "--out-object-ids",
     "Write the object IDs after the run (16-bit grey)", OtherOutputsGroup, OutputValues::ExactIds,
     ObjectChannel, 1, true},
    {EffectsIdsOutput, "--out-effects-ids", "--out-effects-ids",
     "Write the material-effects IDs after the run (8-bit grey)", OtherOutputsGroup,
     OutputValues::ExactIds, EffectsChannel, 2, true},
}};

namespace output_kinds_check {
constexpr bool RowsInKindOrder() {
    for (size_t k = 0; k < OutputKinds.size(); ++k)
        if (OutputKinds[k].kind != k) return false;
    return true;
}
constexpr bool PlacesShownOnce() {
    for (size_t k = 0; k < OutputKinds.size(); ++k) {
        if (OutputKinds[k].shownAt >= OutputKinds.size()) return false;
        for (size_t j = 0; j < k; ++j)
            if (OutputKinds[j].shownAt == OutputKinds[k].shownAt) return false;
    }
    return true;
}
static_assert(RowsInKindOrder(), "each row sits at its kind's place");
static_assert(PlacesShownOnce(), "each output has its own place in --help");
static_assert(OutputKinds[ColourOutput].shownAt == 0, "-o comes first");
}  // namespace output_kinds_check

/// One path per kind of output; empty for an output not asked for.
using OutputFiles = std::array<std::string, OutputKindCount>;

/// The rows in the order --help shows them and submit hands them on.
std::array<const OutputKindRow*, OutputKindCount> OutputKindsAsShown();

/// The kind whose option is `option` ("-o" or "--output", "--mask"); null for none.
const OutputKindRow* FindOutputKind(const std::string& option);

/// The ID channels the outputs asked for write out as stored.
uint32_t ExactIdChannels(const OutputFiles& files);
