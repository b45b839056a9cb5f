#pragma once
/// Word-at-a-time scans over the masks' bits, for loops that would otherwise
/// test one bit per pixel: the square of a growth and the edge rule's seed scan.

#include <algorithm>
#include <cstddef>
#include <cstdint>

/// Bit i of a mask's words.
inline bool BitOf(const uint64_t* words, size_t i) { return (words[i >> 6] >> (i & 63)) & 1; }

/// The first index in [from, end) whose bit is set in `words`, or `end`.
inline size_t NextSetBit(const uint64_t* words, size_t from, size_t end) {
    while (from < end) {
        const size_t w = from >> 6;
        const uint64_t bits = words[w] & (~uint64_t(0) << (from & 63));
        if (bits != 0) return std::min(end, (w << 6) + size_t(__builtin_ctzll(bits)));
        from = (w + 1) << 6;
    }
    return end;
}

/// The first index in [from, end) that is clear in `selected` and, when
/// `region` is not null, set in `region`; or `end`.
inline size_t NextOpenBit(const uint64_t* selected, const uint64_t* region, size_t from,
                          size_t end) {
    while (from < end) {
        const size_t w = from >> 6;
        uint64_t open = ~selected[w] & (~uint64_t(0) << (from & 63));
        if (region != nullptr) open &= region[w];
        if (open != 0) return std::min(end, (w << 6) + size_t(__builtin_ctzll(open)));
        from = (w + 1) << 6;
    }
    return end;
}

/// Calls visit(x, y, index) for the pixels of the square of `radius` around the
/// seed (cx, cy), row offset outer and column offset inner, that lie inside the
/// image, are clear in `selected` and, when `region` is not null, set in
/// `region`. Offsets outside the image are never visited, so any radius costs
/// at most the image; the range is clipped in 64 bits. Passing the pixels that
/// fail these tests unvisited gives the same result as testing each, because
/// nothing is read before them. `visit` may set only the bit of its own pixel;
/// the seed itself is selected already and so is never visited.
template <typename Visit>
void ForEachOpenInSquare(int cx, int cy, int32_t radius, int width, int height,
                         const uint64_t* selected, const uint64_t* region, Visit&& visit) {
    if (radius <= 0 || width <= 0 || height <= 0) return;
    const int64_t r = radius;
    const int y0 = int(std::max<int64_t>(0, int64_t(cy) - r));
    const int y1 = int(std::min<int64_t>(int64_t(height) - 1, int64_t(cy) + r));
    const int x0 = int(std::max<int64_t>(0, int64_t(cx) - r));
    const int x1 = int(std::min<int64_t>(int64_t(width) - 1, int64_t(cx) + r));
    for (int y = y0; y <= y1; ++y) {
        const size_t row = size_t(y) * size_t(width);
        const size_t end = row + size_t(x1) + 1;
        for (size_t i = NextOpenBit(selected, region, row + size_t(x0), end); i < end;
             i = NextOpenBit(selected, region, i + 1, end))
            visit(int(i - row), y, i);
    }
}
