// Sequences: every frame of a range, a worker per job, existing outputs skipped
// unless forced, failures reported per frame without stopping the others.

#include <gtest/gtest.h>

#include <sstream>

#include "app/command_line.h"
#include "app/frame_pattern.h"
#include "app/interrupt.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

TestImage Flat(double level) {
    TestImage image = MakeImage(9, 7, {"R", "G", "B", "A"}, TypeDesc::UINT16);
    for (double& v : image.values) v = level;
    return image;
}

const std::vector<std::string> Paint{"--source-mode", "entire-image",  "--input-mode",
                                     "entire-source", "--write-color", "on",
                                     "--user-color",  "0,0,0",         "--quiet"};

std::vector<std::string> Apply(const ScratchDir& dir, std::vector<std::string> extra) {
    std::vector<std::string> args{"apply",  dir / "in.###.png",  "-o", dir / "out.###.png",
                                  "--mask", dir / "mask.###.png"};
    args.insert(args.end(), Paint.begin(), Paint.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(Sequences, EveryFrameIsProcessedAndAFailureDoesNotStopTheOthers) {
    ScratchDir dir;
    for (long f : {1, 2, 4, 5, 6})
        WriteTestImage(FramePath(dir / "in.###.png", f), Flat(1000.0 * f));
    // Frame 3 is missing.
    RunResult run = RunSelvane(Apply(dir, {"--frames", "1-6", "--jobs", "3"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("frame 3: " + (dir / "in.003.png") + ": no such file"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("6 frames: 5 written, 0 skipped (output exists), 1 failed (3)"),
              std::string::npos)
        << run.out;
    for (long f : {1, 2, 4, 5, 6}) {
        const TestImage out = ReadTestImage(FramePath(dir / "out.###.png", f));
        EXPECT_EQ(out.At(0, 0, 0), 0);
        EXPECT_EQ(out.At(0, 0, 3), 1000.0 * f) << "each frame keeps its own alpha";
        EXPECT_TRUE(FileExists(FramePath(dir / "mask.###.png", f)));
    }
    EXPECT_FALSE(FileExists(dir / "out.003.png"));
    EXPECT_FALSE(FileExists(dir / "mask.003.png"));
}

TEST(Sequences, ExistingOutputsAreSkippedUnlessForced) {
    ScratchDir dir;
    for (long f : {7, 8, 9}) WriteTestImage(FramePath(dir / "in.###.png", f), Flat(500));
    // A stand-in for a frame another machine already finished.
    WriteTestImage(dir / "out.008.png", Flat(12345));
    RunResult run = RunSelvane(Apply(dir, {"--frames", "7-9"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 frames: 2 written, 1 skipped (output exists), 0 failed"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(ReadTestImage(dir / "out.008.png").At(0, 0, 0), 12345) << "left alone";
    EXPECT_FALSE(FileExists(dir / "mask.008.png"));

    run = RunSelvane(Apply(dir, {"--frames", "7-9", "--force"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadTestImage(dir / "out.008.png").At(0, 0, 0), 0) << "forced: processed again";
}

TEST(Sequences, PatternsMustAgree) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png"}, "--frames"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.png", "--frames", "1-2"},
         "needs a run of '#'"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png", "--mask", dir / "m.png",
          "--frames", "1-2"},
         "--mask"},
        {{"apply", dir / "in.png", "-o", dir / "out.###.png"}, "single frame"},
        {{"apply", dir / "in.#.#.png", "-o", dir / "out.###.png", "--frames", "1"},
         "more than one run"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png", "--frames", "2-1"}, "--frames"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png", "--frames", "1", "--jobs", "0"},
         "--jobs"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunSelvane(c.args);
        EXPECT_EQ(run.status, 2) << c.args[4];
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_TRUE(dir.Files().empty());
}

/// Runs the command line in this process with Ctrl-C already pressed.
int RunInterrupted(std::vector<std::string> args, std::ostringstream& out,
                   std::ostringstream& err) {
    args.insert(args.begin(), "selvane");
    args.insert(args.end(), {"--plugin", SELVANE_PLUGIN});
    args.insert(args.end(), Paint.begin(), Paint.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    SetInterruptRequested(true);
    const int status = RunCommandLine(int(argv.size()), argv.data(), out, err);
    SetInterruptRequested(false);
    return status;
}

TEST(Interrupts, CtrlCBeforeOrDuringARunWritesNothing) {
    ScratchDir dir;
    WriteTestImage(dir / "in.png", Flat(100));
    std::ostringstream out, err;
    EXPECT_EQ(
        RunInterrupted({"apply", dir / "in.png", "-o", dir / "out.png", "--mask", dir / "m.png"},
                       out, err),
        1);
    EXPECT_NE(err.str().find("stopped"), std::string::npos) << err.str();
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.png"});
}

TEST(Interrupts, CtrlCInASequenceStartsNoFurtherFrame) {
    ScratchDir dir;
    for (long f : {1, 2, 3}) WriteTestImage(FramePath(dir / "in.#.png", f), Flat(100));
    std::ostringstream out, err;
    EXPECT_EQ(RunInterrupted({"apply", dir / "in.#.png", "-o", dir / "out.#.png", "--frames", "1-3",
                              "--jobs", "2"},
                             out, err),
              1);
    EXPECT_NE(out.str().find("3 frames: 0 written, 0 skipped (output exists), 0 failed, 3 not "
                             "started (stopped on request)"),
              std::string::npos)
        << out.str();
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.1.png", "in.2.png", "in.3.png"}));
}

}  // namespace
