#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "rules_fixture.h"
#include "rules_reference.h"
#include "support/faulty_masks.h"

namespace {
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

/// Runs the rule on `frame` and returns the selection's picture.
std::string Selected(Bitmap& frame, const FilterSettings& s) {
    SelectionEngine engine;
    engine.Settings() = s;
    EXPECT_EQ(Select(engine, frame), 1);
    return Picture(engine, frame.Width());
}

FilterSettings Spreading(int32_t mode, float boundaryTolerance) {
    FilterSettings s = RuleSettings(mode);
    s.selfPropagating = 1;
    s.boundaryTolerance = boundaryTolerance;
    return s;
}

FilterSettings Square(int32_t mode, int32_t width, float boundaryTolerance) {
    FilterSettings s = RuleSettings(mode);
    s.selfPropagating = 0;
    s.boundaryWidth = width;
    s.boundaryTolerance = boundaryTolerance;
    return s;
}

/// Stack memory whose block allocation numbered `failing` (0-based) fails.
class FailingStackMemory : public StackMemory {
  public:
    explicit FailingStackMemory(long failing) : failing_(failing) {}
    void* Allocate(size_t bytes) noexcept override {
        if (count_++ == failing_) return nullptr;
        ++live_;
        return StackMemory::Allocate(bytes);
    }
    void Free(void* block) noexcept override {
        --live_;
        StackMemory::Free(block);
    }
    long Live() const { return live_; }
    long Allocations() const { return count_; }

  private:
    long failing_;
    long count_ = 0;
    long live_ = 0;
};

/// Alpha settings whose only seeds have exactly the alpha `seed`.
FilterSettings AlphaSeedOnly(FilterSettings s, uint16_t seed) {
    const double p = double(seed) * double(100.0f / 65535.0f) + 0.5;
    s.alphaMin = float(p - 0.0005);
    s.alphaMax = float(p + 0.0005);
    return s;
}
}  // namespace

// ---- seed tests -------------------------------------------------------------

TEST(ColourGrowthSeeds, ColourSeedsMatchInputColourWithinColourTolerance) {
    // White against greys at 10 %: a value difference of 6553 units passes, 6554
    // does not; white has no hue, so a pinkish white passes on saturation.
    BitmapPtr frame = FrameOf(5, {Grey(65535),
                                  Grey(58982),
                                  Grey(58981),
                                  {65535, 60000, 60000, 65535},
                                  {1000, 1000, 1000, 0}});
    FilterSettings s = Square(InputColor, 0, 100);
    s.inputColor = {65535, 65535, 65535, 65535};
    s.colorTolerance = 10;
    EXPECT_EQ(Selected(*frame, s), "##.#.\n");
}

TEST(ColourGrowthSeeds, AlphaSeedsLieWithinTheInclusivePercentRange) {
    // The default range 50 ... 100 takes alphas 32440 ... 65207; opaque is 100.4999 %.
    BitmapPtr frame = AlphaFrame(6, {32439, 32440, 65207, 65208, 65535, 0});
    EXPECT_EQ(Selected(*frame, Square(InputAlpha, 0, 100)), ".##...\n");
}

TEST(ColourGrowthSeeds, AlphaRangesFromLoadedBlocks) {
    struct Case {
        float low, high;
        const char* expected;
    };
    // Alphas 0, 32767, 65535 are 0.5 %, 50.49 % and 100.4999 %.
    const Case cases[] = {
        {kNaN, 100, "##.\n"},   {0, kNaN, "###\n"}, {kNaN, kNaN, "###\n"},  {60, 40, "...\n"},
        {-kInf, kInf, "###\n"}, {0, 0.5f, "#..\n"}, {100.5f, 200, "...\n"}, {-5, -1, "...\n"},
    };
    BitmapPtr frame = AlphaFrame(3, {0, 32767, 65535});
    for (const Case& c : cases) {
        FilterSettings s = Square(InputAlpha, 0, 100);
        s.alphaMin = c.low;
        s.alphaMax = c.high;
        EXPECT_EQ(Selected(*frame, s), c.expected) << c.low << " ... " << c.high;
    }
}

