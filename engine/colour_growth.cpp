// The colour and alpha rules: seeds tested against the settings, grown by
// spreads or squares whose candidates are read from the frame.

#include <algorithm>

#include "engine/mask_scan.h"
#include "engine/seed_growth.h"
#include "engine/selection_stages.h"
#include "engine/stop_poll.h"

namespace {
/// The HSV of the last colour converted, kept: neighbouring pixels often share
/// a colour, and the conversion costs more than the comparison. Alpha takes no
/// part in the key, so the result's alpha is not to be used.
class HsvOfLast {
  public:
    SELVANE_ALWAYS_INLINE const HsvColor& operator()(const BMM_Color_64& c) {
        const uint64_t key = uint64_t(c.r) | uint64_t(c.g) << 16 | uint64_t(c.b) << 32;
        if (key != key_) {
            key_ = key;
            hsv_ = ToHsv(c);
        }
        return hsv_;
    }

  private:
    uint64_t key_ = ~uint64_t(0);  // no colour has this key
    HsvColor hsv_{};
};

/// The value of a colour, as ToHsv gives it. A candidate whose value is too far
/// from the reference's fails the colour test whatever its hue and saturation,
/// so it is turned away before the conversion.
inline uint16_t ValueOf(const BMM_Color_64& c) { return std::max({c.r, c.g, c.b}); }

inline bool ValueWithin(uint16_t reference, const BMM_Color_64& c, uint16_t units) {
    return WithinUnits(reference, ValueOf(c), units) != 0;
}

class ColourRule {
  public:
    using Step = ColourStep;
    using Candidate = BMM_Color_64;
    // Every seed hands on the input colour.
    static constexpr bool kFixedReference = true;
    static constexpr bool kReadsHost = true;
    static constexpr int kKeys = 0;

    ColourRule(BitmapStorage& storage, uint16_t units) : storage_(storage), units_(units) {}

    static Step Reference(const HsvColor& h) {
        Step s{};
        s.hue = h.hue;
        s.saturation = h.saturation;
        s.value = h.value;
        s.chromatic = uint8_t(h.chromatic != 0);
        return s;
    }

    bool Read(int x, int y, size_t, Candidate& c) {
        return storage_.ReadPixelsAlt(x, y, 1, &c) != 0;
    }
    SELVANE_ALWAYS_INLINE bool Accepts(const Step& from, const Candidate& c) {
        if (!ValueWithin(from.value, c, units_)) return false;
        const HsvColor reference{from.hue, from.saturation, from.value, 0, from.chromatic};
        return HsvMatch(reference, hsvOf_(c), units_) != 0;
    }
    SELVANE_ALWAYS_INLINE void HandOn(const Candidate& c, Step& next) {
        const Step s = Reference(hsvOf_(c));
        next.hue = s.hue;
        next.saturation = s.saturation;
        next.value = s.value;
        next.chromatic = s.chromatic;
    }

  private:
    BitmapStorage& storage_;
    uint16_t units_;
    HsvOfLast hsvOf_;
};

class AlphaRule {
  public:
    using Step = AlphaStep;
    using Candidate = uint16_t;
    static constexpr bool kFixedReference = false;
    static constexpr bool kReadsHost = true;
    static constexpr int kKeys = 1;

    AlphaRule(BitmapStorage& storage, uint16_t units) : storage_(storage), units_(units) {}

    static Step Reference(uint16_t alpha) {
        Step s{};
        s.alpha = alpha;
        return s;
    }

    bool Read(int x, int y, size_t, Candidate& alpha) {
        BMM_Color_64 c;
        if (!storage_.ReadPixelsAlt(x, y, 1, &c)) return false;
        alpha = c.a;
        return true;
    }
    bool Accepts(const Step& from, Candidate alpha) const {
        return WithinUnits(from.alpha, alpha, units_) != 0;
    }
    void HandOn(Candidate alpha, Step& next) const { next.alpha = alpha; }
    uint16_t Key(Candidate alpha, int) const { return alpha; }
    uint16_t ReferenceKey(const Step& s, int) const { return s.alpha; }
    uint16_t Units() const { return units_; }

