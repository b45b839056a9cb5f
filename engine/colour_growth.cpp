#include <algorithm>
#include <cstring>

#include "engine/mask_scan.h"
#include "engine/selection_engine.h"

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

HsvColor ReferenceOf(const ColourStep& s) {
    return HsvColor{s.hue, s.saturation, s.value, 0, s.chromatic};
}

void StoreReference(ColourStep& s, const HsvColor& h) {
    s.hue = h.hue;
    s.saturation = h.saturation;
    s.value = h.value;
    s.chromatic = uint8_t(h.chromatic != 0);
}
}  // namespace

bool SelectionEngine::MasksCover(int x, int y) const {
    return source != nullptr && source->Storage() != nullptr && sourceMask != nullptr &&
           selectionMask != nullptr && x >= 0 && y >= 0 && x < Width() && y < Height() &&
           sourceMask->GetSize() == PixelCount() && selectionMask->GetSize() == PixelCount();
}

const SelectionEngine::GrowthConstants& SelectionEngine::Growth() {
    uint32_t colorTolerance, boundaryTolerance;
    std::memcpy(&colorTolerance, &settings.colorTolerance, sizeof colorTolerance);
    std::memcpy(&boundaryTolerance, &settings.boundaryTolerance, sizeof boundaryTolerance);
    if (!growth.valid || growth.inputColor != settings.inputColor ||
        growth.colorTolerance != colorTolerance || growth.boundaryTolerance != boundaryTolerance) {
        growth.inputColor = settings.inputColor;
        growth.colorTolerance = colorTolerance;
        growth.boundaryTolerance = boundaryTolerance;
        growth.target = ToHsv(settings.inputColor);
        growth.seedUnits = PercentToUnits(settings.colorTolerance);
        growth.boundaryUnits = PercentToUnits(settings.boundaryTolerance);
        growth.valid = true;
    }
    return growth;
}

bool SelectionEngine::EndSpreads() {
    spreadPeak = std::max({colourSteps.Peak(), alphaSteps.Peak(), edgeSteps.Peak()});
    spreadPeakBytes = std::max(
        {colourSteps.ReservedBytes(), alphaSteps.ReservedBytes(), edgeSteps.ReservedBytes()});
    colourSteps.Release();
    alphaSteps.Release();
    edgeSteps.Release();
    const bool complete = !spreadFailed;
    spreadFailed = false;
    return complete;
}

// ---- colour -----------------------------------------------------------------

void SelectionEngine::GrowByColor(int x, int y) {
    if (!MasksCover(x, y)) return;
    BMM_Color_64 colour;
    if (!source->Storage()->ReadPixelsAlt(x, y, 1, &colour)) return;
    const GrowthConstants& constants = Growth();
    const HsvColor target = constants.target;
    if (!ValueWithin(target.value, colour, constants.seedUnits) ||
        !HsvMatch(target, ToHsv(colour), constants.seedUnits))
        return;
    selectionMask->Set(Index(x, y));

    boundaryUnits = constants.boundaryUnits;
    if (settings.selfPropagating != 0) {
        ForEachSpreadStart(x, y, [&](int nx, int ny) { SpreadByColor(nx, ny, target); });
    } else {
        // The square compares with inputColor, the same reference this rule hands
        // its spreads, not with the seed's own colour.
        SquareByColor(x, y, target);
    }
}

void SelectionEngine::SpreadByColor(int x, int y, const HsvColor& reference) {
    BitmapStorage& storage = *source->Storage();
    BitArray& selected = *selectionMask;
    const uint64_t* selectedWords = selected.Words();
    const uint64_t* regionWords = settings.constrainToSource != 0 ? sourceMask->Words() : nullptr;
    const uint16_t units = boundaryUnits;
    HsvOfLast hsvOf;

    auto examine = [&](int nx, int ny, size_t i, const ColourStep& from, ColourStep& step) {
        BMM_Color_64 colour;
        // Read first, then the constraint and selection tests: the host sees the
        // reads in the rule's own sequence.
        if (!storage.ReadPixelsAlt(nx, ny, 1, &colour)) return false;
        if (regionWords != nullptr && !BitOf(regionWords, i)) return false;
        if (BitOf(selectedWords, i)) return false;
        if (!ValueWithin(from.value, colour, units)) return false;
        const HsvColor& hsv = hsvOf(colour);
        if (!HsvMatch(ReferenceOf(from), hsv, units)) return false;
        selected.Set(i);
        StoreReference(step, hsv);
        return true;
    };
    ColourStep first{};
    first.x = uint16_t(x);
    first.y = uint16_t(y);
    StoreReference(first, reference);
    if (!RunSpread(colourSteps, first, Width(), Height(), examine)) spreadFailed = true;
}

