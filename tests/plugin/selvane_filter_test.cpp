#include "plugin/selvane_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/rule_table.h"
#include "support/frame_builder.h"
#include "support/recording_progress_window.h"

namespace {

TEST(SelvaneFilter, FixedAnswers) {
    SelvaneFilter filter;
    EXPECT_EQ(filter.FilterVersion(), 200u);
    EXPECT_EQ(filter.FeatureFlags(), 6u);
    EXPECT_EQ(filter.SettingsSize(), 116u);
    EXPECT_EQ(filter.LoadSettings(nullptr), 0);
    EXPECT_EQ(filter.SaveSettings(nullptr), 0);
}

TEST(SelvaneFilter, RequiredChannelsFollowSourceModeAndWriteFlags) {
    struct Case {
        int32_t sourceMode;
        int32_t writeEffectsId;
        int32_t writeObjectId;
        uint32_t channels;
    };
    const Case cases[] = {
        {SourceEffectsChannel, 1, 0, 2},  // a new filter's settings
        {SourceEntireImage, 0, 0, 0},
        {SourceObjectChannel, 1, 0, 6},
        {SourceEntireImage, 0, 1, 4},
        {SourceEffectsChannel, 0, 0, 2},
        {SourceObjectChannel, 0, 0, 4},
        {SourceEffectsChannel, 0, 1, 6},
        {SourceEntireImage, 1, 1, 6},
        // A code of none of the modes reads the object channel, so it asks for it.
        {1003, 0, 0, 4},
        {-1, 1, 0, 6},
        {7777, 0, 7, 4},
    };
    SelvaneFilter filter;
    EXPECT_EQ(filter.RequiredChannels(), 2u);
    for (const Case& c : cases) {
        filter.Settings().sourceMode = c.sourceMode;
        filter.Settings().writeEffectsId = c.writeEffectsId;
        filter.Settings().writeObjectId = c.writeObjectId;
        EXPECT_EQ(filter.RequiredChannels(), c.channels)
            << "sourceMode " << c.sourceMode << ", writeEffectsId " << c.writeEffectsId
            << ", writeObjectId " << c.writeObjectId;
    }
    // Hosts learn a source mode's channel from the rule table: it must be the one
    // the filter asks for.
    filter.Settings().writeEffectsId = filter.Settings().writeObjectId = 0;
    for (const SourceRegionInfo& r : kSourceRegions) {
        filter.Settings().sourceMode = r.code;
        EXPECT_EQ(filter.RequiredChannels(), r.idChannel) << "sourceMode " << r.code;
    }
}

#if !defined(_WIN32)
// Natively there is no window system: both dialogs answer as DialogBoxParamA
// does when a dialog cannot be opened.
TEST(SelvaneFilter, DialogsWithoutAWindowSystemChangeNothing) {
    SelvaneFilter filter;
    filter.Settings().tintAmount = -42.0f;
    const FilterSettings before = filter.Settings();
    EXPECT_EQ(filter.OpenSetupDialog(nullptr), -1);
    EXPECT_EQ(filter.OpenAboutBox(nullptr), -1);
    EXPECT_EQ(std::memcmp(&before, &filter.Settings(), sizeof before), 0);
}
#endif

TEST(SelvaneFilter, DestroyedBeforeItsFirstRun) {
    auto* filter = new SelvaneFilter();
    EXPECT_EQ(filter->SourceMask(), nullptr);
    EXPECT_EQ(filter->SelectionMask(), nullptr);
    delete static_cast<ImageFilter*>(filter);
}

// A frame whose effects ID 1 marks a 2 x 2 block.
BitmapPtr MarkedFrame() {
    BitmapPtr frame = MakeFrame(4, 3, {9000, 5000, 3000, 65535}, EffectsChannel);
    DrawEffects(*frame, {"0110", "0110", "0000"});
    return frame;
}

TEST(SelvaneFilter, ApplyFilterRunsTheEngineOnTheSourceGivenToTheBase) {
    BitmapPtr frame = MarkedFrame();
    const long liveBefore = TheManager->LiveBitmaps();
    {
        std::unique_ptr<ImageFilter> filter(new SelvaneFilter());
        auto& settings = static_cast<SelvaneFilter&>(*filter).Settings();
        settings.inputMode = InputEntireSource;
        settings.writeEffectsId = 1;
        settings.effectsIdValue = 7;
        filter->SetSource(frame.get());
        RecordingProgressWindow progress;
        ASSERT_EQ(filter->ApplyFilter(progress.Handle()), 1);

        const SelvaneFilter& selvane = static_cast<SelvaneFilter&>(*filter);
        ASSERT_NE(selvane.SelectionMask(), nullptr);
        EXPECT_EQ(MaskPicture(*selvane.SelectionMask(), 4), MaskPicture({".##.", ".##.", "...."}));
        EXPECT_EQ(EffectsAt(*frame, 1, 0), 7);
        EXPECT_EQ(EffectsAt(*frame, 0, 0), 0);
        // Destroyed with both masks made: they go with the filter (LeakSanitizer
        // reports them otherwise).
    }
    EXPECT_EQ(TheManager->LiveBitmaps(), liveBefore);
}

TEST(SelvaneFilter, ApplyFilterWithoutSourceFails) {
    SelvaneFilter filter;
    RecordingProgressWindow progress;
    EXPECT_EQ(filter.ApplyFilter(progress.Handle()), 0);
}

#if !defined(_WIN32)
// Natively the progress window's handler runs inside the filter's call, so a
// host handler that throws is one way an exception reaches ApplyFilter.
class ThrowingProgressWindow : public ProgressWindow {
  public:
    void OnProgress(long, long) override { throw std::runtime_error("host handler failed"); }
};

TEST(SelvaneFilter, NoExceptionLeavesApplyFilter) {
    BitmapPtr frame = MarkedFrame();
    const FrameContents before = Capture(*frame);
    SelvaneFilter filter;
    filter.SetSource(frame.get());
    ThrowingProgressWindow progress;
    int result = -1;
    EXPECT_NO_THROW(result = filter.ApplyFilter(progress.Handle()));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Capture(*frame) == before);
}
#endif

}  // namespace
