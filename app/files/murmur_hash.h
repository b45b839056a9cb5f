#pragma once
/// The 32-bit x86 variant of the public-domain MurmurHash3, and the form in which
/// ID mattes store a name's hash in a float channel.

#include <cstddef>
#include <cstdint>
#include <string>

/// MurmurHash3_x86_32 of `length` bytes at `data` with `seed`.
uint32_t MurmurHash3_32(const void* data, size_t length, uint32_t seed = 0);

/// The hash of a name as ID mattes store it: MurmurHash3_32 with seed 0, with bit
/// 23 flipped when the exponent bits are all 0 or all 1, so the float the bits
/// make is neither denormal, infinite nor NaN.
uint32_t NameIdBits(const std::string& name);

/// The ID pixels hold for an ID as a manifest may write it: manifests write some
/// names' plain hash, whose exponent bits are all 0 or all 1, and pixels never
/// hold such bits (the same flip of bit 23 as NameIdBits). Other IDs are as given.
uint32_t PixelIdBits(uint32_t id);

/// The float whose bits are `bits`, and the bits of a float, without aliasing.
float FloatFromBits(uint32_t bits);
uint32_t BitsOfFloat(float value);
