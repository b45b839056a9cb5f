// One frame through the loaded plug-in: reading the selection back leaves every
// output as a run without it, a missing source channel and a stop say why, and
// nothing of the frame changes when the run is stopped.

#include "run/filter_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "files/exit_status.h"
#include "files/interrupt.h"
#include "host/progress_messages.h"
#include "run/filter_plugin.h"
#include "settings/settings_fields.h"

namespace {

// Runs frames through the real plug-in. Each test gets a freshly loaded plug-in and a filter made
// by it, fills in settings, asks the plug-in which channels they need, and hands both to RunFilter
// with a frame; it then checks the exit status, the message, the resulting frame and, where asked
// for, the mask. The interrupt flag lies outside the fixture and outlives a test, so TearDown
// clears it, or the next run would stop early. The progress bar tests at the end need no plug-in:
// they send the filter's messages themselves.
class FilterRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(plugin.Load(SELVANE_PLUGIN, error)) << error;
        filter = plugin.NewFilter(error);
        ASSERT_TRUE(filter) << error;
    }
    void TearDown() override { SetInterruptRequested(false); }

    /// 12 x 9, effects IDs 0..3 in bands, object IDs 0..4 in columns.
    static FrameImage Frame(bool effects, bool objects) {
        FrameImage f;
        f.Resize(12, 9);
        if (effects) f.AddEffects();
        if (objects) f.AddObjects();
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const size_t i = f.Index(x, y);
                // Red grows with x and green with y, up to 55000 and 56000, so both fit in 16 bits
                // and no two pixels are alike: one that lands in the wrong place shows.
                f.pixels[i] = {uint16_t(x * 5000), uint16_t(y * 7000), 1234, uint16_t(30000 + x)};
                if (effects) f.effects[i] = uint8_t(y / 3);
                // Columns 3 and 5 hold 1001 and column 4 holds 1, so an object selection is made
                // of separate columns, not one block.
                if (objects) f.objects[i] = uint16_t(x / 3 + 1000 * (x % 2));
            }
        return f;
    }

    /// The plug-in's own answer for `s`, as apply asks it once per run.
    ChannelNeeds Needs(const FilterSettings& s) const {
        ChannelNeeds needs;
        std::string error;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(AskChannelNeeds(plugin, s, needs, error)) << error;
        return needs;
    }

    // Declared before the filter so that it is destroyed after it: the filter's code lives in the
    // loaded plug-in.
    FilterPlugin plugin;
    FilterPtr filter;
};

// The flags are compared as well as the values, so a channel that was added or dropped counts as a
// difference.
bool SameFrame(const FrameImage& a, const FrameImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels &&
           a.hasEffects == b.hasEffects && a.effects == b.effects && a.hasObjects == b.hasObjects &&
           a.objects == b.objects;
}

