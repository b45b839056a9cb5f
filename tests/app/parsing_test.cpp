// The small pieces under the commands: pixel conversions, frame patterns and
// ranges, settings files, and outputs renamed into place.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "app/frame_pattern.h"
#include "app/pending_outputs.h"
#include "app/pixel_convert.h"
#include "app/settings_file.h"
#include "run_selvane.h"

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

TEST(FramePatterns, NumbersFillTheRunOfHashes) {
    EXPECT_EQ(FramePath("shot.####.exr", 7), "shot.0007.exr");
    EXPECT_EQ(FramePath("shot.####.exr", 12345), "shot.12345.exr");
    EXPECT_EQ(FramePath("shot.#.exr", 0), "shot.0.exr");
    EXPECT_EQ(FramePath("dir.1/f_##", 3), "dir.1/f_03");
    EXPECT_EQ(FramePath("still.exr", 3), "still.exr");
    std::string error;
    EXPECT_TRUE(CheckFramePattern("a/b.###.png", error));
    EXPECT_FALSE(CheckFramePattern("a/b.png", error));
    EXPECT_FALSE(CheckFramePattern("#/b.###.png", error));
    EXPECT_NE(error.find("more than one"), std::string::npos);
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

TEST(PendingOutputs, RenamedIntoPlaceOnCommitAndRemovedOtherwise) {
    ScratchDir dir;
    {
        PendingOutputs outputs;
        const std::string temporary = outputs.Add(dir / "out.exr");
        EXPECT_EQ(temporary.substr(temporary.size() - 4), ".exr") << "writers choose by extension";
        EXPECT_EQ(temporary.substr(0, dir.Path().size()), dir.Path()) << "beside the target";
        std::ofstream(temporary) << "x";
    }
    EXPECT_TRUE(dir.Files().empty()) << "an uncommitted output leaves nothing behind";

    std::ofstream(dir / "out.exr") << "old";
    PendingOutputs outputs;
    std::ofstream(outputs.Add(dir / "out.exr")) << "new";
    std::ofstream(outputs.Add(dir / "mask.png")) << "mask";
    std::string error;
    ASSERT_TRUE(outputs.Commit(error)) << error;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"mask.png", "out.exr"}));
    std::ifstream in(dir / "out.exr");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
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
