#pragma once
/// Conversions between the values image files store and the host's 16-bit
/// channels and integer IDs. Every conversion is exact where the file's values
/// allow: 16-bit values are taken as they are, 8-bit ones as c x 257, and real
/// values are clamped to 0 … 1 and rounded to the nearest of 0 … 65535.

#include <cmath>
#include <cstdint>

/// An 8-bit channel value as 16 bits: 0 stays 0, 255 becomes 65535.
inline uint16_t Widen8(uint8_t v) { return uint16_t(v * 257u); }

/// A real channel value as 16 bits: clamped to 0 … 1, then rounded to nearest
/// (halves away from zero). NaN counts as 0.
inline uint16_t RealTo16(double v) {
    if (!(v > 0.0)) return 0;  // also NaN
    if (v >= 1.0) return 65535;
    return uint16_t(std::floor(v * 65535.0 + 0.5));
}

/// A 16-bit value as the real that reads back as the same value.
inline float Real16(uint16_t v) { return float(v) / 65535.0f; }

/// True when a real holds a whole number from 0 to `maximum`.
inline bool IsWholeId(double v, double maximum) {
    return std::isfinite(v) && v >= 0.0 && v <= maximum && v == std::floor(v);
}
