/*
 * Pins 16-bit colour conversion and comparison to exact numbers: RGB to hue, saturation and value,
 * percentages to 16-bit units, and the percent scales for alpha and strength. ToHsv and
 * PercentToUnits come first because the ColorsMatch cases rest on their results, with tolerances
 * picked to land at or just past a limit. The tests share no state and can run in any order. A
 * result that moves by one unit means the rounding changed, and that is enough to flip a match at
 * the edge of a tolerance.
 */
#include "engine/colour_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Rows are filled by position: r, g, b, a, then hue, saturation, value, alpha, chromatic, so
// reordering the fields of either type changes what they mean. Hue spreads the full circle over 0
// to 65535, which puts green, a third of the way round, at 21845.
struct HsvCase {
    BMM_Color_64 color;
    HsvColor expected;
};

TEST(ToHsv, WorkedExamples) {
    const HsvCase cases[] = {
        {{0, 0, 0, 65535}, {0, 0, 0, 65535, 0}},
        {{1000, 1000, 1000, 500}, {0, 0, 1000, 500, 0}},
        {{65535, 0, 0, 65535}, {0, 65535, 65535, 65535, 1}},
        {{0, 65535, 0, 0}, {21845, 65535, 65535, 0, 1}},
        {{0, 0, 65535, 1234}, {43690, 65535, 65535, 1234, 1}},
        {{65535, 65535, 0, 65535}, {10923, 65535, 65535, 65535, 1}},
        {{0, 65535, 65535, 0}, {32768, 65535, 65535, 0, 1}},
        {{65535, 0, 65535, 0}, {54613, 65535, 65535, 0, 1}},
        {{0, 32768, 65535, 65535}, {38229, 65535, 65535, 65535, 1}},
        {{200, 100, 100, 7}, {0, 32768, 200, 7, 1}},  // the half rounds upwards
        {{65535, 32768, 32768, 65535}, {0, 32767, 65535, 65535, 1}},
        {{65535, 1, 0, 65535}, {0, 65535, 65535, 65535, 1}},
        {{65535, 0, 1, 65535}, {65535, 65535, 65535, 65535, 1}},  // negative H wraps
        {{1, 0, 0, 0}, {0, 65535, 1, 0, 1}},
        {{2, 1, 0, 0}, {5461, 65535, 2, 0, 1}},
    };
    for (const HsvCase& c : cases) {
        const HsvColor h = ToHsv(c.color);
        SCOPED_TRACE(testing::Message() << "colour (" << c.color.r << ", " << c.color.g << ", "
                                        << c.color.b << ", " << c.color.a << ")");
        EXPECT_EQ(h.hue, c.expected.hue);
        EXPECT_EQ(h.saturation, c.expected.saturation);
        EXPECT_EQ(h.value, c.expected.value);
        EXPECT_EQ(h.alpha, c.expected.alpha);
        EXPECT_EQ(h.chromatic, c.expected.chromatic);
    }
}

// The counters are 32 bits wide because the last step of max goes past 65535; a 16-bit counter
// would wrap and the loop would never end. max starts at 1 because the formula divides by it.
TEST(ToHsv, SaturationMatchesTheIntegerFormulaEverywhere) {
    // (2 * 65535 * (max - min) + max) div (2 * max) is the same rounding done in
    // integers; sweep max and min over a coarse grid including the extremes.
    for (uint32_t max = 1; max <= 65535; max += (max < 300 ? 1 : 257)) {
        for (uint32_t min = 0; min <= max; min += (max < 300 ? 1 : 97)) {
            const BMM_Color_64 c{uint16_t(max), uint16_t(min), uint16_t(min), 0};
            // The product can reach 8589672450, too big for 32 bits. Adding max before the
            // division rounds a half upwards: max 200 and min 100 give 13107200 / 400 = 32768.
            const uint64_t expected = (2ull * 65535 * (max - min) + max) / (2ull * max);
            ASSERT_EQ(ToHsv(c).saturation, expected) << max << " " << min;
        }
    }
}

TEST(ToHsv, SharedMaximumGivesTheSameHueWhicheverChannelIsTestedFirst) {
    // Yellow, cyan and magenta have two channels at the maximum.
    EXPECT_EQ(ToHsv({40000, 40000, 100, 0}).hue, 10923);
    EXPECT_EQ(ToHsv({100, 40000, 40000, 0}).hue, 32768);
    // Measured from red, magenta lies a sixth of a turn below zero, so it agrees with the blue
    // branch only after wrapping: 65535 - 10922.5 = 54612.5, rounded to 54613.
    EXPECT_EQ(ToHsv({40000, 100, 40000, 0}).hue, 54613);
}

// Exact halves go down here, unlike in ToHsv: 10 % is 6553.5 and gives 6553, while 25 % is
// 16383.75 and gives 16384.
TEST(PercentToUnits, WorkedExamples) {
    const std::pair<float, uint16_t> cases[] = {
        {0.0f, 0}, {1.0f, 655}, {10.0f, 6553}, {25.0f, 16384}, {50.0f, 32767}, {100.0f, 65535},
        {33.33f, 21843}, {33.34f, 21849}, {99.99f, 65528},
    };
    for (const auto& [percent, units] : cases) EXPECT_EQ(PercentToUnits(percent), units) << percent;
}

