// Sequences: every frame of a range, a worker per job, existing outputs skipped
// unless forced, failures reported per frame without stopping the others.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli/command_line.h"
#include "cli/status_command.h"
#include "files/frame_pattern.h"
#include "files/interrupt.h"
#include "run/terminal_progress.h"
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

TEST(Sequences, FramesWithEveryOutputAreSkippedUnlessForced) {
    ScratchDir dir;
    for (long f : {7, 8, 9}) WriteTestImage(FramePath(dir / "in.###.png", f), Flat(500));
    RunResult run = RunSelvane(Apply(dir, {"--frames", "8-9"}));
    EXPECT_EQ(run.status, 0) << run.err;
    // Frame 9 loses its mask; a frame whose outputs are all there and were made by
    // this command is left alone.
    std::remove((dir / "mask.009.png").c_str());
    run = RunSelvane(Apply(dir, {"--frames", "7-9"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 frames: 2 written, 1 skipped (output exists), 0 failed"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(FileExists(dir / "mask.009.png")) << "made again, whole";

    run = RunSelvane(Apply(dir, {"--frames", "7-9", "--force"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 frames: 3 written"), std::string::npos) << "forced: " << run.out;

    run = RunSelvane(Apply(dir, {"--frames", "8"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 frame: 0 written, 1 skipped"), std::string::npos) << run.out;

    // In place the first run filters every frame; run again, it does not filter
    // them twice, and says why.
    std::vector<std::string> inPlace{
        "apply", dir / "in.###.png", "-o",  dir / "./in.###.png", "--tint-amount",
        "20",    "--color-mode",     "tint"};
    inPlace.insert(inPlace.end(), Paint.begin(), Paint.end() - 1);  // all but --quiet
    run = RunSelvane(inPlace);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 frames: 3 written, 0 skipped"), std::string::npos) << run.out;
    run = RunSelvane(inPlace);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 frames: 0 written, 3 skipped"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("-o is INPUT itself, and 3 frames are outputs of these settings "
                           "already, so they are skipped rather than filtered twice; --force"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadTestImage(dir / "in.007.png").At(0, 0, 3), 500) << "alpha kept";
    // 20 % of 65535 added once makes about 13600; twice, about 26700.
    const double tinted = ReadTestImage(dir / "in.007.png").At(0, 0, 0);
    EXPECT_TRUE(tinted > 13000 && tinted < 14000) << "tinted once: " << tinted;
}

TEST(Sequences, WithoutFramesTheFramesOnDiskAreTakenInEveryPatternForm) {
    struct Case {
        const char* input;
        const char* output;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"in.####.png", "o.####.png", {"o.0009.png", "o.0010.png", "o.0012.png"}},
        {"in.@@@@.png", "o.#.png", {"o.10.png", "o.12.png", "o.9.png"}},
        {"in.%04d.png", "o.%03d.png", {"o.009.png", "o.010.png", "o.012.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ScratchDir dir;
        for (long f : {9, 10, 12}) WriteTestImage(FramePath(dir / "in.####.png", f), Flat(500));
        WriteTestImage(dir / "in.11.png", Flat(500));  // not this pattern's spelling of 11
        const RunResult run = RunSelvane({"apply", dir / c.input, "-o", dir / c.output,
                                          "--source-mode", "entire-image", "--input-mode",
                                          "entire-source", "--write-color", "on", "--quiet"});
        // 11 lies between the first frame and the last: missing, so failed.
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.out.find("4 frames: 3 written, 0 skipped (output exists), 1 failed (11)"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(
            run.err.find("frame 11: " + FramePath(dir / "in.####.png", 11) + ": no such file"),
            std::string::npos)
            << run.err;
        std::vector<std::string> written;
        for (const std::string& name : dir.Files())
            if (name.rfind("o.", 0) == 0) written.push_back(name);
        EXPECT_EQ(written, c.written);
    }
}

TEST(Sequences, OnlyTheMaskIsWrittenWhenOnlyTheMaskIsAskedFor) {
    ScratchDir dir;
    for (long f : {1, 2}) WriteTestImage(FramePath(dir / "in.#.png", f), Flat(500));
    RunResult run =
        RunSelvane({"apply", dir / "in.#.png", "--mask", dir / "m.#.png", "--source-mode",
                    "entire-image", "--input-mode", "entire-source", "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.Files(),
              (std::vector<std::string>{".m.1.png.selvane-made", ".m.2.png.selvane-made",
                                        "in.1.png", "in.2.png", "m.1.png", "m.2.png"}));
    EXPECT_EQ(ReadTestImage(dir / "m.2.png").At(0, 0, 0), 255);
    // Done frames are those whose mask exists, made by the same command.
    run = RunSelvane({"apply", dir / "in.#.png", "--mask", dir / "m.#.png", "--source-mode",
                      "entire-image", "--input-mode", "entire-source", "--quiet"});
    EXPECT_NE(run.out.find("2 frames: 0 written, 2 skipped"), std::string::npos) << run.out;
}

TEST(Sequences, TheSameErrorOnManyFramesIsPrintedOnceWithTheFrames) {
    ScratchDir dir;
    for (long f : {1, 2}) WriteTestImage(FramePath(dir / "in.###.png", f), Flat(500));
    RunResult run = RunSelvane(Apply(dir, {"--frames", "1-12,20", "--jobs", "3"}));
    EXPECT_EQ(run.status, 2);
    // One line for the first missing frame, one for the rest.
    size_t lines = 0;
    for (char c : run.err) lines += c == '\n';
    EXPECT_EQ(lines, 2u) << run.err;
    EXPECT_NE(run.err.find(": no such file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the same for 10 more frames ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("): " + (dir / "in.###.png") + ": no such file"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("13 frames: 2 written, 0 skipped (output exists), 11 failed (3-12, 20)"),
              std::string::npos)
        << run.out;
}

/// The frames each failure line of a run names, in the order met: "frame N:"
/// lines one each, "the same for K more frames (LIST):" lines their list, which
/// must hold K frames.
std::vector<long> FramesNamedByFailures(const std::string& err) {
    std::vector<long> named;
    std::istringstream lines(err);
    std::string line;
    const std::string frame = "selvane: frame ", same = "selvane: the same for ";
    while (std::getline(lines, line)) {
        if (line.rfind(frame, 0) == 0) {
            named.push_back(std::stol(line.substr(frame.size())));
        } else if (line.rfind(same, 0) == 0) {
            const size_t open = line.find(" ("), close = line.find("): ");
            std::string list;
            for (char c : line.substr(open + 2, close - open - 2))
                if (c != ' ') list += c;
            std::vector<long> frames;
            std::string error;
            EXPECT_TRUE(ParseFrameRange(list, frames, error)) << line;
            EXPECT_EQ(std::to_string(frames.size()),
                      line.substr(same.size(), line.find(' ', same.size()) - same.size()))
                << line;
            named.insert(named.end(), frames.begin(), frames.end());
        }
    }
    return named;
}

TEST(Sequences, GroupedFailuresNameEachFrameOnceAndTheLogGivesEachItsReason) {
    struct Case {
        std::vector<std::string> extra;
        long frames;
    };
    // The first frame to fail is printed whole, whichever it is: the last given,
    // or whichever worker ends first.
    const Case cases[] = {{{"--frames", "5,1-4", "--jobs", "1"}, 5},
                          {{"--frames", "1-8", "--jobs", "3"}, 8},
                          {{"--jobs", "2"}, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra[1]);
        ScratchDir dir;
        for (long f = 1; f <= c.frames; ++f) {
            std::ofstream damaged(FramePath(dir / "in.###.png", f));
            damaged << "not a picture";
        }
        const RunResult run = RunSelvane(Apply(dir, c.extra));
        EXPECT_EQ(run.status, 2) << run.err;
        std::vector<long> named = FramesNamedByFailures(run.err);
        std::sort(named.begin(), named.end());
        std::vector<long> every;
        for (long f = 1; f <= c.frames; ++f) every.push_back(f);
        EXPECT_EQ(named, every) << run.err;
        // A task's log read back, as status reads it: every frame has its reason.
        const TaskLog log = ParseTaskLog(run.err + run.out, every);
        EXPECT_EQ(log.frameReasons.size(), size_t(c.frames)) << run.err;
        for (const auto& [frame, reason] : log.frameReasons)
            EXPECT_NE(reason.find("cannot read"), std::string::npos) << frame << ": " << reason;
    }
}

TEST(Sequences, EveryNumberFromTheFirstFrameOnDiskToTheLastIsAFrame) {
    ScratchDir dir;
    for (long f = 1; f <= 6; ++f)
        if (f != 4) WriteTestImage(FramePath(dir / "in.###.png", f), Flat(500));
    const RunResult run = RunSelvane(Apply(dir, {"--jobs", "2"}));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("selvane: frame 4: " + (dir / "in.004.png") + ": no such file"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("6 frames: 5 written, 0 skipped (output exists), 1 failed (4)"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(FileExists(dir / "out.004.png"));
}

TEST(Sequences, AFrameRangeFarBeyondTheShotCostsOnlyTheFramesThatExist) {
    ScratchDir dir;
    WriteTestImage(FramePath(dir / "in.###.png", 1), Flat(500));
    RunSetup measured;
    measured.measurePeak = true;
    const RunResult one = RunSelvane(Apply(dir, {"--frames", "1", "--force"}), measured);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_GT(one.peakBytes, 0);
    const RunResult many = RunSelvane(Apply(dir, {"--frames", "1-1000000", "--force"}), measured);
    EXPECT_EQ(many.status, 2) << many.err;
    EXPECT_NE(
        many.out.find(
            "1000000 frames: 1 written, 0 skipped (output exists), 999999 failed (2-1000000)"),
        std::string::npos)
        << many.out;
    EXPECT_NE(many.err.find("selvane: frame 2: " + (dir / "in.002.png") + ": no such file"),
              std::string::npos)
        << many.err;
    EXPECT_NE(many.err.find("selvane: the same for 999998 more frames (3-1000000): " +
                            (dir / "in.###.png") + ": no such file"),
              std::string::npos)
        << many.err;
    // Bookkeeping for a million frames would take hundreds of bytes each.
    if (!UnderSanitizer) {
        EXPECT_LT(many.peakBytes, one.peakBytes + 48.0 * 1024 * 1024)
            << one.peakBytes << " for one frame";
    }
}

TEST(Sequences, TheDefaultJobsAreSaidAndFollowTheCores) {
    ScratchDir dir;
    for (long f : {1, 2}) WriteTestImage(FramePath(dir / "in.#.png", f), Flat(500));
    std::vector<std::string> args{"apply", dir / "in.#.png", "-o", dir / "o.#.png"};
    args.insert(args.end(), Paint.begin(), Paint.end() - 1);  // all but --quiet
    const RunResult run = RunSelvane(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The cores the process may run on: a CPU mask (taskset, a job manager's
    // cpuset) counts, not the machine's.
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned n = unsigned(CPU_COUNT(&set));
    const std::string cores = std::to_string(n) + " cores";
    EXPECT_NE(run.err.find(cores), std::string::npos) << run.err;
    // Two frames keep at most two workers busy, and the line says so.
    const std::string jobs = n >= 2 ? "selvane: 2 jobs (" : "selvane: 1 job (";
    EXPECT_NE(run.err.find(jobs), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("each frame needs about"), std::string::npos) << run.err;
}

TEST(SequenceProgress, ShowsTheRateAndTheTimeLeft) {
    struct Case {
        size_t finished, total;
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, 100, 0.0, "0 of 100 frames"},
        {10, 100, 4.0, "10 of 100 frames, 2.5 frames/s, 36 s left"},
        {10, 100, 40.0, "10 of 100 frames, 0.25 frames/s, 6 min 00 s left"},
        {1, 1000, 30.0, "1 of 1000 frames, 0.0333 frames/s, 8 h 19 min left"},
        {5, 5, 1.0, "5 of 5 frames, 5 frames/s, 0 s left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SequenceProgressText(c.finished, c.total, c.seconds), c.text);
}

TEST(Sequences, PatternsMustAgree) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png"}, "no file matches"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.png", "--frames", "1-2"},
         "needs a place for the frame number"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png", "--mask", dir / "m.png",
          "--frames", "1-2"},
         "--mask"},
        {{"apply", dir / "in.png", "-o", dir / "out.###.png"}, "single frame"},
        {{"apply", dir / "in.#.#.png", "-o", dir / "out.###.png", "--frames", "1"},
         "more than one run"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png", "--frames", "2-1"}, "--frames"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png", "--frames", ""},
         "no frames given"},
        {{"apply", dir / "in.###.png", "-o", dir / "out.###.png", "--frames", "1", "--jobs", "0"},
         "--jobs"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--write-color", "on"});
        const RunResult run = RunSelvane(args);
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