TEST(ColourGrowthSeeds, SquareOfWidthZeroOrLessSelectsExactlyTheSeeds) {
    // Everything matches everything at 100 %, so any growth would show.
    BitmapPtr frame = AlphaFrame(4, {40000, 0, 0, 0, 0, 0, 40000, 0});
    for (int32_t width : {0, -1, -64, INT_MIN}) {
        FilterSettings s = AlphaSeedOnly(Square(InputAlpha, width, 100), 40000);
        EXPECT_EQ(Selected(*frame, s), "#...\n..#.\n") << width;
    }
}

TEST(ColourGrowthSeeds, InputModesOtherThanColourOrAlphaGrowNothing) {
    BitmapPtr frame = AlphaFrame(2, {40000, 40000});
    FilterSettings s = Spreading(0, 100);
    EXPECT_EQ(Selected(*frame, s), "..\n");
}

// ---- spreads ----------------------------------------------------------------

TEST(ColourGrowthSpreads, TheSpreadsStartingPixelIsNotTestedItself) {
    // Only the left pixel is a seed; the spread that starts at the right one
    // examines its only neighbour, the seed, and stops.
    for (float tolerance : {0.0f, 50.0f, 100.0f}) {
        BitmapPtr colours = FrameOf(2, {Red(65535), {0, 0, 65535, 65535}});
        FilterSettings s = Spreading(InputColor, tolerance);
        s.inputColor = Red(65535);
        s.colorTolerance = 0;
        EXPECT_EQ(Selected(*colours, s), "#.\n") << tolerance;

        BitmapPtr alphas = AlphaFrame(2, {40000, 0});
        EXPECT_EQ(Selected(*alphas, AlphaSeedOnly(Spreading(InputAlpha, tolerance), 40000)), "#.\n")
            << tolerance;
    }
}

TEST(ColourGrowthSpreads, EachStepComparesWithThePixelItCameFrom) {
    // A, B, C in a row; A is the only seed. C is compared with inputColor, B
    // with C once C is selected.
    struct Case {
        uint16_t b, c;
        const char* expected;
    };
    const Case cases[] = {
        {64000, 65000, "###\n"},  // C within 10 % of inputColor, B within 10 % of C
        {64000, 30000, "#..\n"},  // C too far from inputColor: B is never examined
        {20000, 65000, "#.#\n"},  // C selected, B too far from C
    };
    for (const Case& c : cases) {
        BitmapPtr frame = FrameOf(3, {Red(65535), Red(c.b), Red(c.c)});
        FilterSettings s = Spreading(InputColor, 10);
        s.inputColor = Red(65535);
        s.colorTolerance = 0;
        EXPECT_EQ(Selected(*frame, s), c.expected) << c.b << ", " << c.c;
    }
}

TEST(ColourGrowthSpreads, AChainDriftsFarFromTheSeed) {
    std::vector<uint16_t> alphas;
    for (int i = 0; i < 10; ++i) alphas.push_back(uint16_t(3000 * i));
    BitmapPtr frame = AlphaFrame(10, alphas);
    FilterSettings s = Spreading(InputAlpha, 10);
    s.alphaMin = 0;
    s.alphaMax = 1;
    EXPECT_EQ(Selected(*frame, s), "##########\n");
    // Comparing every step with the seed instead would stop at 6000.
    s.selfPropagating = 0;
    s.boundaryWidth = 9;
    EXPECT_EQ(Selected(*frame, s), "###.......\n");
}

