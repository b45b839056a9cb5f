#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "engine/edge_strength.h"
#include "rules_fixture.h"
#include "rules_reference.h"

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

FilterSettings EdgeSettings(bool outline) {
    FilterSettings s = RuleSettings(InputEdge);
    s.outlineOnly = outline ? 1 : 0;
    s.selfPropagating = 0;
    s.boundaryWidth = 0;
    return s;
}

/// Seeds exactly at `strength` on either channel.
FilterSettings AtStrength(FilterSettings s, uint16_t strength) {
    const double p = StrengthPercent(strength);
    s.edgeMin = float(p - 0.0005);
    s.edgeMax = float(p + 0.0005);
    return s;
}

struct EdgeRun {
    int result = 0;
    std::string picture;
    BitArray selection;
};

/// Runs the edge rule; with `beforeCleanUp` the host stops it after its last
/// row, which leaves the scan's selection as it was before the clean-up.
EdgeRun RunEdges(Bitmap& frame, const FilterSettings& s, bool beforeCleanUp = false) {
    SelectionEngine engine;
    engine.Settings() = s;
    RecordingProgressWindow window;
    if (beforeCleanUp) window.AbortAfterRow(long(frame.Height()) - 1);
    EdgeRun run;
    run.result = Select(engine, frame, window);
    run.picture = Picture(engine, frame.Width());
    if (engine.SelectionMask()) run.selection = *engine.SelectionMask();
    return run;
}

BitArray SourceOf(Bitmap& frame, const FilterSettings& s) {
    SelectionEngine engine;
    engine.Settings() = s;
    engine.BindSource(&frame);
    engine.BuildSourceMask();
    return *engine.SourceMask();
}
}  // namespace

// ---- the measure ----------------------------------------------------------------

TEST(EdgeMeasure, StrengthsRoundAndWrapToSixteenBits) {
    const std::pair<int32_t, uint16_t> cases[] = {
        {0, 0}, {7, 7}, {65535, 65535}, {-1, 0}, {-2, 65535}, {-65528, 9}, {-32761, 32776},
    };
    for (auto [sum, strength] : cases) EXPECT_EQ(RoundStrength(sum), strength) << sum;
}

TEST(EdgeMeasure, SeedRangesAdmitExactlyTheStrengthsWhosePercentLiesInside) {
    const std::pair<float, float> ranges[] = {
        {50, 100}, {0, 100}, {0.5f, 0.5f}, {100.5f, 100.5f}, {13.0f, 13.01f}, {60, 40},
        {kNaN, 100}, {0, kNaN}, {-kInf, kInf}, {-10, -1}, {101, 1e30f}, {-3e38f, 3e38f},
    };
    for (auto [low, high] : ranges) {
        const StrengthRange range = SeedStrengths(low, high);
        for (int32_t s = 0; s <= 65535; ++s) {
            const double p = StrengthPercent(uint16_t(s));
            ASSERT_EQ(range.Contains(uint16_t(s)), double(low) <= p && p <= double(high))
                << low << " ... " << high << " at " << s;
        }
    }
    const StrengthRange defaults = SeedStrengths(50, 100);
    EXPECT_EQ(defaults.first, 32440);
    EXPECT_EQ(defaults.last, 65207);
}

