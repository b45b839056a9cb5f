// The small pieces under the commands: pixel conversions, frame patterns and
// ranges, settings files, and outputs renamed into place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include "files/frame_pattern.h"
#include "files/plain_text.h"
#include "frames/pixel_convert.h"
#include "run_selvane.h"
#include "settings/settings_file.h"

namespace {

TEST(PixelConversions, ExactWhereTheValuesAllow) {
    for (unsigned c = 0; c < 256; ++c) EXPECT_EQ(Widen8(uint8_t(c)), c * 257);
    // Every 16-bit value survives the trip through a float channel.
    for (unsigned v = 0; v < 65536; ++v) ASSERT_EQ(RealTo16(Real16(uint16_t(v))), v) << v;
    struct Case {
        double real;
        uint16_t expected;
    };
    const Case cases[] = {{-1.0, 0},    {0.0, 0},          {0.4 / 65535, 0},  {0.6 / 65535, 1},
                          {0.5, 32768}, {1.0, 65535},      {1.0001, 65535},   {1e30, 65535},
                          {-1e30, 0},   {std::nan(""), 0}, {INFINITY, 65535}, {-INFINITY, 0}};
    for (const Case& c : cases) EXPECT_EQ(RealTo16(c.real), c.expected) << c.real;
}

TEST(PixelConversions, IdsAreWholeNumbersInRange) {
    EXPECT_TRUE(IsWholeId(0, 255));
    EXPECT_TRUE(IsWholeId(255, 255));
    EXPECT_FALSE(IsWholeId(256, 255));
    EXPECT_FALSE(IsWholeId(-1, 255));
    EXPECT_FALSE(IsWholeId(1.5, 65535));
    EXPECT_FALSE(IsWholeId(std::nan(""), 65535));
    EXPECT_FALSE(IsWholeId(INFINITY, 65535));
    EXPECT_TRUE(IsWholeId(65535, 65535));
}

TEST(FramePatterns, EveryFormOfThePlaceTakesTheNumber) {
    struct Case {
        const char* pattern;
        long frame;
        const char* path;
    };
    const Case cases[] = {
        {"shot.####.exr", 7, "shot.0007.exr"},
        {"shot.####.exr", 12345, "shot.12345.exr"},
        {"shot.#.exr", 0, "shot.0.exr"},
        {"dir.1/f_##", 3, "dir.1/f_03"},
        {"shot.@@@@.exr", 42, "shot.0042.exr"},
        {"shot.@.exr", 42, "shot.42.exr"},
        {"shot.%04d.exr", 42, "shot.0042.exr"},
        {"shot.%4d.exr", 42, "shot.0042.exr"},
        {"shot.%d.exr", 42, "shot.42.exr"},
        {"shot.%d.exr", 9223372036854775807L, "shot.9223372036854775807.exr"},
        {"still.exr", 3, "still.exr"},
        // Escapes make the characters plain; a stray '%' is plain as it is.
        {"take\\#2/shot.####.exr", 5, "take#2/shot.0005.exr"},
        {"100%%/f.%03d.png", 5, "100%/f.005.png"},
        {"50%/f.#.png", 5, "50%/f.5.png"},
        {"a\\@b\\%d.#", 1, "a@b%d.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(FramePath(c.pattern, c.frame), c.path) << c.pattern;

    struct Check {
        const char* pattern;
        bool sequence;  ///< holds a place
        bool valid;     ///< holds exactly one
    };
    const Check checks[] = {
        {"a/b.###.png", true, true},      {"a/b.%04d.png", true, true},
        {"a/b.@@.png", true, true},       {"a/b.png", false, false},
        {"#/b.###.png", true, false},     {"b.#@.png", true, false},
        {"b.%d.%d.png", true, false},     {"take\\#2/b.png", false, false},
        {"take\\#2/b.#.png", true, true}, {"100%.png", false, false},
    };
    for (const Check& c : checks) {
        std::string error;
        EXPECT_EQ(HasFrameRun(c.pattern), c.sequence) << c.pattern;
        EXPECT_EQ(CheckFramePattern(c.pattern, error), c.valid) << c.pattern;
        if (c.sequence && !c.valid) {
            EXPECT_NE(error.find("more than one"), std::string::npos);
        }
    }
}

TEST(FramePatterns, FramesOnDiskAreFoundInOrderInThePatternsSpelling) {
    ScratchDir dir;
    for (const char* name : {"s.0010.exr", "s.0002.exr", "s.12345.exr", "s.002.exr", "s.0003.png",
                             "s.00a1.exr", "t.0001.exr", ".s.0004.exr", "s.0005.exr.tmp"})
        std::ofstream(dir / name) << "x";
    std::vector<long> frames;
    std::string error;
    for (const char* pattern : {"s.####.exr", "s.@@@@.exr", "s.%04d.exr"}) {
        ASSERT_TRUE(FindFrames(dir / pattern, frames, error)) << error;
        EXPECT_EQ(frames, (std::vector<long>{2, 10, 12345})) << pattern;
    }
    ASSERT_TRUE(FindFrames(dir / "s.%d.exr", frames, error)) << error;
    EXPECT_EQ(frames, (std::vector<long>{12345})) << "unpadded: 0010 is not how it writes 10";

    EXPECT_FALSE(FindFrames(dir / "none.####.exr", frames, error));
    EXPECT_NE(error.find("--frames"), std::string::npos) << error;
    EXPECT_FALSE(FindFrames(dir / "missing/s.####.exr", frames, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(FindFrames(dir / "d.####/s.exr", frames, error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

TEST(FramePatterns, RangesListFramesInOrderOnce) {
    struct Case {
        const char* text;
        std::vector<long> frames;  ///< empty: refused
    };
    const Case cases[] = {
        {"1-4", {1, 2, 3, 4}},
        {"7", {7}},
        {"0-0", {0}},
        {"3-5,1,4-6", {3, 4, 5, 1, 6}},
        {"5-1", {}},
        {"", {}},
        {"a-b", {}},
        {"1-", {}},
        {"-3", {}},
        {"1-3,", {}},
        {"1.5", {}},
        {"0-99999999", {}},
        {"5-8,1-6,7,2-9", {5, 6, 7, 8, 1, 2, 3, 4, 9}},
        {"3,3,3", {3}},
        {"0--0", {}},
        {"1, 2", {}},
        {"+1", {}},
    };
    for (const Case& c : cases) {
        std::vector<long> frames;
        std::string error;
        const bool ok = ParseFrameRange(c.text, frames, error);
        EXPECT_EQ(ok, !c.frames.empty()) << c.text << ": " << error;
        if (ok) {
            EXPECT_EQ(frames, c.frames) << c.text;
        }
    }
}

TEST(FramePatterns, RangesNearTheLargestNumberStayBounded) {
    constexpr long Max = std::numeric_limits<long>::max();
    std::vector<long> frames;
    std::string error;
    ASSERT_TRUE(ParseFrameRange("9223372036854775806-9223372036854775807", frames, error)) << error;
    EXPECT_EQ(frames, (std::vector<long>{Max - 1, Max}));
    ASSERT_TRUE(ParseFrameRange("9223372036854775807,9223372036854775800-9223372036854775807",
                                frames, error));
    EXPECT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames.front(), Max);
    for (const char* text : {"0-9223372036854775807", "9223372036854775807-9223372036854775808",
                             "1-99999999999999999999", "9223372036854775807,0-9223372036854775806"})
        EXPECT_FALSE(ParseFrameRange(text, frames, error)) << text;
}

TEST(FramePatterns, FrameSetsMergeRunsInAnyOrderAndHoldOnlyTheRuns) {
    struct Case {
        std::vector<std::pair<long, long>> added;
        std::string text;
        unsigned long count;
    };
    const long most = std::numeric_limits<long>::max();
    const Case cases[] = {
        {{{5, 5}, {1, 3}, {4, 4}}, "1-5", 5},
        {{{10, 20}, {1, 2}, {15, 30}, {22, 25}}, "1, 2, 10-30", 23},
        {{{7, 7}, {9, 9}, {8, 8}}, "7-9", 3},
        {{{1, 1}, {3, 3}, {0, 10}}, "0-10", 11},
        {{{most, most}, {0, 0}}, "0, " + std::to_string(most), 2},
        {{{0, most}}, "0-" + std::to_string(most), (unsigned long)(most) + 1},
    };
    for (const Case& c : cases) {
        FrameSet set;
        for (const auto& [first, last] : c.added) set.Add(first, last);
        EXPECT_EQ(FrameSetText(set, WholeList), c.text);
        EXPECT_EQ(set.Count(), c.count) << c.text;
    }
    FrameSet set;
    set.Add(1, 10);
    set.Add(20, 30);
    EXPECT_EQ(FrameSetText(set.Without(1)), "2-10, 20-30");
    EXPECT_EQ(FrameSetText(set.Without(5)), "1-4, 6-10, 20-30");
    EXPECT_EQ(FrameSetText(set.Without(15)), "1-10, 20-30");
    EXPECT_EQ(set.Without(30).Count(), 20u);
    EXPECT_TRUE(set.Contains(20));
    EXPECT_FALSE(set.Contains(15));
    EXPECT_EQ(set.Gaps(0, 40), (std::vector<std::pair<long, long>>{{0, 0}, {11, 19}, {31, 40}}));
    EXPECT_EQ(set.Gaps(3, 8), (std::vector<std::pair<long, long>>{}));
    EXPECT_EQ(set.Gaps(9, 21), (std::vector<std::pair<long, long>>{{11, 19}}));
    // The set takes what the list takes, refuses what it refuses, and holds runs.
    for (const char* text : {"1-3,2-6,10", "5,1-4", "0-9999999"}) {
        std::vector<long> frames;
        std::string error;
        ASSERT_TRUE(ParseFrameRange(text, frames, error)) << error;
        std::sort(frames.begin(), frames.end());
        FrameSet parsed;
        ASSERT_TRUE(ParseFrameSet(text, parsed, error)) << error;
        EXPECT_EQ(FrameSetText(parsed, WholeList), FrameListText(frames, WholeList)) << text;
    }
    for (const char* text : {"", "2-1", "0-10000000", "x", "1,,2"}) {
        FrameSet parsed;
        std::string error;
        EXPECT_FALSE(ParseFrameSet(text, parsed, error)) << text;
    }
}

TEST(FramePatterns, FrameListsAreWrittenAsRanges) {
    EXPECT_EQ(FrameListText({1, 2, 3, 4, 7, 9, 10, 12, 13, 14}), "1-4, 7, 9, 10, 12-14");
    EXPECT_EQ(FrameListText({}), "");
    std::vector<long> many;
    for (long f = 0; f < 1000; f += 2) many.push_back(f);
    const std::string text = FrameListText(many, 40);
    EXPECT_LT(text.size(), 60u);
    EXPECT_EQ(text.substr(text.size() - 3), "...");
}

TEST(FramePatterns, TheFrameBoundHoldsForAWholeList) {
    // Each range alone is within ten million frames; together they are not.
    std::vector<long> frames;
    std::string error;
    EXPECT_FALSE(ParseFrameRange("0-9,10-10000005", frames, error));
    EXPECT_NE(error.find("ten million"), std::string::npos) << error;
    EXPECT_TRUE(ParseFrameRange("0-9,0-9,10-19", frames, error)) << "repeats count once";
    EXPECT_EQ(frames.size(), 20u);
    // Ten million distinct frames are fine, however often they are listed.
    EXPECT_TRUE(ParseFrameRange("0-9999999,5-9,0-9999999", frames, error)) << error;
    EXPECT_EQ(frames.size(), 10000000u);
    EXPECT_EQ(frames.back(), 9999999);
}

TEST(RangeLists, OneReaderForTypedListsAndListsAnotherProgramWrote) {
    using Ranges = std::vector<std::pair<long, long>>;
    constexpr long Max = std::numeric_limits<long>::max();
    // The same text read as a person's list (a space may follow a comma) and as
    // a program's (numbers of any size, held as the largest); refused: nullopt.
    struct Case {
        const char* text;
        std::optional<Ranges> typed, written;
    };
    const Case cases[] = {
        {"1-7,9,12-14", Ranges{{1, 7}, {9, 9}, {12, 14}}, Ranges{{1, 7}, {9, 9}, {12, 14}}},
        {"9,1-3", Ranges{{9, 9}, {1, 3}}, Ranges{{9, 9}, {1, 3}}},  // as given: no sorting
        {"0-0", Ranges{{0, 0}}, Ranges{{0, 0}}},
        {"", Ranges{}, Ranges{}},
        {"16, 20-21", Ranges{{16, 16}, {20, 21}}, std::nullopt},
        {"0-9223372036854775807", Ranges{{0, Max}}, Ranges{{0, Max}}},
        {"9223372036854775808", std::nullopt, Ranges{{Max, Max}}},
        {"5-99999999999999999999999", std::nullopt, Ranges{{5, Max}}},
        {"99999999999999999999-5", std::nullopt, std::nullopt},  // reversed once held
        {"3-1", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {"1-", std::nullopt, std::nullopt},
        {"1-2-3", std::nullopt, std::nullopt},
        {"1,", std::nullopt, std::nullopt},
        {"1, ", std::nullopt, std::nullopt},
        {",1", std::nullopt, std::nullopt},
        {"1,,2", std::nullopt, std::nullopt},
        {"1 ,2", std::nullopt, std::nullopt},
        {"1,  2", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"3-9%2", std::nullopt, std::nullopt},  // a job manager's limit is its caller's to cut
    };
    for (const Case& c : cases) {
        RangeListForm typed;
        typed.spaceAfterComma = true;
        RangeListForm written;
        written.saturate = true;
        for (const auto& [form, want] :
             {std::pair{typed, c.typed}, std::pair{written, c.written}}) {
            Ranges ranges{{1, 1}};
            const bool ok = ParseRangeList(c.text, ranges, form);
            EXPECT_EQ(ok, want.has_value()) << "'" << c.text << "' saturate " << form.saturate;
            if (ok && want) {
                EXPECT_EQ(ranges, *want) << c.text;
            }
        }
    }
    // The unsigned reading saturates at its own largest value.
    std::vector<std::pair<size_t, size_t>> tasks;
    RangeListForm written;
    written.saturate = true;
    ASSERT_TRUE(ParseRangeList("2-18446744073709551616", tasks, written));
    EXPECT_EQ(tasks, (std::vector<std::pair<size_t, size_t>>{{2, SIZE_MAX}}));
}

TEST(SettingsFiles, OnlyBlocksOfExactly116BytesAreRead) {
    ScratchDir dir;
    FilterSettings s{};
    std::string error;
    EXPECT_FALSE(ReadSettingsFile(dir / "none.bin", s, error));
    EXPECT_NE(error.find("none.bin"), std::string::npos);
    for (size_t size : {0, 4, 115, 117, 4096}) {
        std::ofstream(dir / "s.bin", std::ios::binary) << std::string(size, '\x01');
        EXPECT_FALSE(ReadSettingsFile(dir / "s.bin", s, error)) << size;
        EXPECT_NE(error.find(std::to_string(size) + " bytes"), std::string::npos) << error;
    }
    FilterSettings written{};
    written.version = 100;
    written.boundaryWidth = -5;
    ASSERT_TRUE(WriteSettingsFile(dir / "s.bin", written, error)) << error;
    ASSERT_TRUE(ReadSettingsFile(dir / "s.bin", s, error)) << error;
    EXPECT_EQ(std::memcmp(&s, &written, sizeof s), 0);
}

}  // namespace
