#pragma once
/// Pixels sorted by a 16-bit key within square tiles, for squares that look for
/// the pixels of a rectangle whose key lies in a range. Entries are added as
/// their keys become known and are looked up, not removed: an entry whose pixel
/// has been selected since is passed over, and a tile that passes over more
/// entries than it holds drops them all at once. Each tile also keeps a bit per
/// key it has held, so that a narrow range most tiles lack costs a bit test.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mask_scan.h"

class KeyIndex {
  public:
    /// Empties the index for a width x height frame whose squares have `radius`
    /// (above 0): tiles about the square's size, so that a square meets few.
    /// False when memory is short.
    bool Prepare(int width, int height, int64_t radius);

    /// Adds pixel (x, y) with `key`. False when memory is short.
    bool Add(int x, int y, uint16_t key) {
        Tile& t = tiles_[TileAt(x >> shift_, y >> shift_)];
        const uint32_t local = uint32_t(y & mask_) << shift_ | uint32_t(x & mask_);
        try {
            if (t.keys.empty()) t.keys.assign(kKeyWords, 0);
            t.pending.push_back(uint32_t(key) << 16 | local);
        } catch (...) {
            return false;
        }
        const unsigned bit = key >> kKeysPerBitShift;
        t.keys[bit >> 6] |= uint64_t(1) << (bit & 63);
        return true;
    }

    /// Calls visit(x, y, i) for each pixel of columns x0 ... x1, rows y0 ... y1
    /// whose key lies in lo ... hi and which is clear in `selected`. A tile not
    /// yet filled is first filled by fill(tx, ty) (through Add). `visit` returns
    /// false to end the walk. `work` grows by the entries looked at. False when
    /// the walk was ended or memory was short (then `failed` is set).
    template <typename Fill, typename Visit>
    bool ForEachInRange(int x0, int x1, int y0, int y1, uint16_t lo, uint16_t hi,
                        const uint64_t* selected, uint64_t& work, Fill&& fill, Visit&& visit) {
        return WalkTiles(x0, x1, y0, y1, lo, hi, work, fill, [&](Tile& t, int tx, int ty) {
            const uint32_t from = uint32_t(lo) << 16;
            auto it = std::lower_bound(t.sorted.begin(), t.sorted.end(), from);
            work += 8;
            for (; it != t.sorted.end() && (*it >> 16) <= hi; ++it) {
                ++work;
                if (!Offer(t, tx, ty, *it, x0, x1, y0, y1, selected, visit)) return false;
            }
            for (const uint32_t e : t.pending) {
                ++work;
                const uint32_t key = e >> 16;
                if (key < lo || key > hi) continue;
                if (!Offer(t, tx, ty, e, x0, x1, y0, y1, selected, visit)) return false;
            }
            if (t.passedOver > t.sorted.size() + t.pending.size()) Compact(t, tx, ty, selected);
            return true;
        });
    }

    /// The entries of the tiles meeting columns x0 ... x1, rows y0 ... y1 whose
    /// key lies in lo ... hi, added to `count`: what ForEachInRange would look
    /// at, selected pixels not yet dropped included. Tiles are filled as there.
    /// False when memory was short (then `failed` is set).
    template <typename Fill>
    bool CountInRange(int x0, int x1, int y0, int y1, uint16_t lo, uint16_t hi, uint64_t& work,
                      Fill&& fill, uint64_t& count) {
        return WalkTiles(x0, x1, y0, y1, lo, hi, work, fill, [&](Tile& t, int, int) {
            const auto first =
                std::lower_bound(t.sorted.begin(), t.sorted.end(), uint32_t(lo) << 16);
            const auto last = std::upper_bound(first, t.sorted.end(), uint32_t(hi) << 16 | 0xFFFFu);
            count += uint64_t(last - first) + t.pending.size();
            work += 16;
            return true;
        });
    }

    bool Failed() const { return failed_; }
    /// Tiles are 1 << TileShift() pixels a side.
    int TileShift() const { return shift_; }

