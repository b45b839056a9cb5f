#pragma once
/// Colours compared by hue, saturation and value on 16-bit scales, and
/// percentages turned into 16-bit units. Pure functions: no state, no host calls.

#include <cstdint>

#include "host/bmm_color.h"

/// 16-bit units per percent, held as a 32-bit float on purpose (655.3499755859375):
/// stored results depend on its exact value.
constexpr float kUnitsPerPercent = 655.35f;

struct HsvColor {
    uint16_t hue;         ///< 0 ... 360 degrees on 0 ... 65535; 0 when not chromatic
    uint16_t saturation;  ///< (max - min) / max on 0 ... 65535
    uint16_t value;       ///< largest of r, g, b
    uint16_t alpha;       ///< a, unchanged
    int32_t chromatic;    ///< 1 when the colour has a hue (saturation not 0)
};

/// HSV of a host colour.
HsvColor ToHsv(const BMM_Color_64& color);

/// 16-bit units of a percentage: the low 16 bits of the integer part of
/// p * 655.35f + 0.5. NaN and infinities give 0.
uint16_t PercentToUnits(float percent);

/// 1 when the candidate lies within `tolerance` percent of the reference in hue
/// (only when both are chromatic), saturation and value; else 0.
int ColorsMatch(const BMM_Color_64& reference, const BMM_Color_64& candidate, float tolerance);

/// The same test on converted colours, with the tolerance already in units.
inline int HsvMatch(const HsvColor& a, const HsvColor& b, uint16_t units) {
    auto diff = [](uint16_t x, uint16_t y) { return x > y ? x - y : y - x; };
    if (a.chromatic && b.chromatic && diff(a.hue, b.hue) > units) return 0;
    if (diff(a.saturation, b.saturation) > units) return 0;
    if (diff(a.value, b.value) > units) return 0;
    return 1;
}

/// 1 when |a - b| <= PercentToUnits(tolerance), else 0.
int WithinTolerance(uint16_t a, uint16_t b, float tolerance);

/// The same test with the tolerance already in units.
inline int WithinUnits(uint16_t a, uint16_t b, uint16_t units) {
    return (a > b ? a - b : b - a) <= units ? 1 : 0;
}

/// A 16-bit alpha as a percentage: alpha * (100 / 65535 as a float) + 0.5, not truncated.
double AlphaPercent(uint16_t alpha);

/// An edge strength as a percentage: strength * 100 / 65535 + 0.5, not truncated.
double StrengthPercent(uint16_t strength);

/// p lies within [low, high], both ends inclusive. A NaN bound limits nothing.
inline bool InPercentRange(double p, float low, float high) {
    return !(p < double(low)) && !(p > double(high));
}