TEST(EdgeMeasure, OutlineStrengthCountsNeighboursOutsideTheSourceAndTheImage) {
    // 7 + 8191 k + 4096 j: k neighbours in the image but outside the source, j
    // neighbour positions outside the image.
    const std::vector<std::string> region = {
        "######...",
        "######...",
        "######.#.",
        "###.##...",
        "######...",
        ".........",
    };
    BitmapPtr frame = MakeFrame(9, 6);
    FilterSettings s = EdgeSettings(true);
    DrawSource(*frame, s, region);
    const BitArray source = SourceOf(*frame, s);
    std::map<uint16_t, BitArray> byStrength;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            if (region[size_t(y)][size_t(x)] != '#') continue;
            int k = 0, j = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= 9 || ny >= 6)
                        ++j;
                    else if (region[size_t(ny)][size_t(nx)] != '#')
                        ++k;
                }
            const uint16_t strength = uint16_t(7 + 8191 * k + 4096 * j);
            ASSERT_EQ(ReferenceStrength(*frame, s, source, x, y, 1), strength);
            auto it = byStrength.emplace(strength, BitArray(54)).first;
            it->second.Set(size_t(x) + size_t(y) * 9);
        }
    // Interior 7, next to one hole 8198, left border 12295, corner 20487, and the
    // isolated pixel 65535.
    for (uint16_t expected : {7, 8198, 12295, 20487, 65535}) ASSERT_TRUE(byStrength.count(expected));
    for (const auto& [strength, pixels] : byStrength)
        EXPECT_EQ(RunEdges(*frame, AtStrength(s, strength)).picture, MaskPicture(pixels, 9))
            << strength;
}

TEST(EdgeMeasure, OutlinePixelsAtTheDefaultRangesEnds) {
    // The three pixels of the small shape have k = 6 (75.5 %); a lone source
    // pixel (65535, 100.5 %) passes only when edgeMax reaches 100.5.
    BitmapPtr frame = MakeFrame(7, 5);
    FilterSettings s = EdgeSettings(true);
    DrawSource(*frame, s, {".......", ".#.....", ".##..#.", ".......", "......."});
    EXPECT_EQ(RunEdges(*frame, s).picture, ".......\n.#.....\n.##....\n.......\n.......\n");
    s.edgeMax = 100.5f;
    EXPECT_EQ(RunEdges(*frame, s).picture, ".......\n.#.....\n.##..#.\n.......\n.......\n");

    BitmapPtr square = MakeFrame(6, 6);
    FilterSettings t = EdgeSettings(true);
    DrawSource(*square, t, {"......", ".####.", ".####.", ".####.", ".####.", "......"});
    // Corners of the block have k = 5 (40962, 63 %), its sides k = 3 (24580,
    // 38 %), so only the corners are seeds, until edgeMin comes down to the sides.
    EXPECT_EQ(RunEdges(*square, t).picture, "......\n.#..#.\n......\n......\n.#..#.\n......\n");
    t.edgeMin = float(StrengthPercent(24580) - 0.0005);
    EXPECT_EQ(RunEdges(*square, t).picture, "......\n.####.\n.#..#.\n.#..#.\n.####.\n......\n");
}

TEST(EdgeMeasure, ColourEdgeStrengthsInsideAUniformAreaAreTheLevelModuloEight) {
    BitmapPtr frame = MakeFrame(8, 7, {30000, 21000, 9003, 777});
    FilterSettings s = EdgeSettings(false);
    const BitArray source = SourceOf(*frame, s);
    const HsvColor hsv = ToHsv({30000, 21000, 9003, 777});
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 7; ++x) {
            EXPECT_EQ(ReferenceStrength(*frame, s, source, x, y, 1), hsv.saturation % 8);
            EXPECT_EQ(ReferenceStrength(*frame, s, source, x, y, 2), hsv.value % 8);
        }
    // The default range takes only border pixels, never the inside.
    const EdgeRun run = RunEdges(*frame, s, true);
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 7; ++x) EXPECT_FALSE(run.selection[size_t(x) + size_t(y) * 8]);
    EXPECT_EQ(run.selection, ReferenceEdges(*frame, s, source, SpreadOrder::DepthFirst, false));
}

TEST(EdgeMeasure, LevelsJustBelowTheirNeighboursEighthsWrap) {
    // Pure reds: saturation 65535 everywhere, value 8000 around a centre of
    // 7999 (strength 0, 0.5 %) or 7998 (strength 65535, 100.5 %).
    for (auto [centre, strength] : {std::pair<uint16_t, uint16_t>{7999, 0}, {7998, 65535}}) {
        BitmapPtr frame = MakeFrame(5, 5, Red(8000));
        SetPixel(*frame, 2, 2, Red(centre));
        FilterSettings s = AtStrength(EdgeSettings(false), strength);
        const BitArray source = SourceOf(*frame, s);
        EXPECT_EQ(ReferenceStrength(*frame, s, source, 2, 2, 2), strength);
        const EdgeRun run = RunEdges(*frame, s, true);
        EXPECT_EQ(run.picture, ".....\n.....\n..#..\n.....\n.....\n") << centre;
    }
}

