#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/selection_engine.h"
#include "engine/settings_table.h"
#include "engine/written_parts.h"
#include "support/frame_builder.h"
#include "support/recording_progress_window.h"
#include "window_runs.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Frames whose effects channel marks the selection: digit 1 is selected, taken
// as it is (the entire source), so every test here exercises the output stage.
class OutputWriter : public testing::Test {
protected:
    void SetUp() override {
        FilterSettings& s = engine.Settings();
        s.sourceMode = SourceEffectsChannel;
        s.sourceEffectsId = 1;
        s.inputMode = InputEntireSource;
        s.writeEffectsId = 0;
    }
    void TearDown() override {
        TestBitmaps().SetCreateHook(nullptr);
        TestBitmaps().FailCreateNumber(-1);
    }
    FilterSettings& settings() { return engine.Settings(); }

    /// One selected pixel of colour c beside one unselected pixel of the same colour.
    BitmapPtr Pair(BMM_Color_64 c) {
        BitmapPtr f = MakeFrame(2, 1, c);
        DrawEffects(*f, {"10"});
        Faults(*f).ClearFaults();
        return f;
    }
    int Run(Bitmap* frame) { return RunWithWindow(engine, frame, window.Handle()); }

    SelectionEngine engine;
    RecordingProgressWindow window;
};

TEST_F(OutputWriter, EmptySelectionAddsWantedChannelsAndChangesNothingElse) {
    settings().writeEffectsId = 1;
    settings().writeObjectId = 1;
    settings().writeColor = 1;
    settings().writeAlpha = 1;
    BitmapPtr frame = MakeFrame(3, 2, {10, 20, 30, 40});
    DrawEffects(*frame, {"000", "000"});
    Faults(*frame).ClearFaults();
    const long live = TheManager->LiveBitmaps();
    TestBitmaps().FailCreateNumber(-1);  // restarts the count
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(TestBitmaps().CreateCount(), 1) << "one snapshot";
    EXPECT_EQ(TheManager->LiveBitmaps(), live) << "the snapshot is released";
    EXPECT_EQ(frame->Storage()->PresentChannels(), EffectsChannel | ObjectChannel);
    EXPECT_EQ(Faults(*frame).WriteCount(), 0);
    EXPECT_EQ(ObjectAt(*frame, 2, 1), 0) << "an added channel starts at 0";
}

TEST_F(OutputWriter, IdsGoToSelectedPixelsOnly) {
    settings().writeEffectsId = 1;
    settings().effectsIdValue = 255;
    settings().writeObjectId = 1;
    settings().objectIdValue = 0x12345;  // low 16 bits are written
    BitmapPtr frame = MakeFrame(4, 2);
    DrawEffects(*frame, {"1021", "3110"});
    DrawObjects(*frame, {"5555", "6666"});
    ASSERT_EQ(Run(frame.get()), 1);
    const uint8_t effects[2][4] = {{255, 0, 2, 255}, {3, 255, 255, 0}};
    const uint16_t objects[2][4] = {{0x2345, 5, 5, 0x2345}, {6, 0x2345, 0x2345, 6}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(EffectsAt(*frame, x, y), effects[y][x]) << x << "," << y;
            EXPECT_EQ(ObjectAt(*frame, x, y), objects[y][x]) << x << "," << y;
        }
    EXPECT_EQ(Faults(*frame).WriteCount(), 0) << "IDs go straight into the arrays";
}

TEST_F(OutputWriter, EffectsIdKeepsItsLowByte) {
    settings().writeEffectsId = 1;
    settings().effectsIdValue = 0x1FF;
    BitmapPtr frame = Pair({});
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(EffectsAt(*frame, 0, 0), 0xFF);
}

struct TintCase {
    float tint;
    uint16_t in;
    uint16_t out;
};