TEST(ColourGrowthSpreads, ACandidateThatFailsCanPassLaterFromAnotherPixel) {
    // X (22000) is examined first from the starting pixel against the seed's
    // 10000 and fails; later the chain 10000 -> 15000 -> 20000 reaches it again
    // and it passes against 20000. A spread that never looks at a pixel twice
    // would leave it out.
    BitmapPtr frame = AlphaFrame(3, {10000, 20000, 22000,  //
                                     60000, 15000, 60000});
    const FilterSettings s = AlphaSeedOnly(Spreading(InputAlpha, 10), 10000);
    EXPECT_EQ(Selected(*frame, s), "###\n.#.\n");
    SelectionEngine engine;
    engine.Settings() = s;
    Select(engine, *frame);
    EXPECT_EQ(*engine.SelectionMask(),
              ReferenceSeedScan(*frame, s, *engine.SourceMask(), SpreadOrder::DepthFirst));
}

TEST(ColourGrowthSpreads, ASpreadStartsOnlyFromNeighboursStillClearWhenTheirTurnComes) {
    // The seed's first spread selects its diagonal neighbour (16553, within
    // 6553 of the seed's 10000), so no spread starts there with the seed's
    // alpha, and the far corner (3447, 13106 from 16553) stays out. Queuing the
    // seed's spreads before running them would select the corner.
    BitmapPtr frame = AlphaFrame(3, {10000, 60000, 60000,  //
                                     60000, 16553, 60000,  //
                                     60000, 60000, 3447});
    const FilterSettings s = AlphaSeedOnly(Spreading(InputAlpha, 10), 10000);
    EXPECT_EQ(Selected(*frame, s), "#..\n.#.\n...\n");

    SelectionEngine engine;
    engine.Settings() = s;
    Select(engine, *frame);
    const BitArray& region = *engine.SourceMask();
    EXPECT_EQ(*engine.SelectionMask(), ReferenceSeedScan(*frame, s, region));
    EXPECT_EQ(MaskPicture(ReferenceSeedScan(*frame, s, region, SpreadOrder::StartsQueued), 3),
              "#..\n.#.\n..#\n");
}

TEST(ColourGrowthSpreads, AWholeMatchingFrameIsSelectedFromItsOnlySeed) {
    // Only the corner matches inputColor exactly; every other pixel is within
    // the boundary tolerance of its neighbours.
    BitmapPtr frame = MakeFrame(37, 23, Grey(30000));
    SetPixel(*frame, 0, 0, Grey(30001));
    Faults(*frame).ClearFaults();
    FilterSettings s = Spreading(InputColor, 1);
    s.inputColor = Grey(30001);
    s.colorTolerance = 0;
    SelectionEngine engine;
    engine.Settings() = s;
    ASSERT_EQ(Select(engine, *frame), 1);
    EXPECT_EQ(engine.SelectionMask()->NumberSet(), size_t(37 * 23));
    EXPECT_GT(engine.SpreadStackPeak(), size_t(37 * 23 / 2));
    EXPECT_LE(engine.SpreadStackPeak(), size_t(37 * 23 + 1));
    EXPECT_GT(engine.SpreadStackPeakBytes(), 0u);
}

// ---- squares ----------------------------------------------------------------

TEST(ColourGrowthSquares, PixelsSelectedByASquareNeverGrowThemselves) {
    BitmapPtr frame = AlphaFrame(3, {0, 0, 65535});
    FilterSettings s = Square(InputAlpha, 1, 100);
    s.alphaMin = 0;
    s.alphaMax = 100;
    EXPECT_EQ(Selected(*frame, s), "##.\n");
}

TEST(ColourGrowthSquares, AlphaSquareComparesWithTheSeedsAlpha) {
    // 10 % is 6553 units.
    BitmapPtr frame = AlphaFrame(5, {46554, 0, 40000, 0, 46553});
    FilterSettings s = AlphaSeedOnly(Square(InputAlpha, 2, 10), 40000);
    EXPECT_EQ(Selected(*frame, s), "..#.#\n");
}

