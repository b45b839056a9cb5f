// A sequence run again redoes exactly the frames whose outputs it would make
// differently: another input file, other settings or options, outputs changed
// since; the same command on the same files skips every frame.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "files/frame_pattern.h"
#include "matte_images.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

TestImage Flat(double level) {
    TestImage image = MakeImage(5, 4, {"R", "G", "B", "A"}, TypeDesc::UINT16);
    for (double& v : image.values) v = level;
    return image;
}

std::vector<std::string> Apply(const ScratchDir& dir, const std::string& colour,
                               std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"apply",           dir / "in.#.png", "-o",
                                  dir / "out.#.png", "--mask",         dir / "m.#.png",
                                  "--source-mode",   "entire-image",   "--input-mode",
                                  "entire-source",   "--write-color",  "on",
                                  "--user-color",    colour,           "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

/// The inode and modification time of each frame's colour output: a frame made
/// again gets a new file.
std::vector<std::pair<ino_t, long>> Made(const ScratchDir& dir) {
    std::vector<std::pair<ino_t, long>> made;
    for (long f : {1, 2, 3}) {
        struct stat st {};
        EXPECT_EQ(stat(FramePath(dir / "out.#.png", f).c_str(), &st), 0);
        made.push_back({st.st_ino, long(st.st_mtim.tv_nsec)});
    }
    return made;
}

TEST(Reruns, OnlyTheFramesMadeFromOtherFilesOrSettingsAreMadeAgain) {
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> change;
        std::vector<std::string> again;  ///< the second command
        std::vector<bool> remade;        ///< per frame
        const char* summary;
        bool ownPlugin = false;  ///< both runs load a copy of the plug-in in the scratch folder
    };
    const std::vector<Case> cases = {
        {"the same command on the same files",
         nullptr,
         {"#000000"},
         {false, false, false},
         "3 frames: 0 written, 3 skipped"},
        {"another colour", nullptr, {"#2040C0"}, {true, true, true}, "3 frames: 3 written"},
        {"another option that changes what is read",
         nullptr,
         {"#000000", "--effects-channel", "none"},
         {true, true, true},
         "3 frames: 3 written"},
        {"frame 2 rendered again",
         [](const ScratchDir& d) { WriteTestImage(FramePath(d / "in.#.png", 2), Flat(900)); },
         {"#000000"},
         {false, true, false},
         "3 frames: 1 written, 2 skipped"},
        {"frame 3's output replaced by another file",
         [](const ScratchDir& d) { WriteTestImage(FramePath(d / "out.#.png", 3), Flat(12345)); },
         {"#000000"},
         {false, false, true},
         "3 frames: 1 written, 2 skipped"},
        {"frame 1's record damaged",
         [](const ScratchDir& d) {
             std::ofstream(d / ".out.1.png.selvane-made", std::ios::binary)
                 << "selvane-made 1\nkey";
         },
         {"#000000"},
         {true, false, false},
         "3 frames: 1 written, 2 skipped"},
        {"another build of the plug-in",
         [](const ScratchDir& d) { std::ofstream(d / "SLV.flt", std::ios::app) << '\0'; },
         {"#000000"},
         {true, true, true},
         "3 frames: 3 written",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (long f : {1, 2, 3}) WriteTestImage(FramePath(dir / "in.#.png", f), Flat(500));
        std::vector<std::string> plugin;
        if (c.ownPlugin) {
            std::ifstream from(SELVANE_PLUGIN, std::ios::binary);
            std::ofstream(dir / "SLV.flt", std::ios::binary) << from.rdbuf();
            plugin = {"--plugin", dir / "SLV.flt"};
        }
        RunResult run = RunSelvane(Apply(dir, "#000000", plugin));
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.change) c.change(dir);
        const std::vector<std::pair<ino_t, long>> before = Made(dir);
        std::vector<std::string> again(c.again.begin() + 1, c.again.end());
        again.insert(again.end(), plugin.begin(), plugin.end());
        std::vector<std::string> args = Apply(dir, c.again[0], again);
        args.erase(std::find(args.begin(), args.end(), "--quiet"));
        run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        const bool anyRemade = std::count(c.remade.begin(), c.remade.end(), true) > 0;
        EXPECT_EQ(run.err.find("made again: their outputs were not made from these inputs") !=
                      std::string::npos,
                  anyRemade)
            << run.err;
        const std::vector<std::pair<ino_t, long>> after = Made(dir);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(after[k] != before[k], c.remade[k]) << "frame " << k + 1;
        // What was made again is what this command makes.
        if (c.again[0] == "#2040C0") {
            EXPECT_EQ(ReadTestImage(FramePath(dir / "out.#.png", 2)).At(0, 0, 2), 0xC0 * 257);
        }
    }
}