TEST_F(OutputWriter, TintShiftsEachColourChannel) {
    const TintCase cases[] = {
        {100.0f, 0, 65535},     {100.0f, 12345, 65535}, {-100.0f, 65535, 0},
        {10.0f, 0, 6554},       {10.0f, 65535, 65535},  {10.0f, 32768, 39322},
        {0.0f, 0, 0},           {0.0f, 777, 777},       {0.0f, 65535, 65535},
        {-10.0f, 6553, 0},      {-10.0f, 6554, 1},      {-10.0f, 6555, 2},
        {kNaN, 4321, 4321},     {kInf, 5, 65535},       {-kInf, 5, 0},
        {3.0e38f, 5, 65535},    {-3.0e38f, 60000, 0},
    };
    settings().writeColor = 1;
    settings().colorMode = ColorTint;
    for (const TintCase& c : cases) {
        settings().tintAmount = c.tint;
        BitmapPtr frame = Pair({c.in, c.in, c.in, 1234});
        ASSERT_EQ(Run(frame.get()), 1);
        const BMM_Color_64 got = PixelAt(*frame, 0, 0);
        EXPECT_EQ(got.r, c.out) << "tint " << c.tint << " on " << c.in;
        EXPECT_EQ(got.g, c.out);
        EXPECT_EQ(got.b, c.out);
        EXPECT_EQ(got.a, 1234) << "alpha stays as read";
        EXPECT_EQ(PixelAt(*frame, 1, 0).r, c.in) << "unselected pixel untouched";
    }
}

// A host that merges the result into its own file keeps every stored value the
// filter did not replace, by what PartsWritten says: over every mode code, known
// or only loadable, it must say exactly what the filter wrote.
TEST_F(OutputWriter, PartsWrittenSaysWhatEveryModeCodeWrites) {
    std::vector<int32_t> colourCodes{0, -1, 1, 12345};
    for (const ModeCode& m : kColorModeCodes) colourCodes.push_back(m.code);
    std::vector<int32_t> alphaCodes{0, -1, 1, 12345};
    for (const ModeCode& m : kAlphaModeCodes) alphaCodes.push_back(m.code);
    const BMM_Color_64 before{1000, 2000, 3000, 4000};
    for (int32_t colourMode : colourCodes)
        for (int32_t alphaMode : alphaCodes)
            for (int writes : {0, 1}) {
                settings().writeColor = writes;
                settings().writeAlpha = writes;
                settings().colorMode = colourMode;
                settings().alphaMode = alphaMode;
                const WrittenParts parts = PartsWritten(settings());
                BitmapPtr frame = Pair(before);
                ASSERT_EQ(Run(frame.get()), 1);
                const BMM_Color_64 got = PixelAt(*frame, 0, 0);
                const bool colourChanged =
                    got.r != before.r || got.g != before.g || got.b != before.b;
                EXPECT_EQ(colourChanged, parts.colour)
                    << "colour mode " << colourMode << ", write " << writes;
                EXPECT_EQ(got.a != before.a, parts.alpha)
                    << "alpha mode " << alphaMode << ", write " << writes;
            }
    // Every code the table offers writes when its write is on.
    settings().writeColor = settings().writeAlpha = 1;
    for (const ModeCode& m : kColorModeCodes) {
        settings().colorMode = m.code;
        EXPECT_TRUE(PartsWritten(settings()).colour) << m.caption;
    }
    for (const ModeCode& m : kAlphaModeCodes) {
        settings().alphaMode = m.code;
        EXPECT_TRUE(PartsWritten(settings()).alpha) << m.caption;
    }
}

TEST_F(OutputWriter, UserColourKeepsEachPixelsAlpha) {
    settings().writeColor = 1;
    settings().colorMode = ColorUser;
    settings().userColor = {100, 200, 300, 9};
    BitmapPtr frame = Pair({1, 2, 3, 4444});
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(PixelAt(*frame, 0, 0), (BMM_Color_64{100, 200, 300, 4444}));
    EXPECT_EQ(PixelAt(*frame, 1, 0), (BMM_Color_64{1, 2, 3, 4444}));
}

