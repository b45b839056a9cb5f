#include <gtest/gtest.h>

#include "rules_fixture.h"

// The sanitizers' build and the Windows build under Wine run this at a smaller
// side; the native build runs the full 4096 x 4096.
#ifndef SELVANE_SCALE_SIDE
#define SELVANE_SCALE_SIDE 4096
#endif

namespace {
constexpr int kSide = SELVANE_SCALE_SIDE;
constexpr size_t kPixels = size_t(kSide) * size_t(kSide);

/// Grey 30000 with alpha 200 throughout, but for the first pixel (grey 30001,
/// alpha 100): the only seed of the colour and alpha settings below.
BitmapPtr& LargeFrame() {
    static BitmapPtr frame = [] {
        BitmapPtr f = MakeFrame(kSide, kSide, {30000, 30000, 30000, 200});
        SetPixel(*f, 0, 0, {30001, 30001, 30001, 100});
        f->Storage()->ClearFaults();
        return f;
    }();
    return frame;
}

void ExpectWholeFrameFromOneChain(const FilterSettings& s) {
    SelectionEngine engine;
    engine.Settings() = s;
    RecordingProgressWindow window;
    ASSERT_EQ(Select(engine, *LargeFrame(), window), 1);
    EXPECT_EQ(engine.SelectionMask()->NumberSet(), kPixels);
    EXPECT_EQ(window.ProgressCount(), kSide);
    // One chain runs through nearly every pixel, and the stack never holds more
    // than one entry per pixel plus one.
    EXPECT_GT(engine.SpreadStackPeak(), kPixels / 2);
    EXPECT_LE(engine.SpreadStackPeak(), kPixels + 1);
    std::printf("[          ] stack peak %zu entries, %zu bytes for %zu pixels\n",
                engine.SpreadStackPeak(), engine.SpreadStackPeakBytes(), kPixels);
}
}  // namespace

TEST(SpreadScale, ColourSpreadSelectsAWholeLargeFrameFromItsOnlySeed) {
    FilterSettings s = RuleSettings(InputColor);
    s.inputColor = {30001, 30001, 30001, 65535};
    s.colorTolerance = 0;
    s.selfPropagating = 1;
    s.boundaryTolerance = 1;
    ExpectWholeFrameFromOneChain(s);
}

TEST(SpreadScale, AlphaSpreadSelectsAWholeLargeFrameFromItsOnlySeed) {
    FilterSettings s = RuleSettings(InputAlpha);
    s.alphaMin = 0;
    s.alphaMax = 0.7f;  // alpha 100 is 0.65 %, 200 is 0.81 %
    s.selfPropagating = 1;
    s.boundaryTolerance = 1;
    ExpectWholeFrameFromOneChain(s);
}

TEST(SpreadScale, EdgeSpreadSelectsAWholeLargeFrameFromItsFirstSeed) {
    // The whole image as the outline's source: the corners (20487) are the
    // seeds, the borders (12295) and the inside (7) follow within 20 %.
    FilterSettings s = RuleSettings(InputEdge);
    s.outlineOnly = 1;
    s.edgeMin = 31;
    s.edgeMax = 32;
    s.selfPropagating = 1;
    s.boundaryTolerance = 20;
    ExpectWholeFrameFromOneChain(s);
}
