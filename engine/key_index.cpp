#include "engine/key_index.h"

#include <new>

bool KeyIndex::Prepare(int width, int height, int64_t radius) {
    // Tiles of 64, 128 or 256 pixels a side: a square of side 2r + 1 meets at
    // most three tiles a side once the tile is longer than r, and a tile's
    // position within it fits the 16 bits an entry keeps for it.
    shift_ = radius < 128 ? 6 : radius < 256 ? 7 : 8;
    mask_ = (uint32_t(1) << shift_) - 1;
    width_ = size_t(width);
    tilesAcross_ = (size_t(width) + mask_) >> shift_;
    const size_t tilesDown = (size_t(height) + mask_) >> shift_;
    failed_ = false;
    try {
        tiles_.clear();
        tiles_.resize(tilesAcross_ * tilesDown);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool KeyIndex::Merge(Tile& t) {
    try {
        std::sort(t.pending.begin(), t.pending.end());
        if (t.sorted.empty()) {
            // A tile filled at once: its pending entries become the tile.
            t.sorted.swap(t.pending);
        } else {
            const size_t before = t.sorted.size();
            t.sorted.insert(t.sorted.end(), t.pending.begin(), t.pending.end());
            std::inplace_merge(t.sorted.begin(), t.sorted.begin() + std::ptrdiff_t(before),
                               t.sorted.end());
        }
    } catch (...) {
        return false;
    }
    // Only a few entries wait between merges; a larger buffer is given back.
    if (t.pending.capacity() > 4 * kMergeAt)
        std::vector<uint32_t>().swap(t.pending);
    else
        t.pending.clear();
    return true;
}

void KeyIndex::Compact(Tile& t, int tx, int ty, const uint64_t* selected) {
    auto gone = [&](uint32_t e) {
        const size_t x = size_t(tx) << shift_ | size_t(e & mask_);
        const size_t y = size_t(ty) << shift_ | size_t((e & 0xFFFFu) >> shift_);
        return BitOf(selected, y * width_ + x);
    };
    t.sorted.erase(std::remove_if(t.sorted.begin(), t.sorted.end(), gone), t.sorted.end());
    t.pending.erase(std::remove_if(t.pending.begin(), t.pending.end(), gone), t.pending.end());
    t.passedOver = 0;
}