TEST(PercentToUnits, OutsideTheRangeKeepsTheLowSixteenBits) {
    // 101 % is 66190 units; the low 16 bits are 654.
    EXPECT_EQ(PercentToUnits(101.0f), 654);
    // -1 % gives -654.85 + ... : integer part -654, whose low 16 bits are 64882.
    EXPECT_EQ(PercentToUnits(-1.0f), 65536 - 654);
    // Far beyond any integer type the low bits of a multiple of 65536 are 0.
    EXPECT_EQ(PercentToUnits(std::numeric_limits<float>::max()), 0);
    EXPECT_EQ(PercentToUnits(-std::numeric_limits<float>::max()), 0);
}

// Casting NaN or infinity straight to an integer is undefined in C++, so these cases hold the
// function to a defined result.
TEST(PercentToUnits, NonFiniteGivesZero) {
    EXPECT_EQ(PercentToUnits(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(PercentToUnits(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(PercentToUnits(-std::numeric_limits<float>::infinity()), 0);
}

struct MatchCase {
    BMM_Color_64 reference;
    BMM_Color_64 candidate;
    float tolerance;
    int expected;
};

TEST(ColorsMatch, WorkedExamples) {
    const BMM_Color_64 white{65535, 65535, 65535, 65535};
    const MatchCase cases[] = {
        {white, {58982, 58982, 58982, 0}, 10.0f, 1},  // value difference equals the units
        {white, {58981, 58981, 58981, 0}, 10.0f, 0},
        {white, {65535, 60000, 60000, 0}, 10.0f, 1},  // white has no hue: hue ignored
        {{1000, 1000, 1000, 0}, {1000, 1000, 1000, 65535}, 0.0f, 1},  // alpha ignored
        {{65535, 0, 0, 0}, {0, 65535, 0, 0}, 33.33f, 0},  // hue difference 21845
        {{65535, 0, 0, 0}, {0, 65535, 0, 0}, 33.34f, 1},
        {{65535, 0, 0, 0}, {65535, 0, 1, 0}, 99.99f, 0},  // no wrap-around at hue 0
        {{65535, 0, 0, 0}, {65535, 0, 1, 0}, 100.0f, 1},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(ColorsMatch(c.reference, c.candidate, c.tolerance), c.expected)
            << "tolerance " << c.tolerance;
        // The table lists each pair in one order only; the swapped call shows that the result does
        // not depend on which colour is the reference.
        EXPECT_EQ(ColorsMatch(c.candidate, c.reference, c.tolerance), c.expected) << "swapped";
    }
}

// The values are equal, so saturation alone decides. A spread of 4000 in 40000 gives 6553.5,
// rounded up to 6554, one more than the 6553 units of 10 %; a spread of 3999 gives 6552 and fits.
TEST(ColorsMatch, OneChromaticSideComparesSaturationWithZero) {
    // Grey against a faint red: hue skipped, saturation 6553 vs 0.
    const BMM_Color_64 grey{40000, 40000, 40000, 0};
    const BMM_Color_64 faintRed{40000, 36000, 36000, 0};  // saturation 6554
    EXPECT_EQ(ToHsv(faintRed).saturation, 6554);
    EXPECT_EQ(ColorsMatch(grey, faintRed, 10.0f), 0);
    const BMM_Color_64 fainterRed{40000, 36001, 36001, 0};  // saturation 6552
    EXPECT_EQ(ColorsMatch(grey, fainterRed, 10.0f), 1);
}

TEST(WithinTolerance, WorkedExamples) {
    EXPECT_EQ(WithinTolerance(65535, 58982, 10.0f), 1);
    EXPECT_EQ(WithinTolerance(58982, 65535, 10.0f), 1);
    EXPECT_EQ(WithinTolerance(65535, 58981, 10.0f), 0);
    EXPECT_EQ(WithinTolerance(0, 0, 0.0f), 1);
    EXPECT_EQ(WithinTolerance(0, 1, 0.0f), 0);
    EXPECT_EQ(WithinTolerance(0, 65535, 100.0f), 1);
    // A NaN tolerance acts like zero units here, so a difference of 1 is already too much.
    EXPECT_EQ(WithinTolerance(0, 1, std::numeric_limits<float>::quiet_NaN()), 0);
}

// The half-percent offset shifts both ends: 32440 * 100 / 65535 + 0.5 is about 50.0003, just
// inside, and 65208 gives about 100.001, just outside.
TEST(PercentScales, AlphaAndStrengthRangeEnds) {
    // Alpha seeds in the default 50 ... 100 range are exactly 32440 ... 65207.
    EXPECT_FALSE(InPercentRange(AlphaPercent(32439), 50.0f, 100.0f));
    EXPECT_TRUE(InPercentRange(AlphaPercent(32440), 50.0f, 100.0f));
    EXPECT_TRUE(InPercentRange(AlphaPercent(65207), 50.0f, 100.0f));
    EXPECT_FALSE(InPercentRange(AlphaPercent(65208), 50.0f, 100.0f));
    EXPECT_FALSE(InPercentRange(AlphaPercent(65535), 0.0f, 100.0f));  // 100.4999...
    EXPECT_DOUBLE_EQ(StrengthPercent(0), 0.5);
    EXPECT_DOUBLE_EQ(StrengthPercent(65535), 100.5);
    EXPECT_FALSE(InPercentRange(StrengthPercent(32439), 50.0f, 100.0f));
    EXPECT_TRUE(InPercentRange(StrengthPercent(32440), 50.0f, 100.0f));
    EXPECT_TRUE(InPercentRange(StrengthPercent(65207), 50.0f, 100.0f));
    EXPECT_FALSE(InPercentRange(StrengthPercent(65208), 50.0f, 100.0f));
}

}  // namespace