TEST(Reruns, InPlaceEachFrameIsFilteredOnceBySettingsAndSaysWhenItIsFilteredOnTop) {
    ScratchDir dir;
    for (long f : {1, 2, 3}) WriteTestImage(FramePath(dir / "in.#.png", f), Flat(500));
    auto inPlace = [&](const char* tint) {
        return RunSelvane({"apply", dir / "in.#.png", "-o", dir / "in.#.png", "--source-mode",
                           "entire-image", "--input-mode", "entire-source", "--write-color", "on",
                           "--color-mode", "tint", "--tint-amount", tint});
    };
    auto red = [&](long f) { return ReadTestImage(FramePath(dir / "in.#.png", f)).At(0, 0, 0); };
    struct Step {
        const char* tint;
        std::function<void()> before;
        const char* summary;
        const char* says;  ///< on stderr; null for no word of records
        std::vector<double> red;
    };
    // Each 1 % of tint adds 655 or 656 to the 500 the frames start with.
    const std::vector<Step> steps = {
        {"1", nullptr, "3 frames: 3 written, 0 skipped", nullptr, {1155, 1155, 1155}},
        {"1",
         nullptr,
         "3 frames: 0 written, 3 skipped",
         "3 frames are outputs of these settings already, so they are skipped",
         {1155, 1155, 1155}},
        {"1",
         [&] { WriteTestImage(FramePath(dir / "in.#.png", 2), Flat(500)); },
         "3 frames: 1 written, 2 skipped",
         "2 frames are outputs of these settings already",
         {1155, 1155, 1155}},
        {"2",
         nullptr,
         "3 frames: 3 written, 0 skipped",
         "3 frames are outputs of other settings already: the filter is applied on top of them",
         {2466, 2466, 2466}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.summary);
        if (step.before) step.before();
        const RunResult run = inPlace(step.tint);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(step.summary), std::string::npos) << run.out;
        if (step.says) {
            EXPECT_NE(run.err.find(step.says), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err.find("already"), std::string::npos) << run.err;
        }
        for (long f : {1, 2, 3}) EXPECT_NEAR(red(f), step.red[size_t(f - 1)], 2) << "frame " << f;
    }
}

TEST(Reruns, EveryKindOfOutputIsRecordedSoTheSameRunSkipsItsFrames) {
    // Each output's file goes into the frame's record; one left out of it would
    // leave the record unwritten and the frame made again on every run.
    MatteFrame shot;
    shot.art = {"AB", "BA"};
    shot.legend = {{'A', {{"Rock", 1.0f}}}, {'B', {{"Sky", 1.0f}}}};
    shot.objectIndex = {{'A', 2}, {'B', 5}};
    const std::vector<std::vector<std::string>> outputSets = {
        {"--matte", "mt.#.exr"},
        {"--mask", "m.#.png", "--matte", "mt.#.tif"},
        {"-o", "o.#.exr", "--mask", "m.#.png", "--matte", "mt.#.exr", "--out-object-ids",
         "oi.#.png", "--out-effects-ids", "oe.#.png"},
    };
    for (const std::vector<std::string>& outputs : outputSets) {
        SCOPED_TRACE(outputs[0] + " ... " + outputs.back());
        ScratchDir dir;
        for (long f : {1, 2}) WriteMatteFrame(FramePath(dir / "f.#.exr", f), shot);
        std::vector<std::string> args{"apply",
                                      dir / "f.#.exr",
                                      "--object-name",
                                      "Rock",
                                      "--write-object-id",
                                      "on",
                                      "--write-effects-id",
                                      "on"};
        for (size_t k = 0; k < outputs.size(); ++k)
            args.push_back(k % 2 ? std::string(dir / outputs[k]) : outputs[k]);
        RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("2 frames: 2 written, 0 skipped"), std::string::npos) << run.out;
        run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("2 frames: 0 written, 2 skipped"), std::string::npos) << run.out;
    }
}

}  // namespace
