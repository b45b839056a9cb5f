// Exhaustive fault runs: every rule on a small frame, stopped at every row, and
// with each host call that can fail made to fail at every position in turn.
// Leaks show up under LeakSanitizer in the sanitizer build.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/rules_reference.h"
#include "engine/selection_engine.h"
#include "support/faulty_masks.h"
#include "support/frame_builder.h"
#include "support/recording_progress_window.h"
#include "window_runs.h"

namespace {

struct RuleCase {
    const char* name;
    int32_t inputMode;
    int32_t selfPropagating;
    int32_t boundaryWidth;
    int32_t outlineOnly;
    int32_t constrainToSource;
};

const RuleCase kRules[] = {
    {"colour spread", InputColor, 1, 1, 0, 0},
    {"colour square", InputColor, 0, 2, 0, 1},
    {"alpha spread", InputAlpha, 1, 1, 0, 0},
    {"alpha square", InputAlpha, 0, 2, 0, 0},
    {"colour edges, spread", InputEdge, 1, 1, 0, 0},
    {"colour edges, square", InputEdge, 0, 1, 0, 1},
    {"outline, spread", InputEdge, 1, 1, 1, 0},
    {"entire source", InputEntireSource, 0, 1, 0, 0},
};

FilterSettings SettingsFor(const RuleCase& rule) {
    FilterSettings s = DefaultSettings();
    s.sourceMode = SourceEffectsChannel;
    s.sourceEffectsId = 1;
    s.inputMode = rule.inputMode;
    s.selfPropagating = rule.selfPropagating;
    s.boundaryWidth = rule.boundaryWidth;
    s.outlineOnly = rule.outlineOnly;
    s.constrainToSource = rule.constrainToSource;
    s.inputColor = {60000, 8000, 8000, 65535};
    s.colorTolerance = 20.0f;
    s.boundaryTolerance = 30.0f;
    s.alphaMin = 40.0f;
    s.alphaMax = 100.0f;
    s.edgeMin = 5.0f;
    s.edgeMax = 100.0f;
    s.writeEffectsId = 1;
    s.effectsIdValue = 7;
    s.writeObjectId = 1;
    s.objectIdValue = 300;
    s.writeColor = 1;
    s.colorMode = ColorTint;
    s.tintAmount = -20.0f;
    s.writeAlpha = 1;
    s.alphaMode = AlphaBrightness;
    return s;
}

/// A 7 x 6 frame: a reddish blob with soft alpha on a grey ramp, the source
/// region a band through it. It has the effects channel but not the object
/// channel, so the output stage adds one.
BitmapPtr TestFrame() {
    const std::map<char, BMM_Color_64> legend = {
        {'r', {60000, 8000, 8000, 65535}}, {'s', {52000, 12000, 9000, 40000}},
        {'a', {20000, 20000, 20000, 30000}}, {'b', {26000, 26000, 26000, 50000}},
        {'c', {33000, 33000, 33000, 65535}},
    };
    BitmapPtr frame = DrawFrame({"aabbccc",
                                 "arrsbcc",
                                 "arrrsbc",
                                 "asrrrbc",
                                 "aassbbc",
                                 "aabbccc"},
                                legend);
    DrawEffects(*frame, {"0011100",
                         "0111110",
                         "1111111",
                         "0111110",
                         "0011100",
                         "0000000"});
    Faults(*frame).ClearFaults();
    return frame;
}

struct CleanRun {
    long reads = 0;
    long writes = 0;
    long creates = 0;
    long allocations = 0;
    BitArray selection;
};

CleanRun Measure(const FilterSettings& s) {
    SelectionEngine engine;
    engine.Settings() = s;
    RecordingProgressWindow window;
    BitmapPtr frame = TestFrame();
    TestBitmaps().FailCreateNumber(-1);
    TestMasks().FailAllocationNumber(-1);
    EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 1);
    CleanRun clean;
    clean.reads = Faults(*frame).ReadCount();
    clean.writes = Faults(*frame).WriteCount();
    clean.creates = TestBitmaps().CreateCount();
    clean.allocations = TestMasks().AllocationCount();
    clean.selection = *engine.SelectionMask();
    return clean;
}

