#include "engine/colour_model.h"

#include <algorithm>
#include <cmath>

namespace {
// Held as a 32-bit float on purpose: stored results depend on its exact value.
constexpr float kPercentPerUnit = 100.0f / 65535.0f;  // 0.0015259022
}  // namespace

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
