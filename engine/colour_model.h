#pragma once
/// Colours compared by hue, saturation and value on 16-bit scales, and
/// percentages turned into 16-bit units. Pure functions: no state, no host calls.

#include <algorithm>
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

/// Degrees to hue units, held as a 32-bit float on purpose (182.0416717529297):
/// stored results depend on its exact value.
constexpr float kHueUnitsPerDegree = 65535.0f / 360.0f;

/// HSV of a host colour. Inline: the spreads convert each pixel they take, and
/// a call there costs as much as the conversion's own arithmetic.
inline HsvColor ToHsv(const BMM_Color_64& c) {
    const uint16_t max = std::max({c.r, c.g, c.b});
    const uint16_t min = std::min({c.r, c.g, c.b});
    HsvColor hsv{0, 0, max, c.a, 0};
    if (max == 0) return hsv;

    // The product is formed before the division.
    hsv.saturation = uint16_t(0.5 + 65535.0 * double(max - min) / double(max));
    if (hsv.saturation == 0) return hsv;

    hsv.chromatic = 1;
    const double d = double(max - min);
    double q;
    if (c.r == max)
        q = double(int(c.g) - int(c.b)) / d;
    else if (c.g == max)
        q = double(int(c.b) - int(c.r)) / d + 2.0;
    else
        q = double(int(c.r) - int(c.g)) / d + 4.0;
    double h = 60.0 * q;
    if (h < 0.0) h += 360.0;
    hsv.hue = uint16_t(0.5 + h * double(kHueUnitsPerDegree));
    return hsv;
}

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