TEST(ColourGrowthSquares, ColourSquareComparesWithInputColour) {
    // The seed is within 10 % of inputColor; its neighbour is within 10 % of
    // the seed but not of inputColor, and stays out.
    BitmapPtr frame = FrameOf(3, {Red(60000), Red(56000), Red(62000)});
    FilterSettings s = Square(InputColor, 2, 10);
    s.inputColor = Red(65535);
    s.colorTolerance = 10;
    DrawSource(*frame, s, {"##."});
    EXPECT_EQ(Selected(*frame, s), "#.#\n");
}

TEST(ColourGrowthSquares, HugeWidthsCoverTheImageAndNoMore) {
    // 2147483647 from a loaded block is the same as any width reaching past
    // the image.
    std::mt19937 rng(7);
    std::vector<uint16_t> alphas;
    for (int i = 0; i < 12 * 9; ++i) alphas.push_back(uint16_t(rng() % 4 * 20000));
    BitmapPtr frame = AlphaFrame(12, alphas);
    FilterSettings s = Square(InputAlpha, 12, 20);
    s.alphaMin = 0;
    s.alphaMax = 40;
    const std::string reference = Selected(*frame, s);
    for (int32_t width : {13, 1000, INT_MAX}) {
        s.boundaryWidth = width;
        EXPECT_EQ(Selected(*frame, s), reference) << width;
    }

    // A large frame that matches throughout: one seed's square takes it all.
    BitmapPtr large = MakeFrame(640, 480, {0, 0, 0, 100});
    s.boundaryWidth = INT_MAX;
    SelectionEngine engine;
    engine.Settings() = s;
    ASSERT_EQ(Select(engine, *large), 1);
    EXPECT_EQ(engine.SelectionMask()->NumberSet(), size_t(640 * 480));
    EXPECT_EQ(Faults(*large).ReadCount(), 640 * 480);
}

// ---- the source constraint --------------------------------------------------

TEST(ColourGrowthConstraint, GrowthStaysInsideTheSourceWhenConstrained) {
    const std::vector<std::string> region = {"##..", "#..#", "####"};
    struct Case {
        int32_t selfPropagating, constrain;
        const char* expected;
    };
    const Case cases[] = {
        {1, 1, "##..\n#..#\n####\n"},
        {1, 0, "####\n####\n####\n"},
        {0, 1, "##..\n#..#\n####\n"},
        {0, 0, "####\n####\n####\n"},
    };
    for (const Case& c : cases) {
        BitmapPtr frame = AlphaFrame(4, std::vector<uint16_t>(12, 40000));
        FilterSettings s = Square(InputAlpha, 3, 0);
        s.selfPropagating = c.selfPropagating;
        s.constrainToSource = c.constrain;
        DrawSource(*frame, s, region);
        EXPECT_EQ(Selected(*frame, s), c.expected) << c.selfPropagating << c.constrain;
    }
}

// ---- failed reads -------------------------------------------------------------

TEST(ColourGrowthReadFaults, APixelThatCannotBeReadIsNeverSelected) {
    // Two columns of failed reads split the frame; the source is the left part
    // only, so nothing right of the wall can be a seed, and no growth crosses it.
    for (int32_t selfPropagating : {1, 0}) {
        BitmapPtr frame = AlphaFrame(7, std::vector<uint16_t>(28, 40000));
        for (int y = 0; y < 4; ++y) {
            Faults(*frame).FailReadsAt(2, y);
            Faults(*frame).FailReadsAt(3, y);
        }
        FilterSettings s = Square(InputAlpha, 1, 100);
        s.selfPropagating = selfPropagating;
        DrawSource(*frame, s, {"##.....", "##.....", "##.....", "##....."});
        EXPECT_EQ(Selected(*frame, s), "##.....\n##.....\n##.....\n##.....\n") << selfPropagating;
    }
    // A seed that cannot be read is not selected either.
    BitmapPtr frame = AlphaFrame(2, {40000, 40000});
    Faults(*frame).FailReadsAt(0, 0);
    EXPECT_EQ(Selected(*frame, Square(InputAlpha, 0, 100)), ".#\n");
}

