#include <gtest/gtest.h>

#include "engine/selection_engine.h"
#include "support/faulty_masks.h"
#include "support/frame_builder.h"
#include "support/recording_progress_window.h"
#include "window_runs.h"

namespace {

using Msg = RecordingProgressWindow::Message;

class Pipeline : public testing::Test {
protected:
    void SetUp() override {
        settings().sourceMode = SourceEntireImage;
        settings().writeEffectsId = 0;
    }
    FilterSettings& settings() { return engine.Settings(); }

    /// The progress messages expected for a scan of `rows` rows, stopping after `last`.
    std::vector<Msg> ExpectedScan(int rows, int last) {
        std::vector<Msg> out;
        for (int y = 0; y <= last; ++y) {
            out.push_back({ProgressMessage, uintptr_t(y), intptr_t(rows - 1)});
            out.push_back({AbortQueryMessage, 0, 0});
        }
        return out;
    }
    void ExpectMessages(const std::vector<Msg>& expected) {
        const auto& got = window.Messages();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].message, expected[k].message) << "message " << k;
            EXPECT_EQ(got[k].wParam, expected[k].wParam) << "message " << k;
            if (expected[k].message == ProgressMessage)
                EXPECT_EQ(got[k].lParam, expected[k].lParam) << "message " << k;
            else
                EXPECT_NE(got[k].lParam, 0) << "the abort query carries the flag's address";
        }
    }

    SelectionEngine engine;
    RecordingProgressWindow window;
};

TEST_F(Pipeline, ScanRulesReportEachRowThenAskAboutAborting) {
    for (int32_t mode : {int32_t(InputColor), int32_t(InputAlpha), int32_t(1234)}) {
        for (int rows : {1, 3}) {
            settings().inputMode = mode;
            BitmapPtr frame = MakeFrame(4, rows);
            window.Clear();
            EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1);
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", rows " << rows);
            ExpectMessages(ExpectedScan(rows, rows - 1));
        }
    }
}

TEST_F(Pipeline, EveryAbortQueryOfOneRunCarriesTheSameFlag) {
    BitmapPtr frame = MakeFrame(2, 5);
    ASSERT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1);
    intptr_t flag = 0;
    for (const Msg& m : window.Messages())
        if (m.message == AbortQueryMessage) {
            if (flag == 0) flag = m.lParam;
            EXPECT_EQ(m.lParam, flag);
        }
}

TEST_F(Pipeline, StopOnTheFirstQueryLeavesTheFrameUntouched) {
    settings().inputMode = InputColor;
    settings().writeColor = 1;
    settings().writeAlpha = 1;
    settings().writeEffectsId = 1;
    BitmapPtr frame = MakeFrame(3, 4, {1, 2, 3, 4}, EffectsChannel);
    const FrameContents before = Capture(*frame);
    window.AbortAtQuery(0);
    EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0);
    ExpectMessages(ExpectedScan(4, 0));
    EXPECT_TRUE(Capture(*frame) == before);
}

TEST_F(Pipeline, StopAfterAnyRowEndsTheScanThere) {
    BitmapPtr frame = MakeFrame(2, 5);
    for (int row = 0; row < 5; ++row) {
        window.Clear();
        window.AbortAfterRow(row);
        EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0);
        ExpectMessages(ExpectedScan(5, row));
    }
}

TEST_F(Pipeline, AFrameWithoutStorageScansNothing) {
    BitmapPtr empty(TheManager->CreateWithoutStorage());
    settings().writeEffectsId = 0;
    EXPECT_EQ(RunWithWindow(engine, empty.get(), window.Handle()), 1);
    EXPECT_TRUE(window.Messages().empty());
    ASSERT_NE(engine.SourceMask(), nullptr);
    EXPECT_EQ(engine.SourceMask()->GetSize(), 0u);
}

TEST_F(Pipeline, NoSourceBitmapAtAllIsAFrameWithoutStorage) {
    // A host that never called SetSource: nothing to read, nothing to write.
    for (int32_t mode : {int32_t(InputColor), int32_t(InputAlpha), int32_t(InputEdge),
                         int32_t(InputEntireSource)}) {
        settings().inputMode = mode;
        settings().writeEffectsId = 0;
        settings().writeColor = 1;
        window.Clear();
        EXPECT_EQ(RunWithWindow(engine, nullptr, window.Handle()), 1) << mode;
        EXPECT_TRUE(window.Messages().empty()) << mode;
        settings().writeEffectsId = 1;
        EXPECT_EQ(RunWithWindow(engine, nullptr, window.Handle()), 0) << "an ID to write needs storage";
    }
}

