// `selvane demo` end to end: the three pictures exist, have the sample frame's size,
// and the filter changed exactly the pixels the mask shows as selected.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "run_selvane.h"

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint16_t> values;
};

Picture ReadPicture(const std::string& path) {
    Picture p;
    OIIO::ImageSpec config;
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
    ASSERT_GT(before.width, 0);
    ASSERT_EQ(before.channels, 4);
    ASSERT_EQ(after.channels, 4);
    ASSERT_EQ(mask.channels, 1);
    for (const Picture* p : {&after, &mask}) {
        EXPECT_EQ(p->width, before.width);
        EXPECT_EQ(p->height, before.height);
    }
    ASSERT_EQ(after.values.size(), before.values.size());
    ASSERT_EQ(mask.values.size() * 4, before.values.size());

    size_t selected = 0, wrong = 0;
    for (size_t i = 0; i < mask.values.size(); ++i) {
        const bool isSelected = mask.values[i] == 65535;
        EXPECT_TRUE(isSelected || mask.values[i] == 0) << "mask value " << mask.values[i];
        bool changed = false;
        for (size_t c = 0; c < 4; ++c)
            changed |= before.values[i * 4 + c] != after.values[i * 4 + c];
        selected += isSelected;
        wrong += changed != isSelected;
    }
    EXPECT_GT(selected, 0u) << "the demo should select something";
    EXPECT_LT(selected, mask.values.size()) << "the demo should not select everything";
    EXPECT_EQ(wrong, 0u) << "pixels changed outside the mask or unchanged inside it";
    // The four pictures and no temporary files left behind.
    EXPECT_EQ(ListFiles(out),
              (std::vector<std::string>{"after.png", "before.png", "mask.png", "sheet.png"}));
}

TEST(Demo, UsageErrorsExitWithTwo) {
    EXPECT_EQ(RunSelvane({}).status, 2);
    EXPECT_EQ(RunSelvane({"demo", "--no-such-option"}).status, 2);
    EXPECT_EQ(RunSelvane({"--help"}).status, 0);
}

}  // namespace