// ---- seeds and growth -------------------------------------------------------------

TEST(EdgeGrowth, ASeedSelectedAlreadyGrowsAgain) {
    // Both ends of the short line are seeds; the second lies in the first's
    // square and grows a square of its own.
    BitmapPtr frame = MakeFrame(9, 3);
    FilterSettings s = EdgeSettings(true);
    s.boundaryWidth = 2;
    s.boundaryTolerance = 100;
    s.edgeMin = 80;
    s.edgeMax = 90;
    DrawSource(*frame, s, {".........", "...###...", "........."});
    EXPECT_EQ(RunEdges(*frame, s).picture, ".#######.\n.#######.\n.#######.\n");
}

TEST(EdgeGrowth, ConstrainedSpreadFromTheMiddleOfThreeSourcePixels) {
    // Only the middle pixel (49153) is a seed; its ends have 57344, 8191 away.
    BitmapPtr frame = MakeFrame(7, 3);
    FilterSettings s = EdgeSettings(true);
    s.constrainToSource = 1;
    s.edgeMin = 70;
    s.edgeMax = 80;
    DrawSource(*frame, s, {".......", "..###..", "......."});
    s.selfPropagating = 1;
    for (float tolerance : {0.0f, 12.0f, 50.0f, 100.0f}) {
        s.boundaryTolerance = tolerance;
        EXPECT_EQ(RunEdges(*frame, s).picture, ".......\n...#...\n.......\n") << tolerance;
    }
    s.selfPropagating = 0;
    s.boundaryWidth = 1;
    s.boundaryTolerance = 12;  // 7864 units
    EXPECT_EQ(RunEdges(*frame, s).picture, ".......\n...#...\n.......\n");
    s.boundaryTolerance = 12.5f;  // 8192 units
    EXPECT_EQ(RunEdges(*frame, s).picture, ".......\n..###..\n.......\n");
}

TEST(EdgeGrowth, TheSquareComparesEveryPixelWithTheSeed) {
    // One row, the source pixel in the middle. Two columns away a pixel lies
    // within 10 % of the seed while the one between does not.
    BitmapPtr frame = MakeFrame(5, 1);
    FilterSettings s = EdgeSettings(true);
    DrawSource(*frame, s, {"..#.."});
    const BitArray source = SourceOf(*frame, s);
    EXPECT_EQ(ReferenceStrength(*frame, s, source, 2, 0, 1), 40965);
    EXPECT_EQ(ReferenceStrength(*frame, s, source, 3, 0, 1), 32776);
    EXPECT_EQ(ReferenceStrength(*frame, s, source, 4, 0, 1), 36872);
    s = AtStrength(s, 40965);
    s.boundaryTolerance = 10;
    s.boundaryWidth = 2;
    EXPECT_EQ(RunEdges(*frame, s).picture, "#.#.#\n");
    s.boundaryWidth = 1;
    EXPECT_EQ(RunEdges(*frame, s).picture, "..#..\n");
    for (int32_t width : {0, -1, INT_MIN}) {
        s.boundaryWidth = width;
        EXPECT_EQ(RunEdges(*frame, s).picture, "..#..\n") << width;
    }
    s.boundaryWidth = INT_MAX;
    EXPECT_EQ(RunEdges(*frame, s).picture, "#.#.#\n");
}