TEST_F(Pipeline, EntireSourceCopiesTheSourceRegionWithoutMessages) {
    settings().sourceMode = SourceEffectsChannel;
    settings().sourceEffectsId = 3;
    settings().inputMode = InputEntireSource;
    BitmapPtr frame = MakeFrame(5, 3);
    DrawEffects(*frame, {"03300",
                         "30003",
                         "00330"});
    ASSERT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1);
    EXPECT_TRUE(window.Messages().empty());
    EXPECT_EQ(MaskPicture(*engine.SelectionMask(), 5), MaskPicture({".##..",
                                                                   "#...#",
                                                                   "..##."}));
    EXPECT_TRUE(*engine.SelectionMask() == *engine.SourceMask());
}

TEST_F(Pipeline, UnknownInputModeSelectsNothingAndStillWrites) {
    settings().inputMode = 4242;
    settings().writeEffectsId = 1;
    BitmapPtr frame = MakeFrame(3, 2);  // no effects channel yet
    ASSERT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1);
    EXPECT_EQ(window.ProgressCount(), 2);
    EXPECT_EQ(engine.SelectionMask()->NumberSet(), 0u);
    // The output stage ran: it added the channel it writes to.
    EXPECT_TRUE(frame->Storage()->PresentChannels() & EffectsChannel);
}

TEST_F(Pipeline, ASecondRunStartsFromAnEmptySelection) {
    settings().sourceMode = SourceEffectsChannel;
    settings().inputMode = InputEntireSource;
    BitmapPtr frame = MakeFrame(3, 1);
    DrawEffects(*frame, {"111"});
    ASSERT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1);
    EXPECT_EQ(engine.SelectionMask()->NumberSet(), 3u);
    DrawEffects(*frame, {"010"});
    ASSERT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1);
    EXPECT_EQ(MaskPicture(*engine.SelectionMask(), 3), ".#.\n");
}

TEST_F(Pipeline, MasksFollowTheSizeOfEachRunsSource) {
    settings().inputMode = InputEntireSource;
    for (auto [w, h] : {std::pair{4, 3}, std::pair{7, 5}, std::pair{2, 2}, std::pair{0, 0}}) {
        BitmapPtr frame = w ? MakeFrame(w, h) : BitmapPtr(TheManager->CreateWithoutStorage());
        ASSERT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1) << w << "x" << h;
        EXPECT_EQ(engine.SourceMask()->GetSize(), size_t(w) * size_t(h));
        EXPECT_EQ(engine.SelectionMask()->GetSize(), size_t(w) * size_t(h));
        EXPECT_EQ(engine.SelectionMask()->NumberSet(), size_t(w) * size_t(h));
    }
}

TEST_F(Pipeline, MaskMemoryThatCannotBeHadStopsBeforeTouchingTheFrame) {
    settings().inputMode = InputEntireSource;
    settings().writeColor = 1;
    settings().writeEffectsId = 1;
    for (long failing : {0L, 1L}) {  // source mask, then selection mask
        SelectionEngine fresh;
        fresh.Settings() = settings();
        BitmapPtr frame = MakeFrame(6, 4, {5, 5, 5, 5});
        const FrameContents before = Capture(*frame);
        TestMasks().FailAllocationNumber(failing);
        EXPECT_EQ(RunWithWindow(fresh, frame.get(), window.Handle()), 0) << "allocation " << failing;
        TestMasks().FailAllocationNumber(-1);
        EXPECT_TRUE(Capture(*frame) == before) << "allocation " << failing;
        // The next run, with memory to be had, succeeds.
        EXPECT_EQ(RunWithWindow(fresh, frame.get(), window.Handle()), 1);
    }
}

TEST_F(Pipeline, WideFramesIndexInSixtyFourBits) {
    // 65535 x 2 pixels: x + y * width passes 2^16 and a 16-bit product would wrap.
    settings().sourceMode = SourceObjectChannel;
    settings().sourceObjectId = 9;
    settings().inputMode = InputEntireSource;
    BitmapPtr frame = MakeFrame(65535, 2, {0, 0, 0, 0}, ObjectChannel);
    uint32_t type;
    auto* ids = static_cast<uint16_t*>(frame->Storage()->ChannelData(ObjectChannel, &type));
    ids[65535 + 65534] = 9;  // last pixel of row 1
    ASSERT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1);
    EXPECT_EQ(engine.SelectionMask()->NumberSet(), 1u);
    EXPECT_TRUE((*engine.SelectionMask())[size_t(65535) + 65534]);
}

}  // namespace