  private:
    static constexpr size_t kMergeAt = 64;
    /// Four keys share a bit, 2 KB a tile (half a byte a pixel at the smallest
    /// tiles): the edge rule's squares then stay within the memory its spreads
    /// need, and a narrow range still passes over most tiles.
    static constexpr unsigned kKeysPerBitShift = 2;
    static constexpr size_t kKeyWords = (65536 >> kKeysPerBitShift) / 64;
    /// Entries expected in a range, keys spread evenly, above which a tile is
    /// searched without looking at its key bits.
    static constexpr uint64_t kLikelyHits = 4;

    struct Tile {
        std::vector<uint32_t> sorted;   ///< key << 16 | row in tile << shift | column in tile
        std::vector<uint32_t> pending;  ///< added since the last merge, in any order
        std::vector<uint64_t> keys;     ///< a bit per group of keys added; empty before the first
        size_t passedOver = 0;
        bool filled = false;
    };

    /// False when no key of lo ... hi was ever added to the tile. The bits are
    /// looked at only where the range is narrow for the tile's entries, so that
    /// few of them are likely to lie in it.
    static bool MayHoldKeys(const Tile& t, uint16_t lo, uint16_t hi) {
        if (t.keys.empty()) return false;
        const uint64_t entries = t.sorted.size() + t.pending.size();
        if (uint64_t(hi - lo + 1) * entries > kLikelyHits * 65536) return true;
        const unsigned low = lo >> kKeysPerBitShift, high = hi >> kKeysPerBitShift;
        const unsigned first = low >> 6, last = high >> 6;
        for (unsigned w = first; w <= last; ++w) {
            uint64_t bits = t.keys[w];
            if (w == first) bits &= ~uint64_t(0) << (low & 63);
            if (w == last) bits &= ~uint64_t(0) >> (63 - (high & 63));
            if (bits != 0) return true;
        }
        return false;
    }

    size_t TileAt(int tx, int ty) const { return size_t(ty) * tilesAcross_ + size_t(tx); }

    /// The walk both look-ups share: each tile meeting columns x0 ... x1, rows
    /// y0 ... y1, filled first, that may hold a key of lo ... hi, merged when
    /// its pending entries are many, goes to inTile(tile, tx, ty), which returns
    /// false to end the walk. False when it was ended or memory was short.
    template <typename Fill, typename InTile>
    bool WalkTiles(int x0, int x1, int y0, int y1, uint16_t lo, uint16_t hi, uint64_t& work,
                   Fill& fill, InTile&& inTile) {
        for (int ty = y0 >> shift_; ty <= (y1 >> shift_); ++ty)
            for (int tx = x0 >> shift_; tx <= (x1 >> shift_); ++tx) {
                Tile& t = tiles_[TileAt(tx, ty)];
                if (!t.filled) {
                    t.filled = true;
                    if (!fill(tx, ty)) return Fail();
                }
                ++work;
                if (!MayHoldKeys(t, lo, hi)) continue;
                if (t.pending.size() >= kMergeAt && !Merge(t)) return Fail();
                if (!inTile(t, tx, ty)) return false;
            }
        return true;
    }

    template <typename Visit>
    bool Offer(Tile& t, int tx, int ty, uint32_t e, int x0, int x1, int y0, int y1,
               const uint64_t* selected, Visit& visit) {
        const int x = (tx << shift_) | int(e & mask_);
        const int y = (ty << shift_) | int((e & 0xFFFFu) >> shift_);
        if (x < x0 || x > x1 || y < y0 || y > y1) return true;
        const size_t i = size_t(y) * width_ + size_t(x);
        if (BitOf(selected, i)) {
            ++t.passedOver;
            return true;
        }
        return visit(x, y, i);
    }

    bool Merge(Tile& t);
    void Compact(Tile& t, int tx, int ty, const uint64_t* selected);
    bool Fail() {
        failed_ = true;
        return false;
    }

    std::vector<Tile> tiles_;
    size_t tilesAcross_ = 0;
    size_t width_ = 0;
    int shift_ = 6;
    uint32_t mask_ = 63;
    bool failed_ = false;
};
