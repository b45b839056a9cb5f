/*
 * Hashes bytes to 32 bits and fits the result to a float channel. NameIdBits runs MurmurHash3_32
 * with seed 0, then PixelIdBits; the last two functions only copy bits between integer and float.
 * No state is kept, so equal input gives equal output.
 */
#include "files/murmur_hash.h"

#include <cstring>

namespace {

// r must be 1 to 31: at 0 the right shift would be by 32, which is undefined.
uint32_t RotateLeft(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

uint32_t FinalMix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

}  // namespace

uint32_t MurmurHash3_32(const void* data, size_t length, uint32_t seed) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    constexpr uint32_t c1 = 0xCC9E2D51u;
    constexpr uint32_t c2 = 0x1B873593u;
    uint32_t h = seed;
    const size_t blocks = length / 4;
    for (size_t b = 0; b < blocks; ++b) {
        // Little-endian blocks whatever the machine, so every platform agrees.
        const unsigned char* p = bytes + b * 4;
        uint32_t k =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        k *= c1;
        k = RotateLeft(k, 15);
        k *= c2;
        h ^= k;
        h = RotateLeft(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    const unsigned char* tail = bytes + blocks * 4;
    uint32_t k = 0;
    // A length of 7 gives one block and a tail of bytes 4 to 6; a multiple of 4 leaves h untouched
    // here.
    switch (length & 3) {
        case 3:
            k ^= uint32_t(tail[2]) << 16;
            [[fallthrough]];
        case 2:
            k ^= uint32_t(tail[1]) << 8;
            [[fallthrough]];
        case 1:
            k ^= uint32_t(tail[0]);
            k *= c1;
            k = RotateLeft(k, 15);
            k *= c2;
            h ^= k;
    }
    // The length is mixed in modulo 2^32, as the algorithm defines it.
    h ^= uint32_t(length);
    return FinalMix(h);
}

uint32_t PixelIdBits(uint32_t bits) {
    const uint32_t exponent = (bits >> 23) & 0xFF;
    // Flips the lowest exponent bit, so 0 becomes 1 and 0xFF becomes 0xFE: 0x7F800000 turns into
    // 0x7F000000. A second call changes nothing.
    if (exponent == 0 || exponent == 0xFF) bits ^= 1u << 23;
    return bits;
}

uint32_t NameIdBits(const std::string& name) {
    return PixelIdBits(MurmurHash3_32(name.data(), name.size(), 0));
}

float FloatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t BitsOfFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