TEST(ColourGrowthReadFaults, ASpreadsStartingPixelIsNeverRead) {
    // The seed's spread starts at the unreadable pixel without reading it (the
    // starting pixel is neither tested nor selected) and examines its
    // neighbours against the seed's alpha; the unreadable pixel itself stays out.
    BitmapPtr frame = AlphaFrame(4, {40000, 40000, 40000, 40000});
    Faults(*frame).FailReadsAt(1, 0);
    FilterSettings s = Spreading(InputAlpha, 0);
    DrawSource(*frame, s, {"#..."});
    EXPECT_EQ(Selected(*frame, s), "#.##\n");
}

TEST(ColourGrowthReadFaults, SpreadsReadBeforeTheirTestsAndSquaresAfter) {
    // Spread: the seed's spread starts at the right pixel and reads the seed,
    // selected though it is; then the scan reads the right pixel as a seed.
    {
        BitmapPtr frame = FrameOf(2, {Red(65535), {0, 0, 65535, 65535}});
        FilterSettings s = Spreading(InputColor, 0);
        s.inputColor = Red(65535);
        s.colorTolerance = 0;
        EXPECT_EQ(Selected(*frame, s), "#.\n");
        EXPECT_EQ(Faults(*frame).ReadCount(), 3);
    }
    // Square: the middle pixel lies outside the source and is never read.
    {
        BitmapPtr frame = AlphaFrame(3, {40000, 40000, 0});
        FilterSettings s = AlphaSeedOnly(Square(InputAlpha, 2, 0), 40000);
        s.constrainToSource = 1;
        DrawSource(*frame, s, {"#.#"});
        EXPECT_EQ(Selected(*frame, s), "#..\n");
        EXPECT_EQ(Faults(*frame).ReadCount(),
                  3);  // seed, its square's one pixel, that pixel as seed
    }
}

// ---- against the plain recursive rule ------------------------------------------

namespace {
struct RandomCase {
    BitmapPtr frame;
    FilterSettings settings;
};

RandomCase MakeRandomCase(std::mt19937& rng, int32_t mode) {
    const int w = 1 + int(rng() % 9), h = 1 + int(rng() % 7);
    // A few base colours with small jitter, so tolerances decide.
    const BMM_Color_64 bases[] = {
        Red(50000), Grey(40000), {20000, 50000, 20000, 30000}, {52000, 2000, 1000, 33000}};
    std::vector<BMM_Color_64> pixels;
    for (int i = 0; i < w * h; ++i) {
        BMM_Color_64 c = bases[rng() % 4];
        const int jitter = int(rng() % 9000);
        c.r = uint16_t(std::min(65535, c.r + jitter));
        c.a = uint16_t(std::min(65535, c.a + int(rng() % 12000)));
        pixels.push_back(c);
    }
    RandomCase rc{FrameOf(w, pixels), RuleSettings(mode)};
    FilterSettings& s = rc.settings;
    const float tolerances[] = {0, 1, 5, 10, 15, 30, 100, kNaN};
    s.inputColor = bases[rng() % 4];
    s.colorTolerance = tolerances[rng() % 8];
    s.boundaryTolerance = tolerances[rng() % 8];
    s.alphaMin = float(rng() % 60);
    s.alphaMax = s.alphaMin + float(rng() % 40);
    s.selfPropagating = int32_t(rng() % 2);
    s.constrainToSource = int32_t(rng() % 2);
    s.boundaryWidth = int32_t(rng() % 5) - 1;
    if (rng() % 2) {
        const BitArray region = RandomRegion(rng, size_t(w * h), 70);
        DrawSource(*rc.frame, s, RowsOf(region, w));
    }
    if (rng() % 3 == 0) Faults(*rc.frame).FailReadsAt(int(rng() % w), int(rng() % h));
    return rc;
}
}  // namespace

