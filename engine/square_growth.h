#pragma once
/// The square of boundaryWidth around each seed, for any rule, in time close to
/// linear in the frame: the result is that of comparing every open pixel of
/// every seed's square with the seed's reference, in the squares' own order,
/// but no pixel is read from the host twice and no comparison whose answer is
/// already known is made again.
///
/// - A rule whose reference is fixed (colour: the input colour) decides each
///   pixel once; a pixel that failed can never pass, so it is closed.
/// - A rule whose reference is the seed's own (alpha, edge) keeps the pixels
///   that failed in a KeyIndex by their keys; a later seed looks up only those
///   whose key lies within the tolerance of its own.
///
/// Beyond the policy of spread.h a rule says:
///
///     static constexpr bool kFixedReference;  // every seed hands the same reference
///     static constexpr bool kReadsHost;       // candidates come from host reads
///     static constexpr int kKeys;             // channels compared, any one within suffices
///     uint16_t Key(const Candidate& c, int k);
///     uint16_t ReferenceKey(const Step& s, int k);
///     uint16_t KeyAt(size_t i, int k);        // only when !kReadsHost
///     uint16_t Units();                       // Accepts is: some key within Units()
///
/// The work polls the run's progress for a stop (StopPoll), so that even a
/// square as large as the frame stops promptly.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/key_index.h"
#include "engine/mask_scan.h"
#include "engine/open_pixels.h"
#include "engine/selection_run.h"
#include "engine/stop_poll.h"

template <typename Rule>
class SquareGrowth {
  public:
    using Step = typename Rule::Step;
    SquareGrowth(const SelectionRun& run, Rule& rule, StopPoll& poll)
        : run_(run), rule_(rule), poll_(poll) {}

    /// The memory the squares need. False when it cannot be had.
    bool Prepare() {
        radius_ = run_.settings.boundaryWidth;
        if (radius_ <= 0 || run_.width == 0 || run_.height == 0) return true;
        const BitArray* region = run_.constraint != nullptr ? &run_.source : nullptr;
        if constexpr (Rule::kFixedReference || Rule::kReadsHost)
            if (!open_.Open(region, run_.width, run_.height)) return false;
        if constexpr (!Rule::kReadsHost && !Rule::kFixedReference)
            if (radius_ <= kDirectRadius) return true;
        if constexpr (!Rule::kFixedReference)
            for (KeyIndex& index : indices_)
                if (!index.Prepare(run_.width, run_.height, radius_)) return false;
        return true;
    }

    /// Grows the seed (x, y), selected just now, whose reference is
    /// `reference`. False when the run must end: a stop was asked for, or
    /// memory ran short.
    bool Grow(int x, int y, const Step& reference) {
        if (radius_ <= 0 || run_.width == 0 || run_.height == 0) return true;
        if constexpr (Rule::kFixedReference || Rule::kReadsHost) open_.Close(run_.Index(x, y), y);
        const int x0 = int(std::max<int64_t>(0, int64_t(x) - radius_));
        const int x1 = int(std::min<int64_t>(int64_t(run_.width) - 1, int64_t(x) + radius_));
        const int y0 = int(std::max<int64_t>(0, int64_t(y) - radius_));
        const int y1 = int(std::min<int64_t>(int64_t(run_.height) - 1, int64_t(y) + radius_));
        if constexpr (!Rule::kReadsHost && !Rule::kFixedReference) {
            if (radius_ <= kDirectRadius) return CompareEach(x0, x1, y0, y1, reference);
            // Each seed takes the cheaper way to the same pixels: comparing the
            // square's open pixels, or visiting the failed pixels in its key
            // range. Failures that stay open make the first dear; failures in
            // range but outside every square the second.
            // A square with few open pixels left is compared without building
            // the index's tiles at all.
            const uint64_t open = OpenIn(x0, x1, y0, y1);
            if (open <= kFewOpenPerRow * uint64_t(y1 - y0 + 1))
                return CompareEach(x0, x1, y0, y1, reference);
            uint64_t inRange = 0;
            if (!CountInRange(x0, x1, y0, y1, reference, inRange)) return false;
            if (open <= inRange) return CompareEach(x0, x1, y0, y1, reference);
        }
        if constexpr (Rule::kFixedReference || Rule::kReadsHost)
            if (!ReadOpen(x0, x1, y0, y1, reference)) return false;
        if constexpr (!Rule::kFixedReference)
            if (!LookUpFailed(x0, x1, y0, y1, reference)) return false;
        return poll_.Go();
    }

  private:
    /// A square this small is compared pixel by pixel: a key index's tiles,
    /// far larger than the square, would pass over the same failed pixels for
    /// every seed near them.
    static constexpr int64_t kDirectRadius = 4;

    /// The failed pixels the key index holds in the square's tiles within the
    /// seed's key ranges (the selected ones it has not dropped yet included).
    bool CountInRange(int x0, int x1, int y0, int y1, const Step& reference, uint64_t& count) {
        const int units = rule_.Units();
        for (int k = 0; k < Rule::kKeys; ++k) {
            const int key = rule_.ReferenceKey(reference, k);
            const uint16_t lo = uint16_t(std::max(0, key - units));
            const uint16_t hi = uint16_t(std::min(65535, key + units));
            KeyIndex& index = indices_[k];
            // A square as large as the frame fills every tile here: a stop is
            // heard between tiles.
            auto fill = [&](int tx, int ty) { return Fill(index, k, tx, ty) && !poll_.Stopped(); };
            if (!index.CountInRange(x0, x1, y0, y1, lo, hi, poll_.Work(), fill, count))
                return poll_.Stopped() ? false : OutOfMemory();
        }
        return true;
    }

