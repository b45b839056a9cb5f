#include <algorithm>

#include "engine/selection_stages.h"

// Both passes read neighbour bits from a working copy, so clearing bits of the
// selection never changes what a later pixel of the same pass sees. They work
// on 64 pixels of a row at a time: the neighbours of those pixels at one offset
// are 64 consecutive bits of the copy.

namespace {
/// 64 bits of `mask` from bit `start` on; bit j of the result is bit start + j.
/// Bits before 0 (start may be -1) and past the end read as clear.
uint64_t BitsFrom(const BitArray& mask, int64_t start) {
    if (start < 0) return BitsFrom(mask, 0) << 1;
    const uint64_t* words = mask.Words();
    const size_t count = mask.WordCount();
    const size_t w = size_t(start) >> 6;
    const unsigned shift = unsigned(start & 63);
    const uint64_t low = w < count ? words[w] : 0;
    if (shift == 0) return low;
    const uint64_t high = w + 1 < count ? words[w + 1] : 0;
    return (low >> shift) | (high << (64 - shift));
}

uint64_t Lanes(size_t count) { return count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1; }

void ClearBits(BitArray& mask, size_t first, uint64_t bits) {
    while (bits != 0) {
        mask.Clear(first + size_t(__builtin_ctzll(bits)));
        bits &= bits - 1;
    }
}
}  // namespace

void HollowSelection(BitArray& selection, int width, int height) {
    if (width < 3 || height < 3) return;  // no pixel has all eight neighbours
    const BitArray copy(selection);
    // A copy that cannot be made leaves the selection as it is.
    if (copy.GetSize() != selection.GetSize()) return;

    const int64_t w = width;
    for (int y = 1; y + 1 < height; ++y) {
        const int64_t row = int64_t(y) * w;
        // Columns 1 ... width - 2: the outermost rows and columns are never cleared.
        for (int64_t x = 1; x + 1 < w; x += 64) {
            const uint64_t lanes = Lanes(size_t(w - 1 - x));
            uint64_t interior = BitsFrom(copy, row + x) & lanes;
            for (int dy = -1; dy <= 1 && interior != 0; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dy != 0 || dx != 0) interior &= BitsFrom(copy, row + dy * w + x + dx);
            ClearBits(selection, size_t(row + x), interior);
        }
    }
}

void DropIsolatedPixels(BitArray& selection, int width, int height) {
    if (width == 0 || height == 0) return;
    const BitArray copy(selection);
    if (copy.GetSize() != selection.GetSize()) return;

    const int64_t w = width;
    for (int y = 0; y < height; ++y) {
        const int64_t row = int64_t(y) * w;
        for (int64_t x = 0; x < w; x += 64) {
            const size_t count = size_t(std::min<int64_t>(64, w - x));
            const uint64_t lanes = Lanes(count);
            const uint64_t selected = BitsFrom(copy, row + x) & lanes;
            if (selected == 0) continue;
            uint64_t neighbours = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                if (y + dy < 0 || y + dy >= height) continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dy == 0 && dx == 0) continue;
                    uint64_t bits = BitsFrom(copy, row + dy * w + x + dx);
                    // Column -1 and column width are outside the image, not the
                    // ends of the rows beside.
                    if (dx < 0 && x == 0) bits &= ~uint64_t(1);
                    if (dx > 0 && x + int64_t(count) == w) bits &= ~(uint64_t(1) << (count - 1));
                    neighbours |= bits;
                }
            }
            ClearBits(selection, size_t(row + x), selected & ~neighbours);
        }
    }
}
