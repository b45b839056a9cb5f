// The run's memory budget: the figure it takes, and the gate that starts a frame
// only when it fits beside those in flight.

#include "frames/memory_budget.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "files/frame_pattern.h"
#include "files/interrupt.h"
#include "run_selvane.h"

namespace {

// Each case sets the variable in this process, calls MemoryBudget and checks both the verdict and
// the figure. An accepted text must leave its byte count in budget, and a refused one must leave a
// message in error.
TEST(MemoryBudget, TheVariableFollowsOneGrammarAndAnythingElseIsRefused) {
    struct Case {
        const char* text;
        double bytes;  ///< 0: refused
    };
    // Units are powers of 1024 in either case, with an optional B: 1.5G is 1.5 x 1073741824 =
    // 1610612736. A fraction needs a unit, so a bare 1.5 is refused, as are a space before the
    // unit, the GiB spelling and numbers out of range. Zero is refused too, which leaves 0 free to
    // mark the refused rows.
    const Case cases[] = {{"1048576", 1048576.0},
                          {"10", 10.0},
                          {"512M", 536870912.0},
                          {"2G", 2147483648.0},
                          {"2GB", 2147483648.0},
                          {"2gb", 2147483648.0},
                          {"1MB", 1048576.0},
                          {"64K", 65536.0},
                          {"1.5G", 1610612736.0},
                          {"1T", 1099511627776.0},
                          {"0", 0},
                          {"0M", 0},
                          {"-1", 0},
                          {"-1G", 0},
                          {"abc", 0},
                          {"12X", 0},
                          {"2 G", 0},
                          {"2GiB", 0},
                          {"1.5", 0},
                          {"1e400", 0},
                          {"nan", 0},
                          {"G", 0},
                          {"99999999999999999999G", 0}};
    for (const Case& c : cases) {
        // The last argument, 1, makes setenv replace the value left by the case before.
        setenv("SELVANE_MEMORY_BUDGET", c.text, 1);
        double budget = -1;
        std::string error;
        const bool taken = MemoryBudget(budget, error);
        if (c.bytes > 0) {
            EXPECT_TRUE(taken) << c.text << ": " << error;
            // Exact equality holds for doubles here: each expected figure is a whole number of at
            // most 2^40, well under the 2^53 up to which doubles hold whole numbers exactly.
            EXPECT_EQ(budget, c.bytes) << c.text;
        } else {
            EXPECT_FALSE(taken) << c.text << " taken as " << budget;
            EXPECT_NE(error.find(std::string("SELVANE_MEMORY_BUDGET=") + c.text + " is not a size"),
                      std::string::npos)
                << error;
        }
    }
    // Set but empty, as a script clears it: the system's figure.
    setenv("SELVANE_MEMORY_BUDGET", "", 1);
    // Set to -1 again, so a positive figure can only have come from this call.
    double budget = -1;
    std::string error;
    EXPECT_TRUE(MemoryBudget(budget, error)) << error;
    EXPECT_GT(budget, 0);
    EXPECT_TRUE(std::isfinite(budget));
    // The environment belongs to the whole process; left set, the variable would reach tests that
    // run later in it.
    unsetenv("SELVANE_MEMORY_BUDGET");
}

// The unit changes once the figure reaches it: 1023 stays in bytes, while 1048576 is 1 MiB. GiB
// figures carry one decimal, the smaller units none, and a single byte is written in the singular.
TEST(MemoryBudget, SizesAreShownInTheUnitTheyReach) {
    const std::pair<double, const char*> cases[] = {
        {1, "1 byte"},      {10, "10 bytes"},       {1023, "1023 bytes"},     {65536, "64 KiB"},
        {1048576, "1 MiB"}, {536870912, "512 MiB"}, {2147483648.0, "2.0 GiB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(MemoryText(bytes), text) << bytes;
}

TEST(MemoryBudget, AFrameStartsOnlyWhenItFitsBesideThoseInFlight) {
    MemoryGate gate(100);
    // This has to come back false at once: no release could ever make room for 101 of 100, so a
    // waiting gate would hang the test here.
    EXPECT_FALSE(gate.Acquire(101)) << "more than the whole budget never starts";
    ASSERT_TRUE(gate.Acquire(60));
    std::atomic<bool> started{false};
    std::thread second([&] {
        if (gate.Acquire(60)) started = true;
    });
    // Gives the second thread time to reach Acquire and, if the gate let it through, to set
    // started before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(started) << "60 + 60 exceed 100: the second frame waits";
    // The release must come before the join: the second thread waits for this room, so joining
    // first would never return.
    gate.Release(60);
    second.join();
    EXPECT_TRUE(started);
    // The second thread has ended, but its 60 still counts: room is held until Release, not for
    // the life of a thread. 60 + 40 is exactly 100, so a full budget is allowed.
    EXPECT_TRUE(gate.Acquire(40)) << "60 + 40 fit";
    gate.Release(40);
    gate.Release(60);
}

// The 80 held here is not released until the end, so nothing but the stop request can bring the
// waiting thread back. Acquire then returns false, the same answer as for a frame that can never
// fit.
TEST(MemoryBudget, AStopRequestEndsTheWait) {
    MemoryGate gate(100);
    ASSERT_TRUE(gate.Acquire(80));
    // -1 means the thread has not answered yet, 0 that it was turned away and 1 that it was let
    // in.
    std::atomic<int> result{-1};
    std::thread waiting([&] { result = gate.Acquire(80) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetInterruptRequested(true);
    waiting.join();
    // Cleared only after the join, so the waiting thread cannot miss the request, and cleared at
    // all so that later tests in this process do not start with a stop pending.
    SetInterruptRequested(false);
    EXPECT_EQ(result, 0);
    gate.Release(80);
}

/// A 50-channel float EXR frame of 960 x 540, zip-compressed, as a renderer writes.
FrameShape ManyChannelShot() {
    FrameShape shape;
    shape.width = 960;
    shape.height = 540;
    // 50 channels of 4-byte floats make 200 bytes per pixel, so the frame is 960 x 540 x 200 =
    // 103,680,000 bytes as stored.
    shape.colourBytesPerPixel = 50 * 4;
    shape.format = "openexr";
    shape.compression = "zip";
    // Zip compression in OpenEXR packs 16 scanlines into a block, here 16 x 960 x 200 = 3,072,000
    // bytes unpacked.
    shape.chunkBytes = 16 * 960 * 50 * 4;
    return shape;
}

// Each step changes one thing about the frame or the work and compares the new estimate with the
// one before, so the order of the assignments to s, work and png matters.
TEST(MemoryBudget, TheEstimateCountsTheRuleTheFilesAndTheLibrariesBuffers) {
    FilterSettings s{};
    s.inputMode = InputEntireSource;
    FrameWork work;
    work.threads = 1;
    work.outputFormat = "png";
    FrameShape png;
    png.width = png.height = 4096;
    png.colourBytesPerPixel = 8;
    png.format = "png";
    // The whole image as held for reading: 4096 x 4096 x 8 = 134,217,728 bytes.
    png.wholeReadBytes = 4096.0 * 4096 * 8;
    const double whole = FrameMemoryEstimate(png, s, work);
    s.inputMode = InputEdge;
    const double edge = FrameMemoryEstimate(png, s, work);
    // selvane apply's peak on such a frame, measured: 0.69 GB with the whole
    // region, 1.04 GB with an edge spread (16-bit RGBA PNG), of which the program
    // held about 0.14 GB before the frame; the gate counts that part on its own.
    EXPECT_GT(whole, 0.69e9 - 0.2e9);
    // The 0.2 GB taken off allows for the 0.14 GB the program held beforehand, with a little
    // slack; the edge estimate must therefore lie between 0.84 and 2.08 GB.
    EXPECT_GT(edge, 1.04e9 - 0.2e9);
    EXPECT_LT(edge, 2.0 * 1.04e9) << "not so high that it wastes the machine";
    // wholeReadBytes keeps its old value, so the rise must come from the stored pixel width alone.
    png.colourBytesPerPixel = 16;
    EXPECT_GT(FrameMemoryEstimate(png, s, work), edge) << "wider files need more";

    // An EXR's reader and writer keep buffers per library thread: on the wide
    // frame they outweigh the pixels once there are many threads.
    const FrameShape shot = ManyChannelShot();
    // The input mode is still InputEdge from above, and it stays so for the remaining estimates.
    work.outputFormat = "openexr";
    work.threads = 1;
    const double oneThread = FrameMemoryEstimate(shot, s, work);
    work.threads = 16;
    const double sixteen = FrameMemoryEstimate(shot, s, work);
    EXPECT_GT(oneThread, 960.0 * 540 * 200 * 1.5) << "the pixels as stored, and their writing";
    // Fifteen more threads must add at least three chunks each for the reader and three for the
    // writer: 3 x 2 x 15 x 3,072,000 = 276,480,000 bytes, over twice the frame's pixels.
    EXPECT_GT(sixteen, oneThread + 3 * 2 * 15 * shot.chunkBytes);

    // Other parts are read whole: they count in full.
    FrameShape parts = shot;
    // 268,435,456 bytes. The thread count is still 16, so the comparison with sixteen shows only
    // what the other part adds.
    parts.otherBytes = 4096.0 * 4096 * 16;
    parts.otherChunkBytes = 16 * 4096 * 16;
    EXPECT_GT(FrameMemoryEstimate(parts, s, work), sixteen + parts.otherBytes);
}

// The plan is checked against the estimate itself rather than fixed numbers: it must fit the room,
// and one more job, or one more thread per job, must not.
TEST(MemoryBudget, JobsAndThreadsArePlannedToFitTheRoom) {
    FilterSettings s{};
    s.inputMode = InputColor;
    FrameWork work;
    work.outputFormat = "openexr";
    const FrameShape shot = ManyChannelShot();
    // Writes the thread count into the shared work, so PlanJobs is handed whichever count the last
    // call left there.
    auto estimate = [&](int threads) {
        work.threads = threads;
        return FrameMemoryEstimate(shot, s, work);
    };
    struct Case {
        size_t wanted, cores;
        double room;
    };
    // Rooms are given in multiples of the estimate, so the cases keep their meaning if its figures
    // change. With 4.5 single-thread frames of room, four jobs run: a fifth would not fit. With
    // room for 20 on 8 cores, 20 jobs run at one thread each. Half a frame of room reaches the
    // refusal branch.
    const Case cases[] = {{16, 16, 1e12},           {16, 16, 4.5 * estimate(1)},
                          {4, 16, 3 * estimate(4)}, {1, 16, estimate(16)},
                          {1, 16, estimate(3)},     {40, 8, 20 * estimate(1)},
                          {2, 8, 0.5 * estimate(1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.wanted << " wanted, " << c.cores << " cores, room " << c.room);
        const JobPlan plan = PlanJobs(shot, s, work, c.wanted, c.cores, c.room);
        ASSERT_GE(plan.jobs, 1u);
        EXPECT_LE(plan.jobs, c.wanted);
        // More jobs than cores is allowed when memory has room, but then each job gets a single
        // thread; that is why the limit is the larger of the two numbers.
        EXPECT_LE(plan.jobs * size_t(plan.threads), std::max(c.cores, plan.jobs))
            << "the cores are shared, not multiplied";
        // The figure must belong to the thread count chosen, since it is what the gate would have
        // to reserve for each frame.
        EXPECT_EQ(plan.frameBytes, estimate(plan.threads));
        if (estimate(1) <= c.room) {
            EXPECT_LE(double(plan.jobs) * plan.frameBytes, c.room);
            // As many frames as fit; then as many threads as fit, up to their share.
            if (plan.jobs < c.wanted) {
                // Judged at one thread per frame: room goes to more frames first, and only what
                // remains goes to threads.
                EXPECT_GT(double(plan.jobs + 1) * estimate(1), c.room);
            }
            // Whole cores per job, at least one: 16 cores over 4 jobs give 4, and 8 over 20 would
            // give 0 but count as 1.
            const int share = int(std::max<size_t>(1, c.cores / plan.jobs));
            EXPECT_LE(plan.threads, share);
            if (plan.threads < share) {
                EXPECT_GT(double(plan.jobs) * estimate(plan.threads + 1), c.room);
            }
        } else {
            EXPECT_EQ(plan.jobs, 1u) << "planned all the same, to be refused with its figure";
        }
    }
}

/// Writes a float EXR a row at a time (the test holds no copy of the frame): the
/// parts' channels as named, smooth values, whole numbers in the ID passes. The
/// parts of a multi-part file must share their display window.
void WriteExrParts(const std::string& path, const std::vector<OIIO::ImageSpec>& parts) {
    auto out = OIIO::ImageOutput::create(path);
    // A failed ASSERT returns from this helper only, which GoogleTest allows because it returns
    // void; the calling test carries on.
    ASSERT_TRUE(out);
    for (size_t p = 0; p < parts.size(); ++p) {
        const OIIO::ImageSpec& spec = parts[p];
        // The first open names every part: a multi-part file's header holds them all.
        ASSERT_TRUE(p == 0 ? out->open(path, int(parts.size()), parts.data())
                           : out->open(path, spec, OIIO::ImageOutput::AppendSubimage))
            << out->geterror();
        std::vector<float> row(size_t(spec.width) * size_t(spec.nchannels));
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x)
                for (int c = 0; c < spec.nchannels; ++c) {
                    const std::string& name = spec.channelnames[size_t(c)];
                    // Index passes hold the whole numbers 0 to 3 in blocks of 64 x 64 pixels.
                    // Other channels step through 0 to 1023 over 1024, so they stay below 1: x 1,
                    // y 2, channel 1 gives 24 / 1024.
                    row[size_t(x) * size_t(spec.nchannels) + size_t(c)] =
                        name.find("Index") != std::string::npos
                            ? float((x / 64 + y / 64) % 4)
                            : float((x + 3 * y + 17 * c) % 1024) / 1024.0f;
                }
            ASSERT_TRUE(out->write_scanline(y, 0, OIIO::TypeDesc::FLOAT, row.data()))
                << out->geterror();
        }
    }
    // Closing is checked as well, since the file is only complete once it succeeds.
    ASSERT_TRUE(out->close());
}

OIIO::ImageSpec PartSpec(int width, int height, std::vector<std::string> names,
                         const std::string& partName) {
    // The channel count is read here, before the next line moves the names away.
    OIIO::ImageSpec spec(width, height, int(names.size()), OIIO::TypeDesc::FLOAT);
    spec.channelnames = std::move(names);
    // -1 marks no channel as alpha: the constructor picks one from its default names, which were
    // just replaced.
    spec.alpha_channel = -1;
    spec.attribute("compression", "zip");
    // OpenEXR takes this as the part's name, and the parts of one file need different names.
    spec.attribute("name", partName);
    return spec;
}

/// A frame as a renderer writes one: colour, the two ID passes and 44 other
/// passes, 50 float channels in all.
OIIO::ImageSpec ManyChannelSpec(int width, int height) {
    std::vector<std::string> names{"ViewLayer.Combined.R", "ViewLayer.Combined.G",
                                   "ViewLayer.Combined.B", "ViewLayer.Combined.A",
                                   "ViewLayer.IndexOB.X",  "ViewLayer.IndexMA.X"};
    // Six names are there already, so this adds AOV0 to AOV43. None of them contains Index, so
    // WriteExrParts gives them smooth values.
    for (int k = 0; names.size() < 50; ++k)
        names.push_back("ViewLayer.AOV" + std::to_string(k) + ".V");
    return PartSpec(width, height, names, "ViewLayer");
}

// Counts the CPUs this process may run on, which can be fewer than the machine has when its
// affinity is restricted. If the call fails, the answer is 1.
size_t Cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? size_t(std::max(1, CPU_COUNT(&set))) : 1;
}

RunSetup Budget(const std::string& budget) {
    RunSetup setup;
    setup.environment = {"SELVANE_MEMORY_BUDGET=" + budget};
    setup.measurePeak = true;
    return setup;
}

// The caller gives the command and its paths, and the same options are added after them. Only the
// input mode varies, so differences in peak memory between runs come from the rule, the jobs or
// the frames.
std::vector<std::string> Paint(std::vector<std::string> args, const std::string& rule) {
    args.insert(args.end(), {"--plugin",
                             SELVANE_PLUGIN,
                             "--source-mode",
                             "entire-image",
                             "--input-mode",
                             rule,
                             "--self-propagating",
                             "on",
                             "--edge-min",
                             "0",
                             "--edge-max",
                             "100",
                             "--alpha-min",
                             "0",
                             "--alpha-max",
                             "100",
                             "--write-color",
                             "on",
                             "--user-color",
                             "0,0,0",
                             "--quiet"});
    return args;
}

TEST(MemoryBudgets, ManyChannelFramesStayWithinTheBudgetForEveryRuleAndAnyJobs) {
    if (UnderSanitizer) GTEST_SKIP() << "a sanitizer's own memory hides the program's";
    ScratchDir dir;
    WriteExrParts(dir / "shot.0001.exr", {ManyChannelSpec(960, 540)});
    // Frames 2 to 4 are copies of the first, so the sequence has four frames of equal cost.
    for (long f = 2; f <= 4; ++f)
        std::filesystem::copy_file(dir / "shot.0001.exr", FramePath(dir / "shot.####.exr", f));
    const std::string cores = std::to_string(Cores());
    struct Case {
        const char* rule;
        std::string jobs;  ///< empty: a single frame
    };
    // A frame's pixels are about 100 MB as stored: this budget holds two or
    // three beside what the program itself holds, whatever the cores.
    const Case cases[] = {{"entire-source", cores}, {"color", cores}, {"alpha", "2"},
                          {"edge", cores},          {"color", "1"},   {"color", ""}};
    // The same figure as the 700M passed to the runs below; the two must be changed together.
    const double budget = 700.0 * 1024 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + ", --jobs " + (c.jobs.empty() ? "(one frame)" : c.jobs));
        // The sequence runs write the same output names case after case, so they need --force; the
        // single-frame run happens once and writes a name of its own.
        const RunResult run =
            c.jobs.empty()
                ? RunSelvane(Paint({"apply", dir / "shot.0001.exr", "-o", dir / "one.exr"}, c.rule),
                             Budget("700M"))
                : RunSelvane(Paint({"apply", dir / "shot.####.exr", "-o", dir / "out.####.exr",
                                    "--force", "--jobs", c.jobs},
                                   c.rule),
                             Budget("700M"));
        EXPECT_EQ(run.status, 0) << run.err;
        if (!c.jobs.empty()) {
            // All four frames must be written, so a run cannot keep within the budget by dropping
            // some.
            EXPECT_NE(run.out.find("4 frames: 4 written"), std::string::npos) << run.out;
        }
        EXPECT_LE(run.peakBytes, budget) << run.err;
    }
}

TEST(MemoryBudgets, EveryPartOfAFileCountsAgainstTheBudget) {
    if (UnderSanitizer) GTEST_SKIP() << "a sanitizer's own memory hides the program's";
    ScratchDir dir;
    // A small first part, and a second of 256 MB that compresses to almost nothing.
    OIIO::ImageSpec beauty = PartSpec(8, 8, {"R", "G", "B", "A"}, "beauty");
    // The first part holds only 8 x 8 pixels but declares the 4096 x 4096 display window of the
    // second, as parts of one file must agree on it.
    beauty.full_width = beauty.full_height = 4096;
    OIIO::ImageSpec big = PartSpec(4096, 4096, {"R", "G", "B", "A"}, "big");
    WriteExrParts(dir / "parts.exr", {beauty, big});
    // Checks the premise: the file on disk is far below the budget, so a refusal can only come
    // from the size its parts unpack to.
    ASSERT_LT(std::filesystem::file_size(dir / "parts.exr"), 16u * 1024 * 1024);

    RunResult run = RunSelvane(Paint({"apply", dir / "parts.exr", "-o", dir / "out.exr"}, "color"),
                               Budget("300M"));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("of memory and the run may use 300 MiB"), std::string::npos) << run.err;
    EXPECT_LE(run.peakBytes, 300.0 * 1024 * 1024) << "refused before the parts are read";
    EXPECT_FALSE(FileExists(dir / "out.exr"));

