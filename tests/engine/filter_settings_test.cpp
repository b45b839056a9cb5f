#include "engine/filter_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

template <typename T>
T At(const std::vector<uint8_t>& block, size_t offset) {
    T v;
    std::memcpy(&v, block.data() + offset, sizeof v);
    return v;
}

std::vector<uint8_t> Saved(const FilterSettings& s) {
    std::vector<uint8_t> block(SettingsBlockSize, 0xEE);
    EXPECT_EQ(SaveSettingsBlock(s, block.data()), 1);
    return block;
}

TEST(SettingsBlock, DefaultsAsStoredBytes) {
    const std::vector<uint8_t> b = Saved(DefaultSettings());
    EXPECT_EQ(b[0], 0xC8);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_EQ(b[2], 0x00);
    EXPECT_EQ(b[3], 0x00);
    struct IntField {
        size_t offset;
        int32_t value;
    };
    const IntField ints[] = {{0, 200},    {4, 1001}, {8, 1},     {12, 1},  {16, 1005}, {48, 0},
                             {52, 0},     {60, 0},   {64, 1},    {68, 1},  {72, 255},  {76, 0},
                             {80, 65535}, {84, 0},   {88, 1009}, {104, 0}, {108, 1010}};
    for (const IntField& f : ints)
        EXPECT_EQ(At<int32_t>(b, f.offset), f.value) << "offset " << f.offset;
    struct RealField {
        size_t offset;
        uint32_t bits;
    };
    const RealField reals[] = {{28, 0x41200000},  {32, 0x42480000}, {36, 0x42C80000},
                               {40, 0x42480000},  {44, 0x42C80000}, {56, 0x41200000},
                               {100, 0x41200000}, {112, 0x42C80000}};
    for (const RealField& f : reals)
        EXPECT_EQ(At<uint32_t>(b, f.offset), f.bits) << "offset " << f.offset;
    for (size_t offset : {20u, 22u, 24u, 26u, 92u, 94u, 96u, 98u})
        EXPECT_EQ(At<uint16_t>(b, offset), 65535) << "colour channel at " << offset;
}

TEST(SettingsBlock, ColourChannelsSitInOrderRGBA) {
    FilterSettings s = DefaultSettings();
    s.inputColor = {0x0102, 0x0304, 0x0506, 0x0708};
    s.userColor = {0x1112, 0x1314, 0x1516, 0x1718};
    const std::vector<uint8_t> b = Saved(s);
    EXPECT_EQ(b[20], 0x02);
    EXPECT_EQ(b[21], 0x01);
    EXPECT_EQ(At<uint16_t>(b, 22), 0x0304);
    EXPECT_EQ(At<uint16_t>(b, 26), 0x0708);
    EXPECT_EQ(At<uint16_t>(b, 92), 0x1112);
    EXPECT_EQ(At<uint16_t>(b, 98), 0x1718);
}

TEST(SettingsBlock, LoadAcceptsVersions100And200AsPlainCopies) {
    for (int32_t version : {100, 200}) {
        FilterSettings source = DefaultSettings();
        source.version = version;
        source.boundaryWidth = -7;  // taken as stored: no field is checked
        source.alphaMin = 90.0f;
        source.alphaMax = 10.0f;
        std::vector<uint8_t> block = Saved(source);
        FilterSettings target = DefaultSettings();
        ASSERT_EQ(LoadSettingsBlock(target, block.data()), 1) << version;
        EXPECT_EQ(std::memcmp(&target, block.data(), SettingsBlockSizeOf(version)), 0);
        EXPECT_EQ(Saved(target), block) << "a save writes the loaded block back unchanged";
    }
}

// Each layout's block is read to its own end and no further: the block sits
// alone in an allocation of exactly its size, where a longer read is caught
// by the sanitizers.
TEST(SettingsBlock, LoadReadsExactlyTheBytesOfItsLayout) {
    for (const SettingsLayout& layout : kSettingsLayouts) {
        SCOPED_TRACE(layout.version);
        FilterSettings source = DefaultSettings();
        source.version = layout.version;
        source.tintAmount = -42.0f;
        source.userAlpha = 12.5f;
        const std::vector<uint8_t> saved = Saved(source);
        std::unique_ptr<uint8_t[]> block(new uint8_t[layout.size]);
        std::memcpy(block.get(), saved.data(), layout.size);

        FilterSettings target = DefaultSettings();
        target.colorTolerance = 3.0f;
        ASSERT_EQ(LoadSettingsBlock(target, block.get()), 1);
        const std::vector<uint8_t> loaded = Saved(target);
        EXPECT_EQ(std::memcmp(loaded.data(), block.get(), layout.size), 0);
        // Members newer than the layout take their defaults.
        const std::vector<uint8_t> defaults = Saved(DefaultSettings());
        EXPECT_TRUE(
            std::equal(loaded.begin() + layout.size, loaded.end(), defaults.begin() + layout.size));
    }
    EXPECT_EQ(SettingsBlockSizeOf(SettingsVersionCurrent), sizeof(FilterSettings));
    EXPECT_EQ(SettingsBlockSizeOf(SettingsVersionOld), 116u);
    EXPECT_EQ(SettingsBlockSizeOf(201), 0u);
}

TEST(SettingsBlock, LoadRefusesOtherVersionsAndKeepsEarlierSettings) {
    FilterSettings target = DefaultSettings();
    FilterSettings old = DefaultSettings();
    old.version = 100;
    old.tintAmount = -42.0f;
    std::vector<uint8_t> oldBlock = Saved(old);
    ASSERT_EQ(LoadSettingsBlock(target, oldBlock.data()), 1);
    const std::vector<uint8_t> before = Saved(target);

    for (int32_t version : {0, 101, 199, 201, -200, 0x00C80000}) {
        FilterSettings other = DefaultSettings();
        other.version = version;
        other.tintAmount = 77.0f;
        std::vector<uint8_t> block = Saved(other);
        EXPECT_EQ(LoadSettingsBlock(target, block.data()), 0) << version;
        EXPECT_EQ(Saved(target), before) << "refused version " << version << " changed settings";
    }
    EXPECT_EQ(target.version, 100);
}

TEST(SettingsBlock, NullPointers) {
    FilterSettings s = DefaultSettings();
    EXPECT_EQ(LoadSettingsBlock(s, nullptr), 0);
    EXPECT_EQ(SaveSettingsBlock(s, nullptr), 0);
    EXPECT_EQ(s.version, 200);
}

}  // namespace