TEST_F(OutputWriter, UserAlpha) {
    const std::pair<float, uint16_t> cases[] = {
        {100.0f, 65535}, {0.0f, 0}, {50.0f, 32767}, {10.0f, 6553}, {99.99f, 65528},
        // Only a loaded block can hold these: clamped, and NaN keeps the alpha.
        {150.0f, 65535}, {100.5f, 65535}, {-5.0f, 0}, {kInf, 65535}, {-kInf, 0}, {kNaN, 777},
    };
    settings().writeAlpha = 1;
    settings().alphaMode = AlphaUser;
    for (const auto& [percent, alpha] : cases) {
        settings().userAlpha = percent;
        BitmapPtr frame = Pair({1, 2, 3, 777});
        ASSERT_EQ(Run(frame.get()), 1);
        EXPECT_EQ(PixelAt(*frame, 0, 0), (BMM_Color_64{1, 2, 3, alpha})) << percent;
        EXPECT_EQ(PixelAt(*frame, 1, 0).a, 777);
    }
}

TEST_F(OutputWriter, AlphaFromBrightness) {
    settings().writeAlpha = 1;
    settings().alphaMode = AlphaBrightness;
    BitmapPtr frame = Pair({1000, 30000, 500, 7});
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(PixelAt(*frame, 0, 0), (BMM_Color_64{1000, 30000, 500, 30000}));
}

TEST_F(OutputWriter, ColourAndAlphaTogether) {
    settings().writeColor = 1;
    settings().writeAlpha = 1;
    settings().colorMode = ColorUser;
    settings().userColor = {11, 22, 33, 0};
    settings().alphaMode = AlphaUser;
    settings().userAlpha = 50.0f;
    BitmapPtr frame = Pair({1, 2, 3, 4});
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(PixelAt(*frame, 0, 0), (BMM_Color_64{11, 22, 33, 32767}));

    // The brightness is that of the pixel before the tint.
    settings().colorMode = ColorTint;
    settings().tintAmount = 10.0f;
    settings().alphaMode = AlphaBrightness;
    frame = Pair({0, 100, 32768, 4});
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(PixelAt(*frame, 0, 0), (BMM_Color_64{6554, 6654, 39322, 32768}));
}

TEST_F(OutputWriter, UnknownModesNeitherReadNorWrite) {
    settings().writeColor = 1;
    settings().colorMode = 1010;  // an alpha code in the colour field
    settings().writeAlpha = 1;
    settings().alphaMode = 0;
    settings().writeEffectsId = 1;
    BitmapPtr frame = Pair({1, 2, 3, 4});
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(Faults(*frame).WriteCount(), 0);
    EXPECT_EQ(PixelAt(*frame, 0, 0), (BMM_Color_64{1, 2, 3, 4}));
    EXPECT_EQ(EffectsAt(*frame, 0, 0), 255) << "the ID step still runs";

    settings().colorMode = ColorUser;  // one known, one unknown: only that step writes
    settings().userColor = {9, 9, 9, 9};
    frame = Pair({1, 2, 3, 4});
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(Faults(*frame).WriteCount(), 1);
    EXPECT_EQ(PixelAt(*frame, 0, 0), (BMM_Color_64{9, 9, 9, 4}));
}

TEST_F(OutputWriter, SnapshotIsMadeLikeTheSource) {
    settings().writeColor = 1;
    BitmapInfo info;
    info.SetWidth(3);
    info.SetHeight(2);
    info.SetAspect(1.5f);
    info.SetGamma(2.2f);
    info.SetType(BitmapType64BitColor);
    BitmapPtr frame(TheManager->Create(&info));
    frame->SetFlags(0x40);
    DrawEffects(*frame, {"100", "000"});
    BitmapInfo made;
    TestBitmaps().SetCreateHook([&](const BitmapInfo& info, FaultyStorage&) { made = info; });
    ASSERT_EQ(Run(frame.get()), 1);
    EXPECT_EQ(made.Width(), 3);
    EXPECT_EQ(made.Height(), 2);
    EXPECT_EQ(made.Aspect(), 1.5f);
    EXPECT_EQ(made.Gamma(), 2.2f);
    EXPECT_EQ(made.Type(), 7);
    EXPECT_EQ(made.Flags(), BitmapInfo::InitialFlags | 0x40u | 2u);
}

