#pragma once
/// The pixels a square may still have to read: a bit per pixel with counts per
/// row and in all, so that squares pass closed rows, and a frame with nothing
/// open, without looking at their bits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mask_scan.h"
#include "host/bit_array.h"

class OpenPixels {
  public:
    /// Opens every pixel of `region` (every pixel when null). False when memory
    /// is short.
    bool Open(const BitArray* region, int width, int height);

    bool IsOpen(size_t i) const { return BitOf(bits_.data(), i); }
    size_t Count() const { return total_; }

    /// Closes pixel i of row y; nothing when it is closed already.
    void Close(size_t i, int y) {
        uint64_t& word = bits_[i >> 6];
        const uint64_t bit = uint64_t(1) << (i & 63);
        if (!(word & bit)) return;
        word &= ~bit;
        --rows_[size_t(y)];
        --total_;
    }

    /// Calls visit(x, y, i) for the open pixels of rows y0 ... y1, columns
    /// x0 ... x1, row by row, left to right. `visit` may close only its own
    /// pixel; it returns false to end the walk. `work` grows by the rows and
    /// words looked at. False when `visit` ended the walk.
    template <typename Visit>
    bool ForEachIn(int x0, int x1, int y0, int y1, uint64_t& work, Visit&& visit) const {
        if (total_ == 0) return true;
        const uint64_t* words = bits_.data();
        for (int y = y0; y <= y1; ++y) {
            ++work;
            if (rows_[size_t(y)] == 0) continue;
            const size_t row = size_t(y) * width_;
            const size_t end = row + size_t(x1) + 1;
            work += (size_t(x1 - x0) >> 6) + 1;
            auto all = [](size_t) { return ~uint64_t(0); };
            if (!ForEachBitIn(words, row + size_t(x0), end, all,
                              [&](size_t i) { return visit(int(i - row), y, i); }))
                return false;
        }
        return true;
    }

  private:
    // Not a host BitArray: this is the engine's own working memory.
    std::vector<uint64_t> bits_;
    std::vector<uint32_t> rows_;
    size_t total_ = 0;
    size_t width_ = 0;
};