TEST(ColourGrowthOrder, MatchesThePlainRuleOnRandomFrames) {
    std::mt19937 rng(20240607);
    for (int32_t mode : {InputColor, InputAlpha}) {
        for (int n = 0; n < 400; ++n) {
            RandomCase rc = MakeRandomCase(rng, mode);
            SelectionEngine engine;
            engine.Settings() = rc.settings;
            ASSERT_EQ(Select(engine, *rc.frame), 1);
            const long reads = Faults(*rc.frame).ReadCount();
            const BitArray expected =
                ReferenceSeedScan(*rc.frame, rc.settings, *engine.SourceMask());
            const int w = rc.frame->Width();
            ASSERT_EQ(Picture(engine, w), MaskPicture(expected, w))
                << "mode " << mode << " case " << n;
            // The reference made the same reads again.
            ASSERT_EQ(Faults(*rc.frame).ReadCount(), 2 * reads) << "mode " << mode << " case " << n;
        }
    }
}

TEST(ColourGrowthOrder, EveryReadFailingInTurnGivesThePlainRulesResult) {
    // Failing the n-th read tells where each read falls in the sequence. A
    // spread that examined neighbours in another order, or breadth first,
    // would read another pixel n-th and select differently.
    std::mt19937 rng(99);
    int breadthFirstDiffers = 0;
    for (int32_t mode : {InputColor, InputAlpha}) {
        for (int n = 0; n < 12; ++n) {
            const int w = 5 + int(rng() % 3), h = 4 + int(rng() % 3);
            std::vector<BMM_Color_64> pixels;
            for (int i = 0; i < w * h; ++i)
                pixels.push_back(
                    {uint16_t(40000 + rng() % 8000), 0, 0, uint16_t(30000 + rng() % 8000)});
            BitmapPtr frame = FrameOf(w, pixels);
            FilterSettings s = Spreading(mode, 5);
            s.inputColor = Red(44000);
            s.colorTolerance = 4;
            s.alphaMin = 45;
            s.alphaMax = 52;
            SelectionEngine engine;
            engine.Settings() = s;
            Select(engine, *frame);
            const BitArray region = *engine.SourceMask();
            const long reads = Faults(*frame).ReadCount();
            for (long k = 0; k < reads; ++k) {
                Faults(*frame).FailReadNumber(k);
                ASSERT_EQ(Select(engine, *frame), 1);
                Faults(*frame).FailReadNumber(k);
                const BitArray expected = ReferenceSeedScan(*frame, s, region);
                ASSERT_EQ(Picture(engine, w), MaskPicture(expected, w))
                    << "mode " << mode << " frame " << n << " read " << k;
                Faults(*frame).FailReadNumber(k);
                if (ReferenceSeedScan(*frame, s, region, SpreadOrder::BreadthFirst) != expected)
                    ++breadthFirstDiffers;
            }
        }
    }
    EXPECT_GT(breadthFirstDiffers, 0) << "the cases do not tell the orders apart";
}

// ---- loaded blocks ------------------------------------------------------------

