// Colours from the command line in each form, and colours picked from a pixel.

#include "settings/colour_option.h"

#include <gtest/gtest.h>

#include "engine/colour_model.h"

namespace {

// Covers hex, whole numbers on the 16-bit scale, and reals where 1.0 is full. The form decides the
// scale: a red of 1 stays 1 in "1,2,3,65535" but becomes 65535 in "1.0,0.2,0".
TEST(ColourOptions, EachFormGivesTheValuesItNames) {
    struct Case {
        const char* text;
        BMM_Color_64 expected;
    };
    const BMM_Color_64 start{1, 2, 3, 4};  // alpha kept when only three are given
    // Hex bytes are multiplied by 257, so FF gives 65535. Reals are multiplied by 65535 and
    // rounded: 0.5 gives 32767.5, hence 32768, and 0.00001 gives 0.655, hence 1. One real makes
    // the whole list real, which is why the last row's plain 1 is a full alpha.
    const Case cases[] = {
        {"#FF0000", {65535, 0, 0, 4}},
        {"#c03020", {0xC0 * 257, 0x30 * 257, 0x20 * 257, 4}},
        {"65535,0,0", {65535, 0, 0, 4}},
        {"1,2,3,65535", {1, 2, 3, 65535}},
        {"1.0,0.2,0", {65535, 13107, 0, 4}},
        {"0.5, 0.25, 1e0, 0.", {32768, 16384, 65535, 0}},
        {"1.5,-0.2,0.00001,1", {65535, 0, 1, 65535}},  // clamped, rounded
    };
    for (const Case& c : cases) {
        BMM_Color_64 colour = start;
        std::string error;
        ASSERT_TRUE(ParseColourText(c.text, colour, error)) << c.text << ": " << error;
        EXPECT_EQ(colour.r, c.expected.r) << c.text;
        EXPECT_EQ(colour.g, c.expected.g) << c.text;
        EXPECT_EQ(colour.b, c.expected.b) << c.text;
        EXPECT_EQ(colour.a, c.expected.a) << c.text;
    }
    // Whole numbers out of range are refused, while the reals above are clamped. Values that are
    // not finite are refused even among reals.
    for (const char* bad : {"#FF00", "#GG0000", "1,2", "1,2,3,4,5", "65536,0,0", "-1,0,0",
                            "nan,0.0,0", "1.0,inf,0", "red"}) {
        BMM_Color_64 colour = start;
        std::string error;
        EXPECT_FALSE(ParseColourText(bad, colour, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ColourOptions, NotesShowTheExactHexTheSwatchFormAndTheReals) {
    EXPECT_EQ(ColourNote({65535, 0, 0, 65535}), "(#FF0000; reals 1,0,0,1)");
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // swatch keeps the high byte without rounding: 0x30FF shows as 30, though dividing by 257
    // gives nearly 49, or 31 in hex.
    EXPECT_EQ(
        ColourNote({0xC0FF, 0x30FF, 0x20FF, 65535}).rfind("(dialog swatch #C03020; reals 0.75", 0),
        0u);
    EXPECT_EQ(ColourNote({32768, 2, 3, 0}).rfind("(reals 0.500008,", 0), 0u);
    // Every note's hex form reads back as the same colour.
    for (unsigned c = 0; c < 256; c += 17) {
        // Multiples of 257 have two equal bytes, so hex holds them exactly. For c = 17, red is
        // 0x1111 and blue is 0xEEEE.
        BMM_Color_64 exact{uint16_t(c * 257), 0, uint16_t(65535 - c * 257), 65535};
        const std::string note = ColourNote(exact);
        BMM_Color_64 back{0, 0, 0, 65535};
        std::string error;
        // Skips the opening bracket and takes the seven characters of #RRGGBB.
        ASSERT_TRUE(ParseColourText(note.substr(1, 7), back, error)) << note;
        EXPECT_EQ(back.r, exact.r);
        EXPECT_EQ(back.b, exact.b);
    }
}

TEST(ColourOptions, PickTakesWhatTheRuleMatches) {
    FrameImage frame;
    frame.Resize(3, 2);
    frame.pixels[frame.Index(2, 1)] = {100, 200, 300, 40000};
    frame.pixels[frame.Index(0, 1)] = {0, 0, 0, 65535};
    FilterSettings s = DefaultSettings();
    std::string what, error;

    s.inputMode = InputColor;
    ASSERT_TRUE(PickFromPixel(frame, 2, 1, s, what, error)) << error;
    EXPECT_EQ(s.inputColor.r, 100);
    EXPECT_EQ(s.inputColor.b, 300);
    EXPECT_EQ(s.inputColor.a, 40000);
    EXPECT_NE(what.find("100,200,300,40000"), std::string::npos) << what;

    // The alpha range holds the picked alpha as the rule measures it, and no other.
    s.inputMode = InputAlpha;
    // One partial alpha, and one at the top of the range.
    for (int x : {2, 0}) {
        const uint16_t a = frame.pixels[frame.Index(x, 1)].a;
        ASSERT_TRUE(PickFromPixel(frame, x, 1, s, what, error)) << error;
        EXPECT_TRUE(InPercentRange(AlphaPercent(a), s.alphaMin, s.alphaMax)) << what;
        EXPECT_FALSE(InPercentRange(AlphaPercent(uint16_t(a - 1)), s.alphaMin, s.alphaMax));
        // At 65535, adding one would wrap to 0 in 16 bits, so there is no upper neighbour to test.
        if (a < 65535) {
            EXPECT_FALSE(InPercentRange(AlphaPercent(uint16_t(a + 1)), s.alphaMin, s.alphaMax));
        }
    }

    // Columns run from 0 to 2, so 3 is the first one outside.
    EXPECT_FALSE(PickFromPixel(frame, 3, 0, s, what, error));
    EXPECT_NE(error.find("outside the frame, which is 3 x 2"), std::string::npos) << error;
    s.inputMode = InputEdge;
    EXPECT_FALSE(PickFromPixel(frame, 0, 0, s, what, error));

    int x = 0, y = 0;
    EXPECT_TRUE(ParsePixelPosition(" 12, 7", x, y, error));
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 7);
    // The last entry does not fit in a 32-bit int and must be refused, not wrapped into some other
    // position.
    for (const char* bad : {"12", "-1,0", "1,2,3", "a,b", "99999999999,0"})
        EXPECT_FALSE(ParsePixelPosition(bad, x, y, error)) << bad;
}

}  // namespace