void SelectionEngine::SquareByColor(int x, int y, const HsvColor& reference) {
    BitmapStorage& storage = *source->Storage();
    BitArray& selected = *selectionMask;
    const uint16_t units = boundaryUnits;
    HsvOfLast hsvOf;
    // The constraint and selection tests come before the read here.
    ForEachOpenInSquare(x, y, settings.boundaryWidth, Width(), Height(), selected.Words(),
                        settings.constrainToSource != 0 ? sourceMask->Words() : nullptr,
                        [&](int cx, int cy, size_t i) {
                            BMM_Color_64 colour;
                            if (!storage.ReadPixelsAlt(cx, cy, 1, &colour)) return;
                            if (ValueWithin(reference.value, colour, units) &&
                                HsvMatch(reference, hsvOf(colour), units))
                                selected.Set(i);
                        });
}

// ---- alpha ------------------------------------------------------------------

void SelectionEngine::GrowByAlpha(int x, int y) {
    if (!MasksCover(x, y)) return;
    BMM_Color_64 colour;
    if (!source->Storage()->ReadPixelsAlt(x, y, 1, &colour)) return;
    // Both ends inclusive; a NaN end limits nothing, as neither comparison holds.
    if (!InPercentRange(AlphaPercent(colour.a), settings.alphaMin, settings.alphaMax)) return;
    selectionMask->Set(Index(x, y));

    const uint16_t reference = colour.a;
    boundaryUnits = Growth().boundaryUnits;
    if (settings.selfPropagating != 0) {
        ForEachSpreadStart(x, y, [&](int nx, int ny) { SpreadByAlpha(nx, ny, reference); });
    } else {
        SquareByAlpha(x, y, reference);
    }
}

void SelectionEngine::SpreadByAlpha(int x, int y, uint16_t reference) {
    BitmapStorage& storage = *source->Storage();
    BitArray& selected = *selectionMask;
    const uint64_t* selectedWords = selected.Words();
    const uint64_t* regionWords = settings.constrainToSource != 0 ? sourceMask->Words() : nullptr;
    const uint16_t units = boundaryUnits;

    auto examine = [&](int nx, int ny, size_t i, const AlphaStep& from, AlphaStep& step) {
        BMM_Color_64 colour;
        if (!storage.ReadPixelsAlt(nx, ny, 1, &colour)) return false;
        if (regionWords != nullptr && !BitOf(regionWords, i)) return false;
        if (BitOf(selectedWords, i)) return false;
        if (!WithinUnits(from.alpha, colour.a, units)) return false;
        selected.Set(i);
        step.alpha = colour.a;
        return true;
    };
    AlphaStep first{};
    first.x = uint16_t(x);
    first.y = uint16_t(y);
    first.alpha = reference;
    if (!RunSpread(alphaSteps, first, Width(), Height(), examine)) spreadFailed = true;
}

void SelectionEngine::SquareByAlpha(int x, int y, uint16_t reference) {
    BitmapStorage& storage = *source->Storage();
    BitArray& selected = *selectionMask;
    const uint16_t units = boundaryUnits;
    ForEachOpenInSquare(x, y, settings.boundaryWidth, Width(), Height(), selected.Words(),
                        settings.constrainToSource != 0 ? sourceMask->Words() : nullptr,
                        [&](int cx, int cy, size_t i) {
                            BMM_Color_64 colour;
                            if (!storage.ReadPixelsAlt(cx, cy, 1, &colour)) return;
                            if (WithinUnits(reference, colour.a, units)) selected.Set(i);
                        });
}