TEST_F(FilterRunTest, ReadingTheSelectionBackChangesNoOutput) {
    struct Case {
        const char* what;
        int32_t sourceMode;
        bool writeEffects, writeObjects, hasEffects, hasObjects;
    };
    // A case must have the channel its source mode names, because the check below indexes that
    // channel for every pixel. The channels it writes may be missing.
    const Case cases[] = {
        {"effects source, writes effects", SourceEffectsChannel, true, false, true, false},
        {"effects source, writes both", SourceEffectsChannel, true, true, true, true},
        {"effects source, writes objects onto none", SourceEffectsChannel, false, true, true,
         false},
        {"object source, writes both", SourceObjectChannel, true, true, true, true},
        {"object source, writes effects onto none", SourceObjectChannel, true, false, false, true},
        {"object source, writes nothing", SourceObjectChannel, false, false, true, true},
        {"whole image, writes objects", SourceEntireImage, false, true, false, true},
        {"whole image, writes none, has none", SourceEntireImage, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilterSettings s = TableDefaults();
        s.sourceMode = c.sourceMode;
        // Effects ID 1 covers rows 3 to 5, and object ID 1001 covers columns 3 and 5.
        s.sourceEffectsId = 1;
        s.sourceObjectId = 1001;
        s.inputMode = InputEntireSource;
        s.writeEffectsId = c.writeEffects;
        s.effectsIdValue = 2;  // a value the frame already holds elsewhere
        s.writeObjectId = c.writeObjects;
        // Column 1 holds 1000 already, so a mask made by looking for the written value would
        // wrongly include it.
        s.objectIdValue = 1000;
        s.writeColor = 1;
        // The frame's red values are multiples of 5000, so a red of 1 can only have been written
        // by the filter.
        s.userColor = {1, 2, 3, 4};
        const FrameImage frame = Frame(c.hasEffects, c.hasObjects);

        TerminalProgress progress(nullptr, "");
        FilterRun plain, probed;
        ASSERT_EQ(RunFilter(*filter, s, Needs(s), frame, "f", false, progress, plain), ExitSuccess)
            << plain.message;
        // The same settings and frame again, now asking for the mask. The frame is const, so the
        // first run cannot have altered what this one starts from.
        ASSERT_EQ(RunFilter(*filter, s, Needs(s), frame, "f", true, progress, probed), ExitSuccess)
            << probed.message;
        EXPECT_TRUE(SameFrame(plain.result, probed.result));
        // Fatal on a mismatch, because the loop below indexes the mask by pixel.
        ASSERT_EQ(probed.mask.size(), frame.PixelCount());
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                const size_t i = frame.Index(x, y);
                const bool inSource = c.sourceMode == SourceEntireImage ? true
                                      : c.sourceMode == SourceEffectsChannel
                                          ? frame.effects[i] == 1
                                          : frame.objects[i] == 1001;
                EXPECT_EQ(probed.mask[i], inSource ? 255 : 0) << x << ", " << y;
                EXPECT_EQ(plain.result.pixels[i].r, inSource ? 1 : frame.pixels[i].r);
            }
    }
}

TEST_F(FilterRunTest, AMissingSourceChannelFailsTheRunAndSaysWhich) {
    FilterSettings s = TableDefaults();
    TerminalProgress progress(nullptr, "");
    FilterRun run;
    // The default settings select by effects ID, and this frame has object IDs alone. The second
    // run turns this round and also asks for the mask, which must not hide the failure.
    EXPECT_EQ(RunFilter(*filter, s, Needs(s), Frame(false, true), "in.exr", false, progress, run),
              ExitFilterFailed);
    EXPECT_NE(run.message.find("material-effects"), std::string::npos) << run.message;
    EXPECT_NE(run.message.find("in.exr"), std::string::npos) << run.message;
    s.sourceMode = SourceObjectChannel;
    EXPECT_EQ(RunFilter(*filter, s, Needs(s), Frame(true, false), "in.exr", true, progress, run),
              ExitFilterFailed);
    EXPECT_NE(run.message.find("--object-ids"), std::string::npos) << run.message;
}

TEST_F(FilterRunTest, CtrlCStopsAtTheFirstAbortQuery) {
    FilterSettings s = TableDefaults();
    s.sourceMode = SourceEntireImage;
    s.inputMode = InputColor;  // the seed scan asks after every row
    s.writeColor = 1;
    // Set before the run starts, so the very first query already finds it.
    SetInterruptRequested(true);
    TerminalProgress progress(nullptr, "");
    FilterRun run;
    // A stop returns the same status as a failure. Stopped() and the message are what tell the two
    // apart.
    EXPECT_EQ(RunFilter(*filter, s, Needs(s), Frame(true, true), "f", true, progress, run),
              ExitFilterFailed);
    EXPECT_TRUE(progress.Stopped());
    EXPECT_EQ(progress.Rows(), 1) << "only the first row was scanned";
    EXPECT_NE(run.message.find("stopped"), std::string::npos);
}

