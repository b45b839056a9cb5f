#include "engine/colour_model.h"

#include <algorithm>
#include <cmath>

namespace {
// Held as 32-bit floats on purpose: stored results depend on their exact values.
constexpr float kHueUnitsPerDegree = 65535.0f / 360.0f;  // 182.0416717529297
constexpr float kPercentPerUnit = 100.0f / 65535.0f;     // 0.0015259022
}  // namespace

HsvColor ToHsv(const BMM_Color_64& c) {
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

uint16_t PercentToUnits(float percent) {
    const double v = double(percent) * double(kUnitsPerPercent) + 0.5;
    if (!std::isfinite(v)) return 0;
    // The low 16 bits of the integer part, taken without a float-to-integer
    // conversion so that any stored value has a defined result. fmod is exact.
    double low = std::fmod(std::trunc(v), 65536.0);
    if (low < 0.0) low += 65536.0;
    return uint16_t(low);
}

int ColorsMatch(const BMM_Color_64& reference, const BMM_Color_64& candidate, float tolerance) {
    return HsvMatch(ToHsv(reference), ToHsv(candidate), PercentToUnits(tolerance));
}

int WithinTolerance(uint16_t a, uint16_t b, float tolerance) {
    return WithinUnits(a, b, PercentToUnits(tolerance));
}

double AlphaPercent(uint16_t alpha) { return double(alpha) * double(kPercentPerUnit) + 0.5; }

double StrengthPercent(uint16_t strength) { return double(strength) * 100.0 / 65535.0 + 0.5; }
