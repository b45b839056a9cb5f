#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "engine/stop_poll.h"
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
        Faults(*f).ClearFaults();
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

namespace {
/// Answers stop to every query, counting the rows reported first.
class StopAtOnce : public RunProgress {
  public:
    void RowDone(int, int) override { ++rows; }
    bool StopRequested() override {
        ++queries;
        return true;
    }
    int rows = 0;
    int queries = 0;
};

/// Runs `s` on the large frame with a host that asks to stop at once. The
/// first row's growth covers the whole frame; where that is several polls'
/// worth of work (`polledInRow`), the stop comes before the row ends.
void ExpectStopInsideTheFirstRow(const char* rule, const FilterSettings& s, bool polledInRow) {
    SelectionEngine engine;
    engine.Settings() = s;
    engine.BindSource(LargeFrame().get());
    ASSERT_EQ(engine.BuildSourceMask(), 1);
    StopAtOnce progress;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine.BuildSelection(progress), 0) << rule;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#if !defined(SELVANE_UNTIMED)
    // The query and row counts below show where the stop was heard; the time is
    // only a loose guard, with room for a machine loaded by other work.
    EXPECT_LT(seconds, 10.0) << rule;
#endif
    EXPECT_EQ(progress.queries, 1) << rule;
    if (polledInRow) {
        EXPECT_EQ(progress.rows, 0) << rule;
    }
    std::printf("[          ] %s: stopped after %.3f s\n", rule, seconds);
    Faults(*LargeFrame()).ClearFaults();
}

FilterSettings OnlyFirstPixelSeeds(int32_t mode) {
    FilterSettings s = RuleSettings(mode);
    s.inputColor = {30001, 30001, 30001, 65535};
    s.colorTolerance = 0;
    s.alphaMin = 0;
    s.alphaMax = 0.7f;  // alpha 100 only
    s.outlineOnly = 1;
    s.edgeMin = 31;  // the outline's corners
    s.edgeMax = 32;
    return s;
}
}  // namespace

TEST(SquareScale, AStopIsHeardInsideASquareAsLargeAsTheFrame) {
    // A stored width of INT_MAX: the first seed's square is the whole frame,
    // and every candidate fails.
    for (int32_t mode : {InputColor, InputAlpha, InputEdge}) {
        FilterSettings s = OnlyFirstPixelSeeds(mode);
        s.selfPropagating = 0;
        s.boundaryWidth = INT32_MAX;
        s.boundaryTolerance = 0;
        ExpectStopInsideTheFirstRow(mode == InputColor   ? "colour square"
                                    : mode == InputAlpha ? "alpha square"
                                                         : "edge square",
                                    s, kPixels >= 2 * StopPoll::kWorkPerQuery);
    }
}

TEST(SpreadScale, AStopIsHeardInsideASpreadThroughTheWholeFrame) {
    for (int32_t mode : {InputColor, InputAlpha, InputEdge}) {
        FilterSettings s = OnlyFirstPixelSeeds(mode);
        s.selfPropagating = 1;
        s.boundaryTolerance = 20;
        ExpectStopInsideTheFirstRow(mode == InputColor   ? "colour spread"
                                    : mode == InputAlpha ? "alpha spread"
                                                         : "edge spread",
                                    s, 8 * kPixels >= 2 * StopPoll::kWorkPerQuery);
    }
}