    static constexpr uint64_t kFewOpenPerRow = 8;

    /// The open pixels of the square.
    uint64_t OpenIn(int x0, int x1, int y0, int y1) {
        const uint64_t* selected = run_.selection.Words();
        const uint64_t* region = run_.constraint;
        uint64_t open = 0;
        for (int cy = y0; cy <= y1; ++cy) {
            const size_t from = run_.Index(x0, cy), last = run_.Index(x1, cy);
            for (size_t w = from >> 6; w <= last >> 6; ++w) {
                uint64_t bits = ~selected[w];
                if (region != nullptr) bits &= region[w];
                if (w == from >> 6) bits &= ~uint64_t(0) << (from & 63);
                if (w == last >> 6) bits &= ~uint64_t(0) >> (63 - (last & 63));
                open += uint64_t(__builtin_popcountll(bits));
            }
            poll_.Work() += ((last - from) >> 6) + 1;
        }
        return open;
    }

    bool CompareEach(int x0, int x1, int y0, int y1, const Step& reference) {
        BitArray& selection = run_.selection;
        const uint64_t* selected = selection.Words();
        for (int cy = y0; cy <= y1; ++cy) {
            const size_t row = run_.Index(0, cy);
            const size_t end = row + size_t(x1) + 1;
            for (size_t i = NextOpenBit(selected, run_.constraint, row + size_t(x0), end); i < end;
                 i = NextOpenBit(selected, run_.constraint, i + 1, end)) {
                typename Rule::Candidate c;
                if (rule_.Read(int(i - row), cy, i, c) && rule_.Accepts(reference, c))
                    selection.Set(i);
            }
        }
        return poll_.Go(uint64_t(y1 - y0 + 1) * uint64_t(x1 - x0 + 1));
    }

    /// The open pixels of the square, read from the host in the square's order:
    /// decided at once, and, for a seed's own reference, kept by key when they fail.
    bool ReadOpen(int x0, int x1, int y0, int y1, const Step& reference) {
        BitArray& selection = run_.selection;
        return open_.ForEachIn(x0, x1, y0, y1, poll_.Work(), [&](int cx, int cy, size_t i) {
            typename Rule::Candidate c;
            // A failed read leaves the pixel open: the next square reads it again.
            if (!rule_.Read(cx, cy, i, c)) return poll_.Go();
            open_.Close(i, cy);
            if (rule_.Accepts(reference, c)) {
                selection.Set(i);
            } else if constexpr (!Rule::kFixedReference) {
                for (int k = 0; k < Rule::kKeys; ++k)
                    if (!indices_[k].Add(cx, cy, rule_.Key(c, k))) return OutOfMemory();
            }
            return poll_.Go();
        });
    }

    /// The pixels that failed earlier squares and whose key lies within the
    /// tolerance of this seed's.
    bool LookUpFailed(int x0, int x1, int y0, int y1, const Step& reference) {
        BitArray& selection = run_.selection;
        const int units = rule_.Units();
        for (int k = 0; k < Rule::kKeys; ++k) {
            const int key = rule_.ReferenceKey(reference, k);
            const uint16_t lo = uint16_t(std::max(0, key - units));
            const uint16_t hi = uint16_t(std::min(65535, key + units));
            KeyIndex& index = indices_[k];
            auto fill = [&](int tx, int ty) { return Fill(index, k, tx, ty); };
            const bool complete = index.ForEachInRange(x0, x1, y0, y1, lo, hi, selection.Words(),
                                                       poll_.Work(), fill, [&](int, int, size_t i) {
                                                           selection.Set(i);
                                                           return poll_.Go();
                                                       });
            if (!complete) return index.Failed() ? OutOfMemory() : false;
        }
        return true;
    }

    /// A rule that reads nothing knows every key from the start: a tile is
    /// filled with its open pixels when a square first meets it.
    bool Fill(KeyIndex& index, int k, int tx, int ty) {
        if constexpr (Rule::kReadsHost) {
            return true;
        } else {
            return FillFromKeys(index, k, tx, ty);
        }
    }
    bool FillFromKeys(KeyIndex& index, int k, int tx, int ty) {
        const int side = 1 << index.TileShift();
        const int xa = tx * side, xb = std::min(run_.width, xa + side);
        const int ya = ty * side, yb = std::min(run_.height, ya + side);
        const uint64_t* selected = run_.selection.Words();
        for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
                const size_t i = run_.Index(x, y);
                if (BitOf(selected, i)) continue;
                if (run_.constraint != nullptr && !BitOf(run_.constraint, i)) continue;
                if (!index.Add(x, y, rule_.KeyAt(i, k))) return false;
            }
        poll_.Go(uint64_t(xb - xa) * uint64_t(yb - ya));
        return true;
    }

    bool OutOfMemory() {
        poll_.End();
        return false;
    }

    const SelectionRun& run_;
    Rule& rule_;
    int64_t radius_ = 0;
    OpenPixels open_;
    KeyIndex indices_[Rule::kKeys > 0 ? Rule::kKeys : 1];
    StopPoll& poll_;
};
