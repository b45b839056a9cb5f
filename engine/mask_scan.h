#pragma once
/// Word-at-a-time scans over the masks' bits, for loops that would otherwise
/// test one bit per pixel: the seed scans and the squares' open pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>

/// Bit i of a mask's words.
inline bool BitOf(const uint64_t* words, size_t i) { return (words[i >> 6] >> (i & 63)) & 1; }

/// The `count` (1 ... 64) bits of `words` (`wordCount` of them) from index
/// `start`, as bits 0 ... count - 1; bits past the last word read as clear.
inline uint64_t BitsAt(const uint64_t* words, size_t wordCount, size_t start, size_t count) {
    const size_t w = start >> 6;
    const unsigned shift = unsigned(start & 63);
    uint64_t bits = w < wordCount ? words[w] >> shift : 0;
    if (shift != 0 && w + 1 < wordCount) bits |= words[w + 1] << (64 - shift);
    return count >= 64 ? bits : bits & ((uint64_t(1) << count) - 1);
}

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
