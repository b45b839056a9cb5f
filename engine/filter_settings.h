#pragma once
/// The filter's settings block: every choice of the Setup dialog in one fixed
/// record of 116 bytes. The host stores the block as it stands, so its layout,
/// widths, byte order and version values are a stored format.

#include <cstddef>
#include <cstdint>

#include "host/bmm_color.h"
#include "resources/control_ids.h"

// The stored format is little-endian and the block is copied byte for byte, so
// the engine only builds where that is the machine's own order.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The settings block is stored little-endian; this machine's byte order is not."
#endif

/// Mode codes: the Setup dialog's radio-button identifiers, defined once with
/// the dialog's controls.
enum SourceMode : int32_t {
    SourceEffectsChannel = IDC_SOURCE_EFFECTS,
    SourceObjectChannel = IDC_SOURCE_OBJECT,
    SourceEntireImage = IDC_SOURCE_ENTIRE_IMAGE,
};

enum InputMode : int32_t {
    InputColor = IDC_INPUT_COLOR,
    InputAlpha = IDC_INPUT_ALPHA,
    InputEdge = IDC_INPUT_EDGE,
    InputEntireSource = IDC_INPUT_ENTIRE_SOURCE,
};

enum ColorMode : int32_t {
    ColorTint = IDC_COLOR_TINT,
    ColorUser = IDC_COLOR_USER,
};

enum AlphaMode : int32_t {
    AlphaBrightness = IDC_ALPHA_BRIGHTNESS,
    AlphaUser = IDC_ALPHA_USER,
};

/// A stored layout: its version and the bytes a block of it holds.
struct SettingsLayout {
    int32_t version;
    uint32_t size;
};

/// Every layout a load accepts, oldest first; FilterSettings is the last one. A
/// new member makes a new layout: a row here with its size, and the checks
/// below fail to compile until there is one.
constexpr SettingsLayout kSettingsLayouts[] = {
    {100, 116},
    {200, 116},
};
constexpr int32_t SettingsVersionOld = 100;
constexpr int32_t SettingsVersionCurrent =
    kSettingsLayouts[sizeof kSettingsLayouts / sizeof kSettingsLayouts[0] - 1].version;

/// The bytes a stored block of `version` holds; 0 for a version no load accepts.
constexpr uint32_t SettingsBlockSizeOf(int32_t version) {
    for (const SettingsLayout& layout : kSettingsLayouts)
        if (layout.version == version) return layout.size;
    return 0;
}

/// The size of the block a filter saves, and of FilterSettings.
constexpr uint32_t SettingsBlockSize = SettingsBlockSizeOf(SettingsVersionCurrent);

/// Whether a load accepts a block of this layout version.
constexpr bool IsAcceptedVersion(int32_t version) { return SettingsBlockSizeOf(version) != 0; }

constexpr bool LayoutsInOrder() {
    for (const SettingsLayout& layout : kSettingsLayouts) {
        if (layout.size < sizeof(int32_t) || layout.size > SettingsBlockSize) return false;
        if (&layout != kSettingsLayouts && layout.version <= (&layout - 1)->version) return false;
    }
    return true;
}
static_assert(LayoutsInOrder(),
              "layouts are listed oldest first, each holds its version and none is larger "
              "than the newest");
static_assert(SettingsBlockSizeOf(SettingsVersionOld) != 0, "the old layout is still read");

/// Flag fields hold 0 or 1 and are tested for non-zero. Mode fields hold codes of
/// the enumerations above, but a loaded block may hold anything.
struct FilterSettings {
    int32_t version;
    int32_t sourceMode;
    int32_t sourceEffectsId;
    int32_t sourceObjectId;
    int32_t inputMode;
    BMM_Color_64 inputColor;
    float colorTolerance;
    float alphaMin;
    float alphaMax;
    float edgeMin;
    float edgeMax;
    int32_t outlineOnly;
    int32_t constrainToSource;
    float boundaryTolerance;
    int32_t selfPropagating;
    int32_t boundaryWidth;
    int32_t writeEffectsId;
    int32_t effectsIdValue;
    int32_t writeObjectId;
    int32_t objectIdValue;
    int32_t writeColor;
    int32_t colorMode;
    BMM_Color_64 userColor;
    float tintAmount;
    int32_t writeAlpha;
    int32_t alphaMode;
    float userAlpha;
};

static_assert(sizeof(float) == 4, "reals in the block are IEEE single precision");
static_assert(sizeof(FilterSettings) == SettingsBlockSize,
              "FilterSettings is the newest stored layout: a new member needs a new version "
              "with its size in kSettingsLayouts");
static_assert(offsetof(FilterSettings, version) == 0, "stored layout");
static_assert(offsetof(FilterSettings, sourceMode) == 4, "stored layout");
static_assert(offsetof(FilterSettings, sourceEffectsId) == 8, "stored layout");
static_assert(offsetof(FilterSettings, sourceObjectId) == 12, "stored layout");
static_assert(offsetof(FilterSettings, inputMode) == 16, "stored layout");
static_assert(offsetof(FilterSettings, inputColor) == 20, "stored layout");
static_assert(offsetof(FilterSettings, colorTolerance) == 28, "stored layout");
static_assert(offsetof(FilterSettings, alphaMin) == 32, "stored layout");
static_assert(offsetof(FilterSettings, alphaMax) == 36, "stored layout");
static_assert(offsetof(FilterSettings, edgeMin) == 40, "stored layout");
static_assert(offsetof(FilterSettings, edgeMax) == 44, "stored layout");
static_assert(offsetof(FilterSettings, outlineOnly) == 48, "stored layout");
static_assert(offsetof(FilterSettings, constrainToSource) == 52, "stored layout");
static_assert(offsetof(FilterSettings, boundaryTolerance) == 56, "stored layout");
static_assert(offsetof(FilterSettings, selfPropagating) == 60, "stored layout");
static_assert(offsetof(FilterSettings, boundaryWidth) == 64, "stored layout");
static_assert(offsetof(FilterSettings, writeEffectsId) == 68, "stored layout");
static_assert(offsetof(FilterSettings, effectsIdValue) == 72, "stored layout");
static_assert(offsetof(FilterSettings, writeObjectId) == 76, "stored layout");
static_assert(offsetof(FilterSettings, objectIdValue) == 80, "stored layout");
static_assert(offsetof(FilterSettings, writeColor) == 84, "stored layout");
static_assert(offsetof(FilterSettings, colorMode) == 88, "stored layout");
static_assert(offsetof(FilterSettings, userColor) == 92, "stored layout");
static_assert(offsetof(FilterSettings, tintAmount) == 100, "stored layout");
static_assert(offsetof(FilterSettings, writeAlpha) == 104, "stored layout");
static_assert(offsetof(FilterSettings, alphaMode) == 108, "stored layout");
static_assert(offsetof(FilterSettings, userAlpha) == 112, "stored layout");

/// The settings of a newly created filter, version 200: the defaults of the
/// field table (engine/settings_table.h).
FilterSettings DefaultSettings();

/// Copies a stored block over `settings` when its first int32 is a version of
/// kSettingsLayouts: exactly the bytes that version's layout holds, members
/// newer than it taking their defaults. Returns 1 when accepted, 0 (settings
/// unchanged) when refused or `block` is null.
int LoadSettingsBlock(FilterSettings& settings, const void* block);

/// Copies the settings into `block` unchanged. Returns 0 for a null `block`, else 1.
int SaveSettingsBlock(const FilterSettings& settings, void* block);