class FaultRuns : public testing::TestWithParam<RuleCase> {
protected:
    void TearDown() override {
        if (runs > 0)
            std::printf("  %s, %s: %ld faulted runs\n", GetParam().name,
                        testing::UnitTest::GetInstance()->current_test_info()->name(), runs);
        TestBitmaps().FailCreateNumber(-1);
        TestBitmaps().SetCreateHook(nullptr);
        TestMasks().FailAllocationNumber(-1);
    }
    RecordingProgressWindow window;
    long runs = 0;
};

TEST_P(FaultRuns, StopAtEveryRowLeavesTheFrameUntouched) {
    const FilterSettings s = SettingsFor(GetParam());
    if (s.inputMode == InputEntireSource) GTEST_SKIP() << "this rule sends no messages";
    BitmapPtr reference = TestFrame();
    const FrameContents before = Capture(*reference);
    for (int row = 0; row < reference->Height(); ++row, ++runs) {
        SelectionEngine engine;
        engine.Settings() = s;
        BitmapPtr frame = TestFrame();
        const long live = TheManager->LiveBitmaps();
        window.Clear();
        window.AbortAfterRow(row);
        EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0) << "row " << row;
        EXPECT_EQ(window.ProgressCount(), row + 1) << "row " << row;
        EXPECT_TRUE(Capture(*frame) == before) << "row " << row;
        EXPECT_EQ(TheManager->LiveBitmaps(), live) << "work bitmaps released, row " << row;
    }
}

TEST_P(FaultRuns, EverySourceReadFailingInTurnMatchesTheReference) {
    const FilterSettings s = SettingsFor(GetParam());
    const CleanRun clean = Measure(s);
    for (long n = 0; n < clean.reads; ++n, ++runs) {
        SelectionEngine engine;
        engine.Settings() = s;
        BitmapPtr frame = TestFrame();
        Faults(*frame).FailReadNumber(n);
        engine.BindSource(frame.get());
        ASSERT_EQ(engine.BuildSourceMask(), 1);
        ASSERT_EQ(BuildSelectionWithWindow(engine, window.Handle()), 1) << "read " << n;

        BitmapPtr plain = TestFrame();
        Faults(*plain).FailReadNumber(n);
        BitArray expected;
        if (s.inputMode == InputEntireSource)
            expected = *engine.SourceMask();
        else if (s.inputMode == InputEdge)
            expected = ReferenceEdges(*plain, s, *engine.SourceMask());
        else
            expected = ReferenceSeedScan(*plain, s, *engine.SourceMask());
        EXPECT_EQ(MaskPicture(*engine.SelectionMask(), 7), MaskPicture(expected, 7)) << "read " << n;
    }
}

TEST_P(FaultRuns, EveryWriteFailingInTurnStopsThere) {
    const FilterSettings s = SettingsFor(GetParam());
    const CleanRun clean = Measure(s);
    ASSERT_GT(clean.writes, 0);
    for (long n = 0; n < clean.writes; ++n, ++runs) {
        SelectionEngine engine;
        engine.Settings() = s;
        BitmapPtr frame = TestFrame();
        // Writes made while the rule fills its work bitmaps go to those, not to
        // the frame; the frame's own writes are the output stage's.
        Faults(*frame).FailWriteNumber(n);
        const long live = TheManager->LiveBitmaps();
        EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0) << "write " << n;
        EXPECT_EQ(Faults(*frame).WriteCount(), n + 1) << "nothing written after the failure";
        EXPECT_TRUE(*engine.SelectionMask() == clean.selection);
        EXPECT_EQ(TheManager->LiveBitmaps(), live) << "snapshot released, write " << n;
    }
}

