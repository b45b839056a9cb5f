#pragma once
#include <cstdint>

/// The host's pixel: four unsigned 16-bit channels, r at the first byte.
struct BMM_Color_64 {
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;
    uint16_t a = 0;
};
static_assert(sizeof(BMM_Color_64) == 8, "BMM_Color_64 is four 16-bit channels");

inline bool operator==(const BMM_Color_64& x, const BMM_Color_64& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
inline bool operator!=(const BMM_Color_64& x, const BMM_Color_64& y) { return !(x == y); }
