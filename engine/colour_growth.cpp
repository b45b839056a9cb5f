// The colour and alpha rules: seeds tested against the settings, grown by
// spreads or squares whose candidates are read from the frame.

#include <algorithm>

#include "engine/mask_scan.h"
#include "engine/selection_stages.h"
#include "engine/spread.h"

namespace {
/// The HSV of the last colour converted, kept: neighbouring pixels often share
/// a colour, and the conversion costs more than the comparison. Alpha takes no
/// part in the key, so the result's alpha is not to be used.
class HsvOfLast {
  public:
    const HsvColor& operator()(const BMM_Color_64& c) {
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
    bool Accepts(const Step& from, const Candidate& c) {
        if (!ValueWithin(from.value, c, units_)) return false;
        const HsvColor reference{from.hue, from.saturation, from.value, 0, from.chromatic};
        return HsvMatch(reference, hsvOf_(c), units_) != 0;
    }
    void HandOn(const Candidate& c, Step& next) {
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

  private:
    BitmapStorage& storage_;
    uint16_t units_;
};

/// The seed scan: pixels of the source not selected at the moment they are
/// reached, so bits set by growth from earlier seeds are never seeds again.
/// The words are read afresh after every seed, a machine word at a time.
template <typename Seed>
bool ScanSeeds(const SelectionRun& run, Seed&& grow) {
    bool complete = true;
    const uint64_t* region = run.source.Words();
    for (int y = 0; y < run.height; ++y) {
        const size_t row = run.Index(0, y);
        const size_t end = row + size_t(run.width);
        const uint64_t* selected = run.selection.Words();
        for (size_t i = NextOpenBit(selected, region, row, end); i < end;
             i = NextOpenBit(selected, region, i + 1, end))
            if (!grow(int(i - row), y)) complete = false;
        // A spread that ran out of stack memory leaves the selection incomplete,
        // so the run fails, after the row's progress as ever.
        run.progress.RowDone(y, run.height - 1);
        if (run.progress.StopRequested() || !complete) return false;
    }
    return true;
}
}  // namespace

bool GrowByColour(const SelectionRun& run) {
    SpreadStackScope<ColourStep> scope(run);
    // A frame without pixels has rows to report only.
    if (run.storage == nullptr) return ScanSeeds(run, [](int, int) { return true; });
    ColourRule rule(*run.storage, run.boundaryUnits);
    const HsvColor target = run.target;
    // The square compares with inputColor, the same reference this rule hands
    // its spreads, not with the seed's own colour.
    const ColourStep reference = ColourRule::Reference(target);
    return ScanSeeds(run, [&](int x, int y) {
        BMM_Color_64 colour;
        if (!run.storage->ReadPixelsAlt(x, y, 1, &colour)) return true;
        if (!ValueWithin(target.value, colour, run.seedUnits) ||
            !HsvMatch(target, ToHsv(colour), run.seedUnits))
            return true;
        run.selection.Set(run.Index(x, y));
        return GrowFromSeed(run, rule, scope.stack, x, y, reference);
    });
}

bool GrowByAlpha(const SelectionRun& run) {
    SpreadStackScope<AlphaStep> scope(run);
    // A frame without pixels has rows to report only.
    if (run.storage == nullptr) return ScanSeeds(run, [](int, int) { return true; });
    AlphaRule rule(*run.storage, run.boundaryUnits);
    return ScanSeeds(run, [&](int x, int y) {
        BMM_Color_64 colour;
        if (!run.storage->ReadPixelsAlt(x, y, 1, &colour)) return true;
        // Both ends inclusive; a NaN end limits nothing, as neither comparison holds.
        if (!InPercentRange(AlphaPercent(colour.a), run.settings.alphaMin, run.settings.alphaMax))
            return true;
        run.selection.Set(run.Index(x, y));
        return GrowFromSeed(run, rule, scope.stack, x, y, AlphaRule::Reference(colour.a));
    });
}

bool ScanWithoutRule(const SelectionRun& run) {
    SpreadStackScope<AlphaStep> scope(run);  // records that nothing spread
    for (int y = 0; y < run.height; ++y) {
        run.progress.RowDone(y, run.height - 1);
        if (run.progress.StopRequested()) return false;
    }
    return true;
}