TEST(EdgeGrowth, CleanUpFollowsACompletedColourEdgeScanOnly) {
    // Every pixel of the block is a seed at edgeMin 0, so the scan selects it whole.
    const std::vector<std::string> region = {".......", ".#####.", ".#####.", ".#####.",
                                             ".#####.", ".......", "......#"};
    const std::string filled = ".......\n.#####.\n.#####.\n.#####.\n.#####.\n.......\n......#\n";
    for (bool outline : {true, false}) {
        BitmapPtr frame = MakeFrame(7, 7, Grey(20000));
        FilterSettings s = EdgeSettings(outline);
        s.edgeMin = 0;
        s.edgeMax = 200;
        DrawSource(*frame, s, region);
        EXPECT_EQ(RunEdges(*frame, s, true).picture, filled) << "stopped after the last row";
        EXPECT_EQ(RunEdges(*frame, s, true).result, 0);
        const EdgeRun run = RunEdges(*frame, s);
        EXPECT_EQ(run.result, 1);
        if (outline)
            EXPECT_EQ(run.picture, filled);
        else
            EXPECT_EQ(run.picture, ".......\n.#####.\n.#...#.\n.#...#.\n.#####.\n.......\n.......\n");
    }
}

// ---- progress, stop and failures -------------------------------------------------------

TEST(EdgeRunControl, OneProgressPairPerRowAndAStopAtAnyRow) {
    BitmapPtr frame = MakeFrame(4, 3, Red(9000));
    FilterSettings s = EdgeSettings(false);
    s.selfPropagating = 1;
    const long before = TheManager->LiveBitmaps();
    for (long stopRow : {-1L, 0L, 1L, 2L}) {
        SelectionEngine engine;
        engine.Settings() = s;
        RecordingProgressWindow window;
        window.AbortAfterRow(stopRow);
        const int result = Select(engine, *frame, window);
        EXPECT_EQ(result, stopRow < 0 ? 1 : 0);
        const size_t rows = stopRow < 0 ? 3 : size_t(stopRow) + 1;
        ASSERT_EQ(window.Messages().size(), 2 * rows) << stopRow;
        for (size_t y = 0; y < rows; ++y) {
            const auto& progress = window.Messages()[2 * y];
            const auto& query = window.Messages()[2 * y + 1];
            EXPECT_EQ(progress.message, 1056u);
            EXPECT_EQ(progress.wParam, y);
            EXPECT_EQ(progress.lParam, 2);
            EXPECT_EQ(query.message, 1057u);
            EXPECT_EQ(query.wParam, 0u);
        }
        EXPECT_EQ(TheManager->LiveBitmaps(), before) << "work bitmaps released";
    }
}

TEST(EdgeRunControl, AWorkBitmapThatCannotBeMadeFailsTheRunAndTouchesNothing) {
    BitmapPtr frame = MakeFrame(5, 4, Red(30000), EffectsChannel);
    const FrameContents original = Capture(*frame);
    const long before = TheManager->LiveBitmaps();
    for (long failing : {0L, 1L}) {
        SelectionEngine engine;
        engine.Settings() = EdgeSettings(false);
        engine.Settings().edgeMin = 0;
        RecordingProgressWindow window;
        TestBitmaps().FailCreateNumber(failing);
        EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0) << failing;
        TestBitmaps().FailCreateNumber(-1);
        EXPECT_TRUE(window.Messages().empty());
        EXPECT_EQ(TheManager->LiveBitmaps(), before) << failing;
        EXPECT_TRUE(Capture(*frame) == original);
    }
}

// ---- against the plain rule ----------------------------------------------------------