    // The same command with more room must succeed, which shows that the budget alone caused the
    // refusal.
    run = RunSelvane(Paint({"apply", dir / "parts.exr", "-o", dir / "out.exr"}, "color"),
                     Budget("1G"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LE(run.peakBytes, 1024.0 * 1024 * 1024);
}

TEST(MemoryBudgets, TheVariableIsRefusedUnlessItIsASizeAndSmallBudgetsShowAsTheyAre) {
    ScratchDir dir;
    WriteExrParts(dir / "in.exr", {PartSpec(64, 48, {"R", "G", "B", "A"}, "beauty")});
    struct Case {
        const char* budget;
        int status;
        const char* says;
    };
    // Status 2 covers two refusals: a text that is not a size, and a valid size too small for the
    // run. The frame's pixels take only 64 x 48 x 16 = 49,152 bytes, yet 1MB is refused, so more
    // than the pixels counts.
    const Case cases[] = {
        {"2GB", 0, ""},
        {"512M", 0, ""},
        {"1MB", 2, "of memory and the run may use 1 MiB ("},
        {"10", 2, "of memory and the run may use 10 bytes ("},
        {"0", 2,
         "SELVANE_MEMORY_BUDGET=0 is not a size: give bytes, or a number with K, M, G or T"},
        {"-1", 2, "SELVANE_MEMORY_BUDGET=-1 is not a size"},
        {"abc", 2, "SELVANE_MEMORY_BUDGET=abc is not a size"},
        {"2 GB", 2, "SELVANE_MEMORY_BUDGET=2 GB is not a size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        const RunResult run = RunSelvane(
            Paint({"apply", dir / "in.exr", "-o", dir / "out.exr"}, "color"), Budget(c.budget));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(FileExists(dir / "out.exr"), c.status == 0);
        // Removed after each case so that a refused run cannot seem to have written the output of
        // an earlier one. Removing a file that is not there is no error.
        std::filesystem::remove(dir / "out.exr");
    }
}

}  // namespace