TEST(ColourGrowthLoadedBlocks, OddValuesGiveThePlainRulesResult) {
    struct Case {
        const char* what;
        void (*apply)(FilterSettings&);
    };
    const Case cases[] = {
        {"NaN tolerances",
         [](FilterSettings& s) { s.colorTolerance = s.boundaryTolerance = kNaN; }},
        {"infinite tolerances",
         [](FilterSettings& s) { s.colorTolerance = s.boundaryTolerance = kInf; }},
        {"negative tolerances",
         [](FilterSettings& s) { s.colorTolerance = s.boundaryTolerance = -10; }},
        {"tolerances past 100",
         [](FilterSettings& s) { s.colorTolerance = s.boundaryTolerance = 250; }},
        {"huge tolerances",
         [](FilterSettings& s) { s.colorTolerance = s.boundaryTolerance = 3e38f; }},
        {"alpha range reversed", [](FilterSettings& s) { s.alphaMin = 90, s.alphaMax = 10; }},
        {"flags not 0 or 1",
         [](FilterSettings& s) { s.selfPropagating = s.constrainToSource = -7; }},
        {"negative width", [](FilterSettings& s) { s.selfPropagating = 0, s.boundaryWidth = -3; }},
        {"lowest width",
         [](FilterSettings& s) { s.selfPropagating = 0, s.boundaryWidth = INT32_MIN; }},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases)
        for (int32_t mode : {InputColor, InputAlpha})
            for (int n = 0; n < 30; ++n) {
                RandomCase rc = MakeRandomCase(rng, mode);
                c.apply(rc.settings);
                SelectionEngine engine;
                engine.Settings() = rc.settings;
                ASSERT_EQ(Select(engine, *rc.frame), 1);
                const int w = rc.frame->Width();
                ASSERT_EQ(
                    Picture(engine, w),
                    MaskPicture(ReferenceSeedScan(*rc.frame, rc.settings, *engine.SourceMask()), w))
                    << c.what << ", mode " << mode << ", case " << n;
            }
}

TEST(ColourGrowthLoadedBlocks, SettingsChangedBetweenRunsTakeEffect) {
    // One engine, its settings changed before every run, as a host's Setup
    // dialog or a load changes them between frames.
    std::mt19937 rng(77);
    SelectionEngine engine;
    for (int n = 0; n < 200; ++n) {
        RandomCase rc = MakeRandomCase(rng, n % 2 ? InputColor : InputAlpha);
        engine.Settings() = rc.settings;
        ASSERT_EQ(Select(engine, *rc.frame), 1);
        const int w = rc.frame->Width();
        ASSERT_EQ(Picture(engine, w),
                  MaskPicture(ReferenceSeedScan(*rc.frame, rc.settings, *engine.SourceMask()), w))
            << "run " << n;
    }
}

// ---- stack memory -------------------------------------------------------------

TEST(SpreadMemory, ASpreadAfterOneThatRanOutOfStackStartsFromAnEmptyStack) {
    // Two blocks that match throughout, 64 and 70 pixels wide, split by a
    // barrier that matches nothing. The left block's spread needs a second
    // stack block, which fails; the scan goes on along the row to the right
    // block, whose spread gets its blocks and must not walk back into what the
    // failed spread left on the stack.
    const int width = 140, height = 40;
    const BMM_Color_64 match{65535, 65535, 65535, 40000}, barrier{0, 0, 0, 0};
    std::vector<BMM_Color_64> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(x >= 64 && x < 70 ? barrier : match);
    for (int32_t mode : {InputColor, InputAlpha}) {
        BitmapPtr frame = FrameOf(width, pixels);
        const FrameContents original = Capture(*frame);
        FilterSettings s = Spreading(mode, 1);
        s.inputColor = match;
        s.colorTolerance = 0;
        s.alphaMin = 50;
        s.alphaMax = 70;
        SelectionEngine engine;
        engine.Settings() = s;
        FailingStackMemory memory(1);
        engine.SetStackMemory(&memory);
        RecordingProgressWindow window;
        EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0) << mode;
        EXPECT_EQ(memory.Live(), 0) << mode;
        engine.SetStackMemory(nullptr);
        EXPECT_TRUE(Capture(*frame) == original) << mode;
        EXPECT_EQ(Faults(*frame).OutsideReads(), 0) << mode;
        const BitArray& selected = *engine.SelectionMask();
        for (int y = 0; y < height; ++y)
            for (int x = 64; x < width; ++x)
                ASSERT_EQ(selected[size_t(x) + size_t(y) * width], x >= 70 ? 1 : 0)
                    << "mode " << mode << " at " << x << ", " << y;
    }
}

