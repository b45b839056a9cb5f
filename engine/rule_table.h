#pragma once
/// What a host needs to know of each mode of the source region and of each
/// selection rule, as constexpr rows keyed by the modes' codes: the ID channel a
/// source region reads; what a rule reads of the frame, the memory its work takes
/// per pixel, what a picked pixel gives it and the settings that explain an empty
/// selection. Hosts read these rows instead of knowing the rules by hand;
/// compile-time checks below tie them to the codes of the settings table.

#include <cstddef>
#include <cstdint>

#include "engine/filter_settings.h"
#include "engine/settings_table.h"
#include "host/bitmap.h"

/// A mode of the source region.
struct SourceRegionInfo {
    int32_t code;
    uint32_t idChannel;  ///< the host channel whose IDs mark the region; 0 for the whole image
};

constexpr SourceRegionInfo kSourceRegions[] = {
    {SourceEntireImage, 0},
    {SourceEffectsChannel, EffectsChannel},
    {SourceObjectChannel, ObjectChannel},
};

/// The source region a block's code stands for. Any code the table does not name
/// reads the object channel, as the engine takes it.
constexpr const SourceRegionInfo& SourceRegionOf(int32_t code) {
    for (const SourceRegionInfo& r : kSourceRegions)
        if (r.code == code) return r;
    for (const SourceRegionInfo& r : kSourceRegions)
        if (r.idChannel == ObjectChannel) return r;
    return kSourceRegions[0];
}

/// The code of the source mode that reads `idChannel` (0 for the whole image).
constexpr int32_t SourceModeReading(uint32_t idChannel) {
    for (const SourceRegionInfo& r : kSourceRegions)
        if (r.idChannel == idChannel) return r.code;
    return SourceObjectChannel;
}

/// What a rule takes from a pixel a host picks for it.
enum class PickTakes : uint8_t {
    Nothing,     ///< the rule matches nothing a pixel holds
    Colour,      ///< the pixel's colour becomes the input colour
    AlphaRange,  ///< the narrowest alpha range that holds the pixel's alpha
};

/// A selection rule (a code of the input mode).
struct SelectionRuleInfo {
    int32_t code;
    /// Whether the rule reads the frame's colour or alpha, and so sees them as the
    /// host's 16-bit view clamps them.
    bool readsPixels;
    /// Peak bytes a pixel of the rule's work takes above the frame (work bitmaps,
    /// spread stacks), from the memory-bounds benchmark, rounded up.
    double peakBytesPerPixel;
    /// Bytes a pixel's spread stack takes from the end of one run of a filter
    /// to the next, when the rule spreads: a filter keeps the last run's stack
    /// for its next frame of the same size. Its entry (8, 4 and 6 bytes for
    /// colour, alpha and edge), with a tenth for blocks filled in part.
    double keptBytesPerPixel;
    PickTakes pick;
    /// The fields (by offset) whose values a person needs to see why no pixel
    /// passed the rule; none for a rule that cannot leave a non-empty region empty.
    size_t thresholds[3];
    size_t thresholdCount;
    /// Whether a warning of an empty selection offers taking the region whole.
    bool offersWholeRegion;
};

constexpr SelectionRuleInfo kSelectionRules[] = {
    {InputEntireSource, false, 4, 0, PickTakes::Nothing, {}, 0, false},
    {InputColor,
     true,
     1.6 * sizeof(BMM_Color_64),
     1.1 * 8,
     PickTakes::Colour,
     {offsetof(FilterSettings, inputColor), offsetof(FilterSettings, colorTolerance)},
     2,
     true},
    {InputAlpha,
     true,
     1.1 * sizeof(BMM_Color_64),
     1.1 * 4,
     PickTakes::AlphaRange,
     {offsetof(FilterSettings, alphaMin), offsetof(FilterSettings, alphaMax)},
     2,
     false},
    {InputEdge,
     true,
     3.9 * sizeof(BMM_Color_64),
     1.1 * 6,
     PickTakes::Nothing,
     {offsetof(FilterSettings, edgeMin), offsetof(FilterSettings, edgeMax),
      offsetof(FilterSettings, outlineOnly)},
     3,
     false},
};