TEST_P(FaultRuns, EverySnapshotReadFailingInTurnStopsThere) {
    const FilterSettings s = SettingsFor(GetParam());
    const CleanRun clean = Measure(s);
    // Two snapshot reads per selected pixel: colour and alpha.
    const long reads = long(clean.selection.NumberSet()) * 2;
    for (long n = 0; n < reads; ++n, ++runs) {
        SelectionEngine engine;
        engine.Settings() = s;
        BitmapPtr frame = TestFrame();
        const long snapshot = clean.creates - 1;  // the output stage's bitmap comes last
        long created = 0;
        TestBitmaps().SetCreateHook([&](const BitmapInfo&, FaultyStorage& storage) {
            if (created++ == snapshot) storage.FailReadNumber(n);
        });
        EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0) << "snapshot read " << n;
        TestBitmaps().SetCreateHook(nullptr);
        // Each failed read stops before its write: colour reads are even, alpha reads odd.
        EXPECT_EQ(Faults(*frame).WriteCount(), n) << "snapshot read " << n;
    }
}

TEST_P(FaultRuns, EveryBitmapCreationFailingInTurnLeavesTheFrameUntouched) {
    const FilterSettings s = SettingsFor(GetParam());
    const CleanRun clean = Measure(s);
    BitmapPtr reference = TestFrame();
    const FrameContents before = Capture(*reference);
    for (long n = 0; n < clean.creates; ++n, ++runs) {
        SelectionEngine engine;
        engine.Settings() = s;
        BitmapPtr frame = TestFrame();
        const long live = TheManager->LiveBitmaps();
        TestBitmaps().FailCreateNumber(n);
        EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0) << "create " << n;
        TestBitmaps().FailCreateNumber(-1);
        EXPECT_TRUE(Capture(*frame) == before) << "create " << n;
        EXPECT_EQ(TheManager->LiveBitmaps(), live) << "create " << n;
    }
}

TEST_P(FaultRuns, EveryMaskAllocationFailingInTurn) {
    const FilterSettings s = SettingsFor(GetParam());
    const CleanRun clean = Measure(s);
    BitmapPtr reference = TestFrame();
    const FrameContents before = Capture(*reference);
    for (long n = 0; n < clean.allocations; ++n, ++runs) {
        SelectionEngine engine;
        engine.Settings() = s;
        BitmapPtr frame = TestFrame();
        TestMasks().FailAllocationNumber(n);
        const int result = RunWithWindow(engine, frame.get(), window.Handle());
        TestMasks().FailAllocationNumber(-1);
        if (n < 2) {
            // The two masks: the run stops before touching the frame.
            EXPECT_EQ(result, 0) << "allocation " << n;
            EXPECT_TRUE(Capture(*frame) == before) << "allocation " << n;
            continue;
        }
        // A clean-up pass without its working copy leaves the selection as it
        // was; the run goes on.
        ASSERT_EQ(result, 1) << "allocation " << n;
        BitmapPtr plain = TestFrame();
        BitArray expected = ReferenceEdges(*plain, s, *engine.SourceMask(), SpreadOrder::DepthFirst,
                                           /*cleanUp=*/false);
        if (n != 2) ReferenceHollow(expected, 7, 6);
        if (n != 3) ReferenceDropIsolated(expected, 7, 6);
        EXPECT_EQ(MaskPicture(*engine.SelectionMask(), 7), MaskPicture(expected, 7))
            << "allocation " << n;
    }
}

TEST_P(FaultRuns, ChannelsThatCannotBeHad) {
    const FilterSettings s = SettingsFor(GetParam());
    BitmapPtr reference = TestFrame();
    const FrameContents before = Capture(*reference);
    for (uint32_t refused : {uint32_t(EffectsChannel), uint32_t(ObjectChannel)}) {
        SelectionEngine engine;
        engine.Settings() = s;
        BitmapPtr frame = TestFrame();
        Faults(*frame).RefuseChannels(refused);
        const long live = TheManager->LiveBitmaps();
        EXPECT_EQ(RunWithWindow(engine, frame.get(), window.Handle()), 0) << "channel " << refused;
        Faults(*frame).RefuseChannels(0);  // to look at the frame as it is
        EXPECT_TRUE(Capture(*frame) == before) << "channel " << refused;
        EXPECT_EQ(TheManager->LiveBitmaps(), live);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRule, FaultRuns, testing::ValuesIn(kRules),
                         [](const testing::TestParamInfo<RuleCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

}  // namespace
