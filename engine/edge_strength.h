#pragma once
/// The arithmetic of the edge measure: how an exact strength sum becomes a
/// 16-bit strength, and which strengths a percent range accepts as seeds.

#include <cstdint>

/// Each neighbour position outside the image counts this level.
constexpr int32_t kOutsideLevel = 4095;

/// A strength from its exact sum s (-65528 ... 65535): 0.5 added and truncated
/// toward zero, so a negative s moves up by one, then the low 16 bits read as
/// unsigned. -1 gives 0, -2 gives 65535.
inline uint16_t RoundStrength(int32_t s) { return uint16_t(uint32_t(s < 0 ? s + 1 : s) & 0xFFFFu); }

/// The strengths whose percent p (StrengthPercent) satisfies low <= p <= high,
/// both ends inclusive: a NaN bound admits nothing.
struct StrengthRange {
    int32_t first;  ///< the smallest admitted strength
    int32_t last;   ///< the largest; below `first` when none is admitted
    bool Contains(uint16_t s) const { return int32_t(s) >= first && int32_t(s) <= last; }
};
StrengthRange SeedStrengths(float low, float high);