/// A frame of several megabytes, whose pixels the host takes from fresh pages.
FrameImage TallFrame() {
    FrameImage f;
    // 737,477 pixels at 8 bytes each come to about 5.9 MB for the colours alone.
    f.Resize(611, 1207);
    f.AddEffects();
    f.AddObjects();
    for (size_t i = 0; i < f.PixelCount(); ++i) {
        f.pixels[i] = {uint16_t(i * 7), uint16_t(i * 13), uint16_t(i * 31), uint16_t(i)};
        // The pattern repeats every 251 pixels, which does not divide the width of 611: the second
        // row starts at 109 where the first starts at 0, so rows that slip or swap are noticed.
        f.effects[i] = uint8_t(i % 251);
        f.objects[i] = uint16_t(i % 65521);
    }
    return f;
}

TEST_F(FilterRunTest, AFrameMovedInComesBackWholeInItsOwnMemory) {
    FilterSettings s = TableDefaults();
    s.sourceMode = SourceEntireImage;
    s.inputMode = InputEntireSource;
    // With every write turned off, the result must equal the input, and whatever differs was
    // changed by the host's handling.
    s.writeEffectsId = s.writeObjectId = s.writeColor = s.writeAlpha = 0;
    const FrameImage frame = TallFrame();
    const ChannelNeeds needs = Needs(s);
    TerminalProgress progress(nullptr, "");
    for (const bool mask : {false, true}) {
        // A new copy for each pass, since the move empties it. The original stays behind for the
        // comparison.
        FrameImage moved = frame;
        // Moving a vector hands over its buffer, so the same address afterwards shows that the
        // pixels stayed in the memory they came in.
        const BMM_Color_64* pixels = moved.pixels.data();
        const uint16_t* objects = moved.objects.data();
        FilterRun run;
        ASSERT_EQ(RunFilter(*filter, s, needs, std::move(moved), "f", mask, progress, run),
                  ExitSuccess)
            << run.message;
        EXPECT_TRUE(SameFrame(run.result, frame)) << "mask " << mask;
        EXPECT_EQ(run.result.pixels.data(), pixels) << "the pixels were copied";
        EXPECT_EQ(run.result.objects.data(), objects) << "the IDs came back into new memory";
    }
}

}  // namespace

namespace {

std::string Contents(std::FILE* f) {
    // C requires a flush or a reposition between writing to a stream and reading from it.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    // Held in an int because EOF lies outside the values of a character.
    for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
    return text;
}

TEST(ProgressBar, DrawnFromTheFiltersRowMessagesAndClearedAfterwards) {
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        // The inner scope ends the bar's life before the file is read, so the text includes what
        // its destructor writes to clear the line.
        TerminalProgress progress(terminal, "frame.exr");
        // The messages as the filter sends them: progress then abort query, per row.
        for (long row = 0; row < 400; ++row) {
            int flag = 0;
            SendMessageA(progress.Handle(), ProgressMessage, WPARAM(row), 399);
            // The filter passes the address of its flag, and a value other than 0 would tell it to
            // stop.
            SendMessageA(progress.Handle(), AbortQueryMessage, 0, reinterpret_cast<LPARAM>(&flag));
            ASSERT_EQ(flag, 0);
        }
        EXPECT_EQ(progress.Rows(), 400);
    }
    const std::string text = Contents(terminal);
    std::fclose(terminal);
    EXPECT_NE(text.find("\rframe.exr [###############               ]  50%"), std::string::npos)
        << text.substr(0, 200);
    EXPECT_NE(text.find("100%"), std::string::npos);
    // One redraw per figure from 0 to 100 percent, not one per row.
    EXPECT_EQ(std::count(text.begin(), text.end(), '%'), 101);
    // These four characters return to the start of the line and erase it to the end.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K");
}

TEST(ProgressBar, SilentWithoutATerminal) {
    TerminalProgress progress(nullptr, "frame.exr");
    // Row 0 of a last row 0, as for an image one row high: a percentage worked out by plain
    // division would divide by zero here. The row is still counted although nothing is drawn.
    SendMessageA(progress.Handle(), ProgressMessage, 0, 0);
    EXPECT_EQ(progress.Rows(), 1);
    EXPECT_EQ(ProgressTerminal(true), nullptr) << "--quiet";
}

}  // namespace
