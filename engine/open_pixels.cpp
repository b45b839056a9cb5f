#include "engine/open_pixels.h"

#include <new>

bool OpenPixels::Open(const BitArray* region, int width, int height) {
    const size_t pixels = size_t(width) * size_t(height);
    const size_t words = (pixels + 63) / 64;
    width_ = size_t(width);
    try {
        if (region != nullptr)
            bits_.assign(region->Words(), region->Words() + words);
        else
            bits_.assign(words, ~uint64_t(0));
        rows_.assign(size_t(height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Bits past the last pixel stay clear, so whole words can be counted.
    if (pixels % 64 != 0) bits_.back() &= (uint64_t(1) << (pixels % 64)) - 1;
    total_ = 0;
    for (int y = 0; y < height; ++y) {
        const size_t row = size_t(y) * width_;
        uint32_t n = 0;
        ForEachWordIn(bits_.data(), row, row + width_,
                      [&](uint64_t bits) { n += uint32_t(__builtin_popcountll(bits)); });
        rows_[size_t(y)] = n;
        total_ += n;
    }
    return true;
}
