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

/// Calls take(bits) for each word of `words` that holds bits of [from, end), in
/// order, with the bits outside that range cleared.
template <typename Take>
inline void ForEachWordIn(const uint64_t* words, size_t from, size_t end, Take&& take) {
    if (from >= end) return;
    const size_t last = (end - 1) >> 6;
    for (size_t w = from >> 6; w <= last; ++w) {
        uint64_t bits = words[w];
        if (w == from >> 6) bits &= ~uint64_t(0) << (from & 63);
        if (w == last && (end & 63) != 0) bits &= (uint64_t(1) << (end & 63)) - 1;
        take(bits);
    }
}

/// Calls visit(i) for each index i in [from, end) whose bit is set in
/// words[i / 64] & mask(i / 64), in order, a word at a time: `mask(w)` gives a
/// word's other bits (~0 for none) and is read once per word, so `visit` may
/// change only bits it has been given. `visit` returns false to end the walk.
/// False when it did.
template <typename Mask, typename Visit>
inline bool ForEachBitIn(const uint64_t* words, size_t from, size_t end, Mask&& mask,
                         Visit&& visit) {
    if (from >= end) return true;
    const size_t last = (end - 1) >> 6;
    for (size_t w = from >> 6; w <= last; ++w) {
        uint64_t bits = words[w] & mask(w);
        if (w == from >> 6) bits &= ~uint64_t(0) << (from & 63);
        if (w == last && (end & 63) != 0) bits &= (uint64_t(1) << (end & 63)) - 1;
        for (; bits != 0; bits &= bits - 1)
            if (!visit((w << 6) + size_t(__builtin_ctzll(bits)))) return false;
    }
    return true;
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