TEST_F(OutputWriter, SnapshotThatCannotBeMadeStopsBeforeTouchingAnything) {
    settings().writeColor = 1;
    settings().writeObjectId = 1;
    BitmapPtr frame = Pair({1, 2, 3, 4});
    const FrameContents before = Capture(*frame);
    TestBitmaps().FailCreateNumber(0);
    EXPECT_EQ(Run(frame.get()), 0);
    EXPECT_TRUE(Capture(*frame) == before) << "not even the object channel is added";
}

TEST_F(OutputWriter, MissingChannelFailsBeforeAnyPixel) {
    settings().writeColor = 1;
    settings().writeEffectsId = 1;
    settings().writeObjectId = 1;
    BitmapPtr frame = Pair({1, 2, 3, 4});
    Faults(*frame).RefuseChannels(ObjectChannel);
    const long live = TheManager->LiveBitmaps();
    EXPECT_EQ(Run(frame.get()), 0);
    EXPECT_EQ(Faults(*frame).WriteCount(), 0);
    EXPECT_EQ(EffectsAt(*frame, 0, 0), 1) << "no ID written yet";
    EXPECT_EQ(TheManager->LiveBitmaps(), live);
}

TEST_F(OutputWriter, FrameWithoutStorageFailsWhenAnIdIsWanted) {
    settings().sourceMode = SourceEntireImage;
    BitmapPtr empty(TheManager->CreateWithoutStorage());
    settings().writeEffectsId = 1;
    EXPECT_EQ(Run(empty.get()), 0);
    settings().writeEffectsId = 0;
    settings().writeColor = 1;
    EXPECT_EQ(Run(empty.get()), 1);
}

TEST_F(OutputWriter, FailedWriteStopsAtThatPixelKeepingWhatWasWritten) {
    settings().writeColor = 1;
    settings().colorMode = ColorUser;
    settings().userColor = {7, 7, 7, 0};
    settings().writeEffectsId = 1;
    settings().effectsIdValue = 9;
    BitmapPtr frame = MakeFrame(4, 1, {1, 1, 1, 1});
    DrawEffects(*frame, {"1111"});
    Faults(*frame).ClearFaults();
    Faults(*frame).FailWritesAt(2, 0);
    const long live = TheManager->LiveBitmaps();
    EXPECT_EQ(Run(frame.get()), 0);
    EXPECT_EQ(PixelAt(*frame, 0, 0).r, 7);
    EXPECT_EQ(PixelAt(*frame, 1, 0).r, 7);
    EXPECT_EQ(PixelAt(*frame, 2, 0).r, 1);
    EXPECT_EQ(PixelAt(*frame, 3, 0).r, 1);
    const uint8_t ids[4] = {9, 9, 9, 1};  // the failing pixel's ID is already written
    for (int x = 0; x < 4; ++x) EXPECT_EQ(EffectsAt(*frame, x, 0), ids[x]) << x;
    EXPECT_EQ(TheManager->LiveBitmaps(), live) << "snapshot released on failure";
}

TEST_F(OutputWriter, FailedSnapshotReadStopsAtThatPixel) {
    settings().writeAlpha = 1;
    settings().alphaMode = AlphaUser;
    settings().userAlpha = 0.0f;
    BitmapPtr frame = MakeFrame(3, 1, {1, 1, 1, 500});
    DrawEffects(*frame, {"111"});
    TestBitmaps().SetCreateHook(
        [](const BitmapInfo&, FaultyStorage& storage) { storage.FailReadsAt(1, 0); });
    EXPECT_EQ(Run(frame.get()), 0);
    EXPECT_EQ(PixelAt(*frame, 0, 0).a, 0);
    EXPECT_EQ(PixelAt(*frame, 1, 0).a, 500);
    EXPECT_EQ(PixelAt(*frame, 2, 0).a, 500);
}

}  // namespace
