// Square growth on frames larger than its tiles, at widths from one pixel to
// beyond the frame, against the plain rule that compares every open pixel of
// every square.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "rules_fixture.h"
#include "rules_reference.h"

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();

/// Noise in every channel, drawn from a few levels per channel so that some
/// neighbours match within small tolerances and most do not.
BitmapPtr NoisyFrame(std::mt19937& rng, int width, int height) {
    std::vector<BMM_Color_64> pixels;
    auto level = [&] { return uint16_t((rng() % 24) * 2731 + rng() % 40); };
    for (int i = 0; i < width * height; ++i) pixels.push_back({level(), level(), level(), level()});
    return FrameOf(width, pixels);
}

struct Shape {
    int width, height;
};

/// The plain rule may take the frame's size as the width: a square that wide
/// already covers every pixel, and the plain rule's loops are not written for
/// widths near INT_MAX.
FilterSettings Plain(FilterSettings s, const Bitmap& frame) {
    s.boundaryWidth = std::min<int32_t>(s.boundaryWidth, std::max(frame.Width(), frame.Height()));
    return s;
}
}  // namespace

TEST(SquareGrowth, MatchesThePlainRuleAcrossTilesAndWidths) {
    // Frames that span several 64-, 128- and 256-pixel tiles, widths around
    // the tiles' sizes, tolerances from none to all, with and without the
    // source constraint, some with a pixel that cannot be read.
    const Shape shapes[] = {{70, 30}, {140, 12}, {300, 6}};
    const int32_t widths[] = {1, 2, 7, 63, 64, 65, 127, 128, 130, 255, 256, 300, INT32_MAX};
    const float tolerances[] = {0, 0.1f, 4, 100, kNaN};
    std::mt19937 rng(1234);
    int cases = 0;
    for (const Shape& shape : shapes)
        for (int32_t width : widths)
            for (int32_t mode : {InputColor, InputAlpha, InputEdge}) {
                SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height
                                                << ", width " << width << ", mode " << mode);
                BitmapPtr frame = NoisyFrame(rng, shape.width, shape.height);
                FilterSettings s = RuleSettings(mode);
                s.selfPropagating = 0;
                s.boundaryWidth = width;
                s.boundaryTolerance = tolerances[rng() % 5];
                s.inputColor = PixelAt(*frame, int(rng() % shape.width), 0);
                s.colorTolerance = 30;
                s.alphaMin = 20;
                s.alphaMax = 70;
                s.edgeMin = float(rng() % 50);
                s.edgeMax = s.edgeMin + 30;
                s.outlineOnly = 0;
                s.constrainToSource = int32_t(rng() % 2);
                if (rng() % 2) {
                    const size_t pixels = size_t(shape.width) * size_t(shape.height);
                    DrawSource(*frame, s, RowsOf(RandomRegion(rng, pixels, 80), shape.width));
                }
                const bool faulty = rng() % 3 == 0;
                if (faulty)
                    Faults(*frame).FailReadsAt(int(rng() % shape.width), int(rng() % shape.height));

                SelectionEngine engine;
                engine.Settings() = s;
                ASSERT_EQ(Select(engine, *frame), 1);
                const long reads = Faults(*frame).ReadCount();
                const BitArray& source = *engine.SourceMask();
                const BitArray expected = mode == InputEdge
                                              ? ReferenceEdges(*frame, Plain(s, *frame), source)
                                              : ReferenceSeedScan(*frame, Plain(s, *frame), source);
                ASSERT_EQ(Picture(engine, shape.width), MaskPicture(expected, shape.width));
                if (mode != InputEdge) {
                    // The plain rule reads each pixel once as a seed and once
                    // for the squares: the same reads, as many.
                    ASSERT_EQ(Faults(*frame).ReadCount(), 2 * reads);
                    if (!faulty) {
                        ASSERT_LE(reads, 2L * shape.width * shape.height);
                    }
                }
                ++cases;
            }
    EXPECT_EQ(cases, 3 * 13 * 3);
}

TEST(SquareGrowth, ARepeatedSquareReadIsDroppedAndAFailedOneMadeAgain) {
    // Two alpha seeds whose squares both cover the middle pixel, which matches
    // neither: the first square reads it, the second knows its answer. With
    // that read failing, the second square reads it again.
    for (bool failing : {false, true}) {
        BitmapPtr frame = AlphaFrame(3, {40000, 10000, 40000});
        if (failing) Faults(*frame).FailReadsAt(1, 0);
        FilterSettings s = RuleSettings(InputAlpha);
        s.selfPropagating = 0;
        s.boundaryWidth = 1;
        s.boundaryTolerance = 0;
        s.alphaMin = 60;
        s.alphaMax = 62;
        SelectionEngine engine;
        engine.Settings() = s;
        ASSERT_EQ(Select(engine, *frame), 1);
        EXPECT_EQ(Picture(engine, 3), "#.#\n");
        // Seed reads of all three, the square reads of the middle pixel.
        EXPECT_EQ(Faults(*frame).ReadCount(), failing ? 3 + 2 : 3 + 1) << failing;
    }
}

TEST(SquareGrowth, EdgeSquaresGiveThePlainRulesPixelsWhicheverWayEachSeedTakes) {
    // A seed's square either compares its open pixels or visits the failed
    // pixels of its key range, whichever is cheaper: tolerances from none
    // (few matches, failures stay open) to all (every pixel in range), on
    // noise dense enough in seeds that both ways are taken within one frame.
    std::mt19937 rng(99);
    for (int32_t width : {5, 9, 40, 64})
        for (float tolerance : {0.0f, 0.5f, 10.0f, 100.0f})
            for (int32_t constrain : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "width " << width << ", tolerance " << tolerance
                                                << ", constrained " << constrain);
                BitmapPtr frame = NoisyFrame(rng, 150, 90);
                FilterSettings s = RuleSettings(InputEdge);
                s.selfPropagating = 0;
                s.boundaryWidth = width;
                s.boundaryTolerance = tolerance;
                s.edgeMin = 30;
                s.edgeMax = 70;
                s.outlineOnly = 0;
                s.constrainToSource = constrain;
                DrawSource(*frame, s, RowsOf(RandomRegion(rng, 150 * 90, 60), 150));
                SelectionEngine engine;
                engine.Settings() = s;
                ASSERT_EQ(Select(engine, *frame), 1);
                const BitArray expected = ReferenceEdges(*frame, s, *engine.SourceMask());
                ASSERT_EQ(Picture(engine, 150), MaskPicture(expected, 150));
            }
}
