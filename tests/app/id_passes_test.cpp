// Which ID passes a run hands to the filter and checks: only a pass it reads must
// hold whole numbers, and only an ID output must fit the host's channel; "none"
// says a frame has no such pass, every pass given reaches the filter whether or
// not it asks, and a run the filter ends with 0 says why.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

constexpr int kW = 12, kH = 8;

/// Float colour, an object pass with ID 5 in its left half and a material pass
/// that holds 300, which no material-effects channel carries, at (7, 2), and 2.5,
/// which is no ID, at (3, 6).
void WriteFrame(const std::string& path) {
    TestImage image =
        MakeImage(kW, kH,
                  {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                   "ViewLayer.IndexMA.X", "ViewLayer.IndexOB.X"},
                  TypeDesc::FLOAT);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            for (int c = 0; c < 3; ++c) image.At(x, y, c) = 0.2 + 0.05 * c + 0.01 * x;
            image.At(x, y, 3) = x == 7 && y == 2 ? 300 : x == 3 && y == 6 ? 2.5 : 1;
            image.At(x, y, 4) = x < kW / 2 ? 5 : 2;
        }
    WriteTestImage(path, image);
}

TEST(IdPasses, OnlyThePassesARunNeedsMustFitTheHostsChannels) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says;
    };
    const std::vector<Case> cases = {
        {"object source, no effects written: the material pass is not read",
         {"--source-mode", "object-channel", "--source-object-id", "5", "--write-effects-id",
          "off"},
         0,
         {}},
        {"no pixel holds the source ID",
         {"--source-mode", "object-channel", "--source-object-id", "77", "--write-effects-id",
          "off"},
         0,
         {"the source region is empty", "77"}},
        {"effects source reads it: 300 is an ID, 2.5 is none",
         {"--source-mode", "effects-channel"},
         2,
         {"ViewLayer.IndexMA.X", "2.5", "(3, 6)", "whole numbers"}},
        {"effects written into it: what the host cannot carry stays as stored",
         {"--source-mode", "object-channel", "--source-object-id", "2", "--input-mode",
          "entire-source", "--write-effects-id", "on", "--effects-id-value", "9"},
         0,
         {}},
        {"effects IDs asked for as an output",
         {"--source-mode", "object-channel", "--write-effects-id", "off", "--out-effects-ids",
          "@/fx.png"},
         2,
         {"ViewLayer.IndexMA.X", "300", "(7, 2)", "--out-effects-ids"}},
        {"a pass named on the command line but not read",
         {"--source-mode", "entire-image", "--write-effects-id", "off", "--effects-channel",
          "ViewLayer.IndexMA.X"},
         0,
         {}},
        {"none: the frame has no effects pass, and the source needs one",
         {"--source-mode", "effects-channel", "--effects-channel", "none"},
         1,
         {"material-effects", "--effects-ids FILE or --effects-channel NAME"}},
        {"none: the object pass is not read",
         {"--source-mode", "object-channel", "--object-channel", "none", "--write-effects-id",
          "off"},
         1,
         {"object channel", "--object-ids"}},
        {"none with a sidecar for the same pass",
         {"--object-channel", "none", "--object-ids", "@/in.exr"},
         2,
         {"--object-ids", "none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteFrame(dir / "in.exr");
        const std::vector<std::string> before = dir.Files();
        std::vector<std::string> args{"apply",         dir / "in.exr",  "-o",
                                      dir / "out.exr", "--write-color", "on"};
        for (std::string a : c.args) {
            if (a[0] == '@') a = dir.Path() + a.substr(1);
            args.push_back(a);
        }
        const RunResult run = RunSelvane(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const std::string& part : c.says)
            EXPECT_NE(run.err.find(part), std::string::npos) << part << " in: " << run.err;
        if (c.status != 0) {
            EXPECT_EQ(dir.Files(), before) << "nothing is written";
            continue;
        }
        // The material pass goes out as it came, 300 and 2.5 included, but where
        // the run wrote 9 (object 2, on the right).
        const TestImage in = ReadTestImage(dir / "in.exr"), out = ReadTestImage(dir / "out.exr");
        const int ma = in.Channel("ViewLayer.IndexMA.X");
        ASSERT_EQ(out.Channel("ViewLayer.IndexMA.X"), ma);
        const bool nine = c.args.size() > 3 && c.args[3] == "2";
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                EXPECT_EQ(out.At(x, y, ma), nine && x >= kW / 2 ? 9.0 : in.At(x, y, ma))
                    << x << "," << y;
    }
}

TEST(IdPasses, AStoredSourceModeOfNoCodeTakesTheObjectPassGiven) {
    ScratchDir dir;
    WriteFrame(dir / "in.exr");
    // A block as a host may have stored it: sourceMode 1003 is none of the codes.
    RunResult made = RunSelvane({"settings", "make", "-o", dir / "odd.slv", "--source-object-id",
                                 "5", "--input-mode", "entire-source", "--write-effects-id", "off",
                                 "--write-color", "on"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::string block = FileContents(dir / "odd.slv");
    ASSERT_EQ(block.size(), 116u);
    const int32_t odd = 1003;
    std::memcpy(&block[4], &odd, 4);
    std::ofstream(dir / "odd.slv", std::ios::binary) << block;

    RunResult run = RunSelvane({"apply", dir / "in.exr", "-o", dir / "out.exr", "--settings",
                                dir / "odd.slv", "--mask", dir / "mask.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TestImage mask = ReadTestImage(dir / "mask.png");
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(mask.At(x, y, 0), x < kW / 2 ? 255 : 0) << x << ", " << y;

    // The same block on a frame without the pass says what the filter missed.
    run = RunSelvane({"apply", dir / "in.exr", "-o", dir / "out2.exr", "--settings",
                      dir / "odd.slv", "--object-channel", "none"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("object channel (source-mode 1003 (none of the codes))"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("--object-ids FILE"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir / "out2.exr"));
}

}  // namespace
