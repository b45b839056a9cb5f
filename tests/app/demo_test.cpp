// `selvane demo` end to end: the three pictures exist, have the sample frame's size,
// and the filter changed exactly the pixels the mask shows as selected.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "frames/demo_sheet.h"
#include "run_selvane.h"

namespace {

// Samples are interleaved by pixel and widened to 16 bits, whatever depth the file has. A picture
// that could not be opened keeps a size of 0 and no values.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint16_t> values;
};

Picture ReadPicture(const std::string& path) {
    Picture p;
    OIIO::ImageSpec config;
    // OpenImageIO multiplies colour by alpha when it reads a PNG unless asked not to. That would
    // alter the stored colours of partly transparent pixels and could hide a change made by the
    // filter.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path << ": " << OIIO::geterror();
        return p;
    }
    const OIIO::ImageSpec& spec = in->spec();
    p.width = spec.width;
    p.height = spec.height;
    p.channels = spec.nchannels;
    p.values.resize(size_t(p.width) * size_t(p.height) * size_t(p.channels));
    // The library scales to the type asked for, so an 8-bit 255 arrives as 65535 and the mask
    // checks need only one full value.
    EXPECT_TRUE(in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::UINT16, p.values.data()));
    return p;
}

TEST(Demo, WritesBeforeAfterAndMaskThatAgree) {
    ScratchDir dir;
    const std::string out = dir / "pictures";
    const RunResult run = RunSelvane({"demo", "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;

    const Picture before = ReadPicture(out + "/before.png");
    const Picture after = ReadPicture(out + "/after.png");
    const Picture mask = ReadPicture(out + "/mask.png");
    // Stops on an unreadable picture, since empty pictures would agree with each other in every
    // later comparison.
    ASSERT_GT(before.width, 0);
    ASSERT_EQ(before.channels, 4);
    ASSERT_EQ(after.channels, 4);
    ASSERT_EQ(mask.channels, 1);
    for (const Picture* p : {&after, &mask}) {
        EXPECT_EQ(p->width, before.width);
        EXPECT_EQ(p->height, before.height);
    }
    ASSERT_EQ(after.values.size(), before.values.size());
    // The mask has one value per pixel against four in the frame, which is the ratio the indexing
    // below relies on.
    ASSERT_EQ(mask.values.size() * 4, before.values.size());

    size_t selected = 0, wrong = 0;
    for (size_t i = 0; i < mask.values.size(); ++i) {
        const bool isSelected = mask.values[i] == 65535;
        EXPECT_TRUE(isSelected || mask.values[i] == 0) << "mask value " << mask.values[i];
        bool changed = false;
        // A change in any one of the four channels counts, alpha included.
        for (size_t c = 0; c < 4; ++c)
            changed |= before.values[i * 4 + c] != after.values[i * 4 + c];
        selected += isSelected;
        // Counts errors in both directions: a pixel changed outside the mask, and one selected but
        // left as it was.
        wrong += changed != isSelected;
    }
    EXPECT_GT(selected, 0u) << "the demo should select something";
    EXPECT_LT(selected, mask.values.size()) << "the demo should not select everything";
    EXPECT_EQ(wrong, 0u) << "pixels changed outside the mask or unchanged inside it";
    // The four pictures and no temporary files left behind.
    EXPECT_EQ(ListFiles(out),
              (std::vector<std::string>{"after.png", "before.png", "mask.png", "sheet.png"}));
}

TEST(Demo, SaysItsSettingsTakesStoredOnesAndLabelsAScreenSizedSheet) {
    ScratchDir dir;
    RunResult run = RunSelvane({"demo", "--out", dir / "a"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* line :
         {"settings (the demo's own):", "inputMode          color", "tintAmount         25"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

    // A stored block replaces the demo's settings; options still go on top.
    ASSERT_EQ(RunSelvane({"settings", "make", "-o", dir / "s.bin", "--source-mode", "entire-image",
                          "--input-mode", "entire-source", "--write-alpha", "on"})
                  .status,
              0);
    // The stored block selects the whole frame and the option adds a user alpha, so the output
    // must show both sources at work.
    run =
        RunSelvane({"demo", "--out", dir / "b", "--settings", dir / "s.bin", "--user-alpha", "40"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("settings (" + (dir / "s.bin") + ", with the options given):"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("userAlpha          40"), std::string::npos) << run.out;
    const Picture mask = ReadPicture(dir / "b/mask.png");
    // An assert ends the loop at the first bad pixel instead of printing a failure for each one.
    for (uint16_t m : mask.values) ASSERT_EQ(m, 65535) << "the whole frame is selected";

    // The sheet: three panels side by side under a bar of white labels, within a screen.
    const Picture sheet = ReadPicture(dir / "a/sheet.png");
    const Picture before = ReadPicture(dir / "a/before.png");
    EXPECT_LE(sheet.width, 1800);
    EXPECT_LE(sheet.height, 1000);
    EXPECT_GE(sheet.width, 3 * before.width);
    // The width is three panels and two gaps of 8, hence the 16. A sheet 976 wide has panels of
    // 320.
    const int panel = (sheet.width - 16) / 3;
    // The panel height follows from the frame's proportions, and what remains above it is the
    // label bar. A 320 x 200 frame in a 320 panel takes up 200 rows.
    const int bar = sheet.height - before.height * panel / before.width;
    ASSERT_GT(bar, 0);
    int inked[3] = {0, 0, 0};
    for (int y = 0; y < bar; ++y)
        for (int x = 0; x < sheet.width; ++x) {
            const uint16_t* p = &sheet.values[(size_t(y) * size_t(sheet.width) + size_t(x)) * 4];
            if (p[0] == 65535 && p[1] == 65535 && p[2] == 65535)
                ++inked[std::min(2, x / (panel + 8))];
        }
    // Each white pixel was counted under the panel whose column it falls in, so a label drawn over
    // the wrong panel leaves another count too low.
    for (int k = 0; k < 3; ++k) EXPECT_GT(inked[k], 20) << "no label over panel " << k;
    EXPECT_GT(inked[2], inked[1]) << "'selection' is the longest label";

    run = RunSelvane({"demo", "--out", dir / "c", "--settings", dir / "missing.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("missing.bin"), std::string::npos) << run.err;
}

TEST(DemoSheet, LargeFramesShrinkToAScreenAndSmallOnesGrow) {
    struct Case {
        int width, height;
        int minWidth, maxWidth, minHeight, maxHeight;
    };
    // The small frame is drawn at four times its size: 8 becomes 32, and three panels with their
    // gaps make 112. The 320 x 200 frame keeps its size, which leaves at most 40 rows for the bar.
    const Case cases[] = {
        {4000, 3000, 1700, SheetMaxWidth, 0, SheetMaxHeight},  // limited by width
        {100, 2000, 0, SheetMaxWidth, 950, SheetMaxHeight},    // limited by height
        {8, 8, 3 * 32 + 16, 3 * 32 + 16, 32, 64},              // four times as large
        {320, 200, 3 * 320 + 16, 3 * 320 + 16, 200, 240},      // as it is
    };
    for (const Case& c : cases) {
        FrameImage frame;
        frame.Resize(c.width, c.height);
        // One byte per pixel, all selected. The same frame serves as before and after because only
        // the sheet's size is checked here.
        const std::vector<uint8_t> mask(frame.PixelCount(), 255);
        const FrameImage sheet = MakeDemoSheet(frame, frame, mask);
        EXPECT_GE(sheet.width, c.minWidth) << c.width;
        EXPECT_LE(sheet.width, c.maxWidth) << c.width;
        EXPECT_GE(sheet.height, c.minHeight) << c.width;
        EXPECT_LE(sheet.height, c.maxHeight) << c.width;
    }
}

TEST(Demo, NoPictureMayReplaceAnInput) {
    ScratchDir dir;
    // This first run makes the mask.png that the runs below take as their input.
    ASSERT_EQ(RunSelvane({"demo", "--out", dir.Path()}).status, 0);
    // The link points back to the folder that holds it, so link/mask.png and mask.png are one file
    // under two names. Comparing the paths as text would miss that.
    std::filesystem::create_directory_symlink(dir.Path(), dir / "link");
    const Picture mask = ReadPicture(dir / "mask.png");
    for (const std::string& out : {dir.Path(), dir / "link"}) {
        const RunResult run = RunSelvane({"demo", dir / "mask.png", "--out", out});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("--out " + out + "/mask.png is the same file as INPUT " +
                               (dir / "mask.png")),
                  std::string::npos)
            << run.err;
        // The refusal must come before anything is written, so the input still reads the same
        // after each attempt.
        EXPECT_EQ(ReadPicture(dir / "mask.png").values, mask.values) << "the input is kept";
    }
}

// A missing command and an unknown option are usage errors, while asking for help counts as
// success.
TEST(Demo, UsageErrorsExitWithTwo) {
    EXPECT_EQ(RunSelvane({}).status, 2);
    EXPECT_EQ(RunSelvane({"demo", "--no-such-option"}).status, 2);
    EXPECT_EQ(RunSelvane({"--help"}).status, 0);
}

}  // namespace