namespace {
struct RandomEdgeCase {
    BitmapPtr frame;
    FilterSettings settings;
};

RandomEdgeCase MakeRandomEdgeCase(std::mt19937& rng) {
    const int w = 1 + int(rng() % 10), h = 1 + int(rng() % 8);
    std::vector<BMM_Color_64> pixels;
    const BMM_Color_64 bases[] = {Red(50000), Grey(40000), {20000, 50000, 20000, 30000}, Grey(3000)};
    for (int i = 0; i < w * h; ++i) {
        BMM_Color_64 c = bases[rng() % 4];
        c.g = uint16_t(std::min(65535, c.g + int(rng() % 6000)));
        pixels.push_back(c);
    }
    RandomEdgeCase rc{FrameOf(w, pixels), EdgeSettings(rng() % 2 == 0)};
    FilterSettings& s = rc.settings;
    const float tolerances[] = {0, 1, 5, 10, 15, 30, 100};
    s.boundaryTolerance = tolerances[rng() % 7];
    s.edgeMin = float(rng() % 80);
    s.edgeMax = s.edgeMin + float(rng() % 40);
    s.selfPropagating = int32_t(rng() % 2);
    s.constrainToSource = int32_t(rng() % 2);
    s.boundaryWidth = int32_t(rng() % 5) - 1;
    if (s.outlineOnly || rng() % 2) {
        const BitArray region = RandomRegion(rng, size_t(w * h), 60);
        DrawSource(*rc.frame, s, RowsOf(region, w));
    }
    if (rng() % 3 == 0) Faults(*rc.frame).FailReadsAt(int(rng() % w), int(rng() % h));
    return rc;
}
}  // namespace

TEST(EdgeOrder, MatchesThePlainRuleOnRandomFrames) {
    // The reference measures every strength from its definition each time; the
    // engine measures each once per call from its work bitmaps.
    std::mt19937 rng(31337);
    int queuedStartsDiffer = 0;
    for (int n = 0; n < 1500; ++n) {
        RandomEdgeCase rc = MakeRandomEdgeCase(rng);
        SelectionEngine engine;
        engine.Settings() = rc.settings;
        ASSERT_EQ(Select(engine, *rc.frame), 1);
        const BitArray& source = *engine.SourceMask();
        const BitArray expected = ReferenceEdges(*rc.frame, rc.settings, source);
        const int w = rc.frame->Width();
        ASSERT_EQ(Picture(engine, w), MaskPicture(expected, w)) << "case " << n;
        if (rc.settings.selfPropagating &&
            ReferenceEdges(*rc.frame, rc.settings, source, SpreadOrder::StartsQueued) != expected)
            ++queuedStartsDiffer;
    }
    EXPECT_GT(queuedStartsDiffer, 0) << "the cases do not tell the orders apart";
}

TEST(EdgeLoadedBlocks, OddValuesGiveThePlainRulesResult) {
    struct Case {
        const char* what;
        void (*apply)(FilterSettings&);
    };
    const Case cases[] = {
        {"NaN range", [](FilterSettings& s) { s.edgeMin = s.edgeMax = kNaN; }},
        {"NaN low end", [](FilterSettings& s) { s.edgeMin = kNaN; }},
        {"infinite range", [](FilterSettings& s) { s.edgeMin = -kInf, s.edgeMax = kInf; }},
        {"range reversed", [](FilterSettings& s) { s.edgeMin = 90, s.edgeMax = 10; }},
        {"NaN tolerance", [](FilterSettings& s) { s.boundaryTolerance = kNaN; }},
        {"huge tolerance", [](FilterSettings& s) { s.boundaryTolerance = 1e30f; }},
        {"negative tolerance", [](FilterSettings& s) { s.boundaryTolerance = -5; }},
        {"flags not 0 or 1",
         [](FilterSettings& s) { s.outlineOnly = s.selfPropagating = s.constrainToSource = -2; }},
    };
    std::mt19937 rng(8);
    for (const Case& c : cases)
        for (int n = 0; n < 60; ++n) {
            RandomEdgeCase rc = MakeRandomEdgeCase(rng);
            c.apply(rc.settings);
            SelectionEngine engine;
            engine.Settings() = rc.settings;
            ASSERT_EQ(Select(engine, *rc.frame), 1);
            const int w = rc.frame->Width();
            ASSERT_EQ(Picture(engine, w),
                      MaskPicture(ReferenceEdges(*rc.frame, rc.settings, *engine.SourceMask()), w))
                << c.what << ", case " << n;
        }
}