  private:
    BitmapStorage& storage_;
    uint16_t units_;
};

/// The seed scan: pixels of the source not selected at the moment they are
/// reached, so bits set by growth from earlier seeds are never seeds again.
/// The scan goes a machine word at a time, its word read afresh after every seed.
/// grow(x, y) is false when the selection is incomplete; ended() then says
/// whether the run ends at once rather than after the row.
template <typename Grow, typename Ended>
bool ScanSeeds(const SelectionRun& run, Grow&& grow, Ended&& ended) {
    bool complete = true;
    const uint64_t* region = run.source.Words();
    for (int y = 0; y < run.height; ++y) {
        const size_t row = run.Index(0, y);
        const size_t end = row + size_t(run.width);
        const uint64_t* selected = run.selection.Words();
        const size_t last = end > row ? (end - 1) >> 6 : 0;
        for (size_t w = row >> 6; end > row && w <= last; ++w) {
            uint64_t open = ~selected[w] & region[w];
            if (w == row >> 6) open &= ~uint64_t(0) << (row & 63);
            if (w == last && (end & 63) != 0) open &= (uint64_t(1) << (end & 63)) - 1;
            while (open != 0) {
                const size_t i = (w << 6) + size_t(__builtin_ctzll(open));
                open &= open - 1;
                if (!grow(int(i - row), y)) {
                    complete = false;
                    if (ended()) return false;
                }
                // A seed's growth may have selected pixels further on in the word.
                open &= ~selected[w];
            }
        }
        // A spread that ran out of stack memory leaves the selection incomplete,
        // so the run fails, after the row's progress as ever.
        run.progress.RowDone(y, run.height - 1);
        if (run.progress.StopRequested() || !complete) return false;
    }
    return true;
}

/// Rows reported, nothing selected: a frame without pixels, or no rule.
bool ScanRowsOnly(const SelectionRun& run) {
    for (int y = 0; y < run.height; ++y) {
        run.progress.RowDone(y, run.height - 1);
        if (run.progress.StopRequested()) return false;
    }
    return true;
}
}  // namespace

bool GrowByColour(const SelectionRun& run) {
    if (run.storage == nullptr) {
        SpreadStackScope<ColourStep> nothing(run);  // records that nothing spread
        return ScanRowsOnly(run);
    }
    ColourRule rule(*run.storage, run.boundaryUnits);
    StopPoll poll(run.progress);
    SeedGrowth<ColourRule> growth(run, rule, poll);
    if (!growth.Prepare()) return false;
    const HsvColor target = run.target;
    // The square compares with inputColor, the same reference this rule hands
    // its spreads, not with the seed's own colour.
    const ColourStep reference = ColourRule::Reference(target);
    auto grow = [&](int x, int y) {
        BMM_Color_64 colour;
        if (!run.storage->ReadPixelsAlt(x, y, 1, &colour)) return true;
        if (!ValueWithin(target.value, colour, run.seedUnits) ||
            !HsvMatch(target, ToHsv(colour), run.seedUnits))
            return true;
        run.selection.Set(run.Index(x, y));
        return growth.Grow(x, y, reference);
    };
    return ScanSeeds(run, grow, [&] { return growth.Ended(); });
}

bool GrowByAlpha(const SelectionRun& run) {
    if (run.storage == nullptr) {
        SpreadStackScope<AlphaStep> nothing(run);
        return ScanRowsOnly(run);
    }
    AlphaRule rule(*run.storage, run.boundaryUnits);
    StopPoll poll(run.progress);
    SeedGrowth<AlphaRule> growth(run, rule, poll);
    if (!growth.Prepare()) return false;
    auto grow = [&](int x, int y) {
        BMM_Color_64 colour;
        if (!run.storage->ReadPixelsAlt(x, y, 1, &colour)) return true;
        // Both ends inclusive; a NaN end limits nothing, as neither comparison holds.
        if (!InPercentRange(AlphaPercent(colour.a), run.settings.alphaMin, run.settings.alphaMax))
            return true;
        run.selection.Set(run.Index(x, y));
        return growth.Grow(x, y, AlphaRule::Reference(colour.a));
    };
    return ScanSeeds(run, grow, [&] { return growth.Ended(); });
}

bool ScanWithoutRule(const SelectionRun& run) {
    SpreadStackScope<AlphaStep> nothing(run);
    return ScanRowsOnly(run);
}
