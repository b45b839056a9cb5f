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
}  // namespace

TEST(SquareScale, AStopIsHeardInsideASquareAsLargeAsTheFrame) {
    // A stored width of INT_MAX: the first seed's square is the whole frame,
    // and every candidate fails. The stop must not wait for the row to end.
    struct Case {
        const char* rule;
        FilterSettings settings;
    };
    FilterSettings colour = RuleSettings(InputColor);
    colour.inputColor = {30001, 30001, 30001, 65535};
    colour.colorTolerance = 0;
    FilterSettings alpha = RuleSettings(InputAlpha);
    alpha.alphaMin = 0;
    alpha.alphaMax = 0.7f;  // only the first pixel
    FilterSettings edge = RuleSettings(InputEdge);
    edge.outlineOnly = 1;
    edge.edgeMin = 31;  // the corners
    edge.edgeMax = 32;
    for (Case c : {Case{"colour", colour}, Case{"alpha", alpha}, Case{"edge", edge}}) {
        c.settings.selfPropagating = 0;
        c.settings.boundaryWidth = INT32_MAX;
        c.settings.boundaryTolerance = 0;
        SelectionEngine engine;
        engine.Settings() = c.settings;
        engine.BindSource(LargeFrame().get());
        ASSERT_EQ(engine.BuildSourceMask(), 1);
        StopAtOnce progress;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(engine.BuildSelection(progress), 0) << c.rule;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#if !defined(SELVANE_UNTIMED)
        EXPECT_LT(seconds, 1.0) << c.rule;
#endif
        EXPECT_EQ(progress.queries, 1) << c.rule;
        // Where the frame holds several polls' worth of work, the stop comes
        // before the first row is reported.
        if (kPixels >= 2 * StopPoll::kWorkPerQuery) {
            EXPECT_EQ(progress.rows, 0) << c.rule;
        }
        std::printf("[          ] %s: stopped after %.3f s, %d rows reported\n", c.rule, seconds,
                    progress.rows);
    }
    Faults(*LargeFrame()).ClearFaults();
}