TEST(SpreadMemory, AStackThatCannotGrowFailsTheRunAndTouchesNothing) {
    // 64 x 64 pixels that match throughout need more than one block of stack;
    // the first and the second block failing each end the run with 0.
    struct Case {
        const char* rule;
        int32_t inputMode;
    };
    const Case cases[] = {{"colour", InputColor}, {"alpha", InputAlpha}, {"edge", InputEdge}};
    for (const Case& c : cases)
        for (long failing : {0L, 1L}) {
            BitmapPtr frame = MakeFrame(64, 64, {65535, 65535, 65535, 40000}, EffectsChannel);
            const FrameContents original = Capture(*frame);
            FilterSettings s = Spreading(c.inputMode, 100);
            s.outlineOnly = 1;
            s.edgeMin = 0;
            SelectionEngine engine;
            engine.Settings() = s;
            RecordingProgressWindow window;
            const long bitmaps = TheManager->LiveBitmaps();
            FailingStackMemory memory(failing);
            engine.SetStackMemory(&memory);
            EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0)
                << c.rule << " " << failing;
            EXPECT_EQ(memory.Live(), 0) << "every block given back, " << c.rule;
            engine.SetStackMemory(nullptr);
            EXPECT_TRUE(Capture(*frame) == original) << c.rule;
            EXPECT_EQ(TheManager->LiveBitmaps(), bitmaps) << c.rule;
            // The next run has its memory again.
            EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1) << c.rule;
            EXPECT_EQ(engine.SelectionMask()->NumberSet(), size_t(64 * 64)) << c.rule;
        }
}

TEST(SpreadMemory, AnEngineKeepsItsStackForTheNextFrameAndGivesItBack) {
    // 64 x 64 pixels that match throughout need several blocks of stack.
    struct Case {
        const char* rule;
        int32_t inputMode;
    };
    const Case cases[] = {{"colour", InputColor}, {"alpha", InputAlpha}, {"edge", InputEdge}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        FailingStackMemory memory(-1);
        {
            BitmapPtr frame = MakeFrame(64, 64, {65535, 65535, 65535, 40000}, EffectsChannel);
            FilterSettings s = Spreading(c.inputMode, 100);
            s.outlineOnly = 1;
            s.edgeMin = 0;
            SelectionEngine engine;
            engine.Settings() = s;
            engine.SetStackMemory(&memory);
            ASSERT_EQ(Select(engine, *frame), 1);
            const BitArray first = *engine.SelectionMask();
            const long taken = memory.Allocations();
            EXPECT_GT(taken, 1);
            EXPECT_EQ(memory.Live(), taken) << "kept for the next frame";
            EXPECT_GT(engine.KeptStackBytes(), 0u);

            ASSERT_EQ(Select(engine, *frame), 1);
            EXPECT_EQ(memory.Allocations(), taken) << "the next frame takes no new block";
            EXPECT_EQ(*engine.SelectionMask(), first);

            // Another size: what was kept goes back before the run, and when the
            // new frame's mask cannot be had at first, the kept stack makes room.
            BitmapPtr wider = MakeFrame(65, 64, {65535, 65535, 65535, 40000}, EffectsChannel);
            TestMasks().FailAllocationNumber(0);
            EXPECT_EQ(Select(engine, *wider), 1);
            TestMasks().FailAllocationNumber(-1);
            EXPECT_EQ(engine.SelectionMask()->NumberSet(), first.NumberSet() + 64);
            EXPECT_EQ(memory.Live(), memory.Allocations() - taken);

            // Another rule on the same frame: the blocks of the one before go back.
            const long beforeRule = memory.Allocations();
            engine.Settings().inputMode = c.inputMode == InputAlpha ? InputColor : InputAlpha;
            ASSERT_EQ(Select(engine, *wider), 1);
            EXPECT_EQ(memory.Live(), memory.Allocations() - beforeRule);
        }
        EXPECT_EQ(memory.Live(), 0) << "every block given back with the engine";
    }
}