/// The rule that takes the source region whole: what a host chooses when the
/// region itself is the thing to change.
constexpr int32_t kWholeRegionRule = InputEntireSource;

/// What a code no rule has stands for: the engine scans without selecting, and a
/// host budgets it as the Color rule.
constexpr SelectionRuleInfo kUnknownRule = {
    0, false, 1.6 * sizeof(BMM_Color_64), 0, PickTakes::Nothing, {}, 0, false};

/// The rule a block's code stands for, or kUnknownRule.
constexpr const SelectionRuleInfo& SelectionRuleOf(int32_t code) {
    for (const SelectionRuleInfo& r : kSelectionRules)
        if (r.code == code) return r;
    return kUnknownRule;
}

/// The rule's name as the Setup dialog's button shows it ("Alpha Channel"), or
/// null for a code no rule has.
constexpr const char* SelectionRuleCaption(int32_t code) {
    const FieldInfo* mode = FieldAtOffset(offsetof(FilterSettings, inputMode));
    for (size_t k = 0; k < mode->codeCount; ++k)
        if (mode->codes[k].code == code) return mode->codes[k].caption;
    return nullptr;
}

namespace rule_table_checks {

template <typename Row, size_t N>
constexpr bool RowsMatchCodes(const Row (&rows)[N], const ModeCode* codes, size_t codeCount) {
    if (N != codeCount) return false;
    for (size_t k = 0; k < codeCount; ++k) {
        size_t found = 0;
        for (const Row& r : rows) found += r.code == codes[k].code ? 1 : 0;
        if (found != 1) return false;
    }
    return true;
}

constexpr bool SourceRegionsAreDistinct() {
    for (size_t i = 0; i < sizeof kSourceRegions / sizeof kSourceRegions[0]; ++i)
        for (size_t j = i + 1; j < sizeof kSourceRegions / sizeof kSourceRegions[0]; ++j)
            if (kSourceRegions[i].idChannel == kSourceRegions[j].idChannel) return false;
    return SourceRegionOf(-1).code == SourceObjectChannel;
}

// Thresholds are fields of the block; a rule with a pick or a hint reads pixels,
// and every figure is one a budget can use.
constexpr bool RulesAreComplete() {
    for (const SelectionRuleInfo& r : kSelectionRules) {
        if (r.thresholdCount > 3 || !(r.peakBytesPerPixel > 0)) return false;
        if (!(r.keptBytesPerPixel >= 0) || r.keptBytesPerPixel > r.peakBytesPerPixel) return false;
        for (size_t k = 0; k < r.thresholdCount; ++k)
            if (FieldAtOffset(r.thresholds[k]) == nullptr || r.thresholds[k] == 0) return false;
        if ((r.pick != PickTakes::Nothing || r.thresholdCount > 0) && !r.readsPixels) return false;
        if (SelectionRuleCaption(r.code) == nullptr) return false;
    }
    const SelectionRuleInfo& whole = SelectionRuleOf(kWholeRegionRule);
    return SelectionRuleCaption(kUnknownRule.code) == nullptr && kUnknownRule.thresholdCount == 0 &&
           !whole.readsPixels && !whole.offersWholeRegion && whole.thresholdCount == 0;
}

static_assert(RowsMatchCodes(kSourceRegions, kSourceModeCodes,
                             sizeof kSourceModeCodes / sizeof kSourceModeCodes[0]),
              "one source region row per source mode code");
static_assert(RowsMatchCodes(kSelectionRules, kInputModeCodes,
                             sizeof kInputModeCodes / sizeof kInputModeCodes[0]),
              "one rule row per input mode code");
static_assert(SourceRegionsAreDistinct(), "each source mode reads its own channel");
static_assert(RulesAreComplete(), "each rule row names fields of the block and its caption");

}  // namespace rule_table_checks
