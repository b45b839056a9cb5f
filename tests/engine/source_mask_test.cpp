#include <gtest/gtest.h>

#include "engine/selection_engine.h"
#include "support/frame_builder.h"

namespace {

class SourceMask : public testing::Test {
protected:
    int Build(Bitmap* frame) {
        engine.BindSource(frame);
        return engine.BuildSourceMask();
    }
    std::string Picture(int width) { return MaskPicture(*engine.SourceMask(), width); }
    SelectionEngine engine;
};

TEST_F(SourceMask, EntireImageSetsEveryBit) {
    engine.Settings().sourceMode = SourceEntireImage;
    BitmapPtr frame = MakeFrame(4, 3);
    ASSERT_EQ(Build(frame.get()), 1);
    EXPECT_EQ(engine.SourceMask()->GetSize(), 12u);
    EXPECT_EQ(engine.SourceMask()->NumberSet(), 12u);
}

TEST_F(SourceMask, ChannelModesMatchTheIdExactly) {
    BitmapPtr frame = MakeFrame(5, 2);
    DrawEffects(*frame, {"01210",
                         "10002"});
    DrawObjects(*frame, {"12321",
                         "21112"});
    struct Case {
        int32_t mode;
        int32_t effectsId;
        int32_t objectId;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {SourceEffectsChannel, 1, 0, {".#.#.", "#...."}},
        {SourceEffectsChannel, 0, 0, {"#...#", ".###."}},
        {SourceEffectsChannel, 2, 1, {"..#..", "....#"}},
        {SourceObjectChannel, 0, 1, {"#...#", ".###."}},
        {SourceObjectChannel, 0, 2, {".#.#.", "#...#"}},
        {1003, 0, 3, {"..#..", "....."}},  // an unknown mode reads the object channel
        {SourceEffectsChannel, 256 + 1, 0, {".....", "....."}},  // out of range: no wrap
        {SourceEffectsChannel, -255, 0, {".....", "....."}},
        {SourceObjectChannel, 0, 65536 + 1, {".....", "....."}},
        {SourceObjectChannel, 0, -1, {".....", "....."}},
    };
    for (const Case& c : cases) {
        engine.Settings().sourceMode = c.mode;
        engine.Settings().sourceEffectsId = c.effectsId;
        engine.Settings().sourceObjectId = c.objectId;
        ASSERT_EQ(Build(frame.get()), 1);
        EXPECT_EQ(Picture(5), MaskPicture(c.expected))
            << "mode " << c.mode << " ids " << c.effectsId << "/" << c.objectId;
    }
}

TEST_F(SourceMask, HighIdsCompareAsUnsigned) {
    BitmapPtr frame = MakeFrame(2, 1, {}, EffectsChannel | ObjectChannel);
    uint32_t type;
    static_cast<uint8_t*>(frame->Storage()->ChannelData(EffectsChannel, &type))[1] = 255;
    static_cast<uint16_t*>(frame->Storage()->ChannelData(ObjectChannel, &type))[0] = 65535;
    engine.Settings().sourceMode = SourceEffectsChannel;
    engine.Settings().sourceEffectsId = 255;
    ASSERT_EQ(Build(frame.get()), 1);
    EXPECT_EQ(Picture(2), ".#\n");
    engine.Settings().sourceMode = SourceObjectChannel;
    engine.Settings().sourceObjectId = 65535;
    ASSERT_EQ(Build(frame.get()), 1);
    EXPECT_EQ(Picture(2), "#.\n");
}

TEST_F(SourceMask, MissingChannelFailsAndLeavesTheMaskEmpty) {
    BitmapPtr frame = MakeFrame(3, 1, {}, EffectsChannel | ObjectChannel);
    DrawEffects(*frame, {"111"});
    DrawObjects(*frame, {"111"});
    engine.Settings().sourceMode = SourceEffectsChannel;
    ASSERT_EQ(Build(frame.get()), 1);
    EXPECT_EQ(Picture(3), "###\n");

    BitmapPtr plain = MakeFrame(3, 1);
    for (int32_t mode : {int32_t(SourceEffectsChannel), int32_t(SourceObjectChannel), 7}) {
        engine.Settings().sourceMode = mode;
        EXPECT_EQ(Build(plain.get()), 0) << mode;
        EXPECT_EQ(engine.SourceMask()->NumberSet(), 0u) << mode;
    }
    // A channel the host cannot hand over counts as missing.
    Faults(*frame).RefuseChannels(EffectsChannel);
    engine.Settings().sourceMode = SourceEffectsChannel;
    EXPECT_EQ(Build(frame.get()), 0);
    Faults(*frame).RefuseChannels(0);
    // The next successful run fills the mask from scratch.
    EXPECT_EQ(Build(frame.get()), 1);
    EXPECT_EQ(Picture(3), "###\n");
}

TEST_F(SourceMask, FrameWithoutStorage) {
    BitmapPtr empty(TheManager->CreateWithoutStorage());
    engine.Settings().sourceMode = SourceEntireImage;
    EXPECT_EQ(Build(empty.get()), 1);
    EXPECT_EQ(engine.SourceMask()->GetSize(), 0u);
    for (int32_t mode : {int32_t(SourceEffectsChannel), int32_t(SourceObjectChannel)}) {
        engine.Settings().sourceMode = mode;
        EXPECT_EQ(Build(empty.get()), 0);
    }
}

}  // namespace
