// Commits that a kill stops part way, with and without hard links, and output
// folders that change under a run: a frame is its old self or its new self,
// never lost, never filtered twice, and nothing lands outside the folders checked.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "files/frame_pattern.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

// Samples are interleaved, so every fourth one is alpha and stays at 1. All pixels are equal,
// which lets the tests compare any one of them with any other. Float channels hold the filtered
// value closely enough for exact comparison between runs.
TestImage Grey(int w, int h, double level) {
    TestImage image = MakeImage(w, h, {"R", "G", "B", "A"}, TypeDesc::FLOAT);
    for (size_t k = 0; k < image.values.size(); ++k) image.values[k] = k % 4 == 3 ? 1.0 : level;
    return image;
}

/// A tint compounds: a frame filtered twice differs from one filtered once.
const std::vector<std::string> Tint{
    "--source-mode", "entire-image", "--input-mode", "entire-source",
    "--write-color", "on",           "--color-mode", "tint",
    "--tint-amount", "20",           "--quiet"};

// Takes its own copy of the arguments and puts the tint options after them, so each run built this
// way applies the same filter.
std::vector<std::string> With(std::vector<std::string> args) {
    args.insert(args.end(), Tint.begin(), Tint.end());
    return args;
}

/// The temporaries and backups in `dir`.
std::vector<std::string> Leftovers(const std::string& dir) {
    // Matches the marks anywhere in the name, since a temporary's name may carry more text after
    // them.
    std::vector<std::string> names;
    for (const std::string& name : ListFiles(dir))
        if (name.find(".partial") != std::string::npos ||
            name.find(".previous") != std::string::npos)
            names.push_back(name);
    return names;
}

// Builds the environment for one child run. A killAfter of 0 means no kill, and with links left on
// as well, the setup stays empty and the program runs normally.
RunSetup Preloaded(bool links, int killAfter) {
    RunSetup setup;
    std::string preload;
    if (!links) preload = SELVANE_NO_HARD_LINKS;
    if (killAfter > 0) {
        // LD_PRELOAD takes a list separated by colons, so a run can be without hard links and be
        // killed too. The variable set next carries the rename count to the child process.
        preload += (preload.empty() ? "" : ":") + std::string(SELVANE_KILL_AFTER_RENAME);
        setup.environment.push_back("SELVANE_KILL_AFTER_RENAME=" + std::to_string(killAfter));
    }
    if (!preload.empty()) {
        setup.environment.push_back("LD_PRELOAD=" + preload);
        // AddressSanitizer normally stops at startup when another library is loaded ahead of its
        // runtime, which is just what a preload does. Turning that check off lets sanitizer builds
        // run these tests.
        setup.environment.push_back(
            "ASAN_OPTIONS=verify_asan_link_order=0:fast_unwind_on_malloc=0");
    }
    return setup;
}

/// The red of a frame filtered once, from a clean run on a copy.
double OnceFiltered(const ScratchDir& dir) {
    // The expected value comes from a real run to a separate output, so no test repeats the tint's
    // arithmetic. Both files are removed afterwards so that the folder is empty again for the
    // caller.
    WriteTestImage(dir / "reference.exr", Grey(8, 6, 0.5));
    const RunResult run =
        RunSelvane(With({"apply", dir / "reference.exr", "-o", dir / "once.exr"}));
    EXPECT_EQ(run.status, 0) << run.err;
    const double once = ReadTestImage(dir / "once.exr").At(0, 0, 0);
    // If the tint left the grey at 0.5, a frame never filtered could not be told from one filtered
    // once, and the tests built on this value would prove nothing.
    EXPECT_NE(once, 0.5);
    fs::remove(dir / "reference.exr");
    fs::remove(dir / "once.exr");
    return once;
}

TEST(CommitRecovery, AFrameKilledBetweenItsRenamesIsPutBackAndMadeOnce) {
    // An in-place sequence with a mask: each frame replaces its input and adds a
    // mask. The first run is killed after its Nth rename, within frame 1's
    // commit; the same command again must leave every frame filtered once.
    struct Case {
        bool links;
        int killAfter;
    };
    // Every kill must land inside frame 1's commit. Without hard links the counts go up to 3, one
    // further than with them.
    for (const Case& c :
         {Case{true, 1}, Case{true, 2}, Case{false, 1}, Case{false, 2}, Case{false, 3}}) {
        SCOPED_TRACE(std::string(c.links ? "with" : "without") +
                     " hard links, killed after rename " + std::to_string(c.killAfter));
        ScratchDir dir;
        const double once = OnceFiltered(dir);
        for (long f = 1; f <= 3; ++f)
            WriteTestImage(FramePath(dir / "in.#.exr", f), Grey(8, 6, 0.5));
        // A single job keeps the frames in order, so the first renames belong to frame 1. Input
        // and output share one pattern, so a frame that is wrongly redone would be tinted twice.
        const std::vector<std::string> args =
            With({"apply", dir / "in.#.exr", "-o", dir / "in.#.exr", "--mask", dir / "m.#.png",
                  "--jobs", "1"});
        const RunResult killed = RunSelvane(args, Preloaded(c.links, c.killAfter));
        // Here -1 marks a run that was killed instead of exiting by itself. Without this check, a
        // run that simply finished would make the recovery below look tested.
        ASSERT_EQ(killed.status, -1) << "killed: " << killed.err;
        for (long f = 1; f <= 3; ++f)
            ASSERT_TRUE(FileExists(FramePath(dir / "in.#.exr", f))) << "no input goes missing";

        // Same command and same link setting, but no kill, so recovery is also tried where hard
        // links are unavailable.
        const RunResult next = RunSelvane(args, Preloaded(c.links, 0));
        EXPECT_EQ(next.status, 0) << next.err;
        for (long f = 1; f <= 3; ++f) {
            // Exact equality is intended: the same filter on the same float input gives the same
            // value, while a second tint would move it.
            EXPECT_EQ(ReadTestImage(FramePath(dir / "in.#.exr", f)).At(3, 2, 0), once)
                << "frame " << f << " filtered exactly once";
            EXPECT_TRUE(FileExists(FramePath(dir / "m.#.png", f)));
        }
        EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>{})
            << "no backup or temporary is left, not even a young one";
    }
}

TEST(CommitRecovery, APickReadsTheFrameAsPutBackNotAsTheKilledRunLeftIt) {
    // In place, a killed commit leaves frame 1 filtered beside its backup. The next
    // run picks its colour from that frame: from the frame put back, it selects
    // the grey and tints it once; from the one left, it would select nothing.
    for (const bool sequence : {false, true}) {
        SCOPED_TRACE(sequence ? "a sequence" : "a single frame");
        ScratchDir dir;
        const double once = OnceFiltered(dir);
        const std::string in = sequence ? dir / "in.#.exr" : dir / "in.exr";
        const std::string mask = sequence ? dir / "m.#.png" : dir / "m.png";
        const std::string first = sequence ? FramePath(in, 1) : in;
        for (long f = 1; f <= (sequence ? 2 : 1); ++f)
            WriteTestImage(sequence ? FramePath(in, f) : in, Grey(8, 6, 0.5));
        // One rename is enough to put the filtered frame in place of its input, and the kill then
        // leaves the rest of the commit undone.
        const RunResult killed = RunSelvane(
            With({"apply", in, "-o", in, "--mask", mask, "--jobs", "1"}), Preloaded(true, 1));
        ASSERT_EQ(killed.status, -1) << "killed: " << killed.err;
        ASSERT_NE(ReadTestImage(first).At(3, 2, 0), 0.5) << "the kill came after the rename";

        // The options are written out because With would append an input mode of entire-source,
        // and this run must select by colour. With a tolerance of 0, only the exact colour picked
        // is selected, so a pick taken from the tinted frame would miss the restored grey.
        const RunResult picked = RunSelvane({"apply",
                                             in,
                                             "-o",
                                             in,
                                             "--mask",
                                             mask,
                                             "--jobs",
                                             "1",
                                             "--source-mode",
                                             "entire-image",
                                             "--input-mode",
                                             "color",
                                             "--pick",
                                             "3,2",
                                             "--tolerance",
                                             "0",
                                             "--write-color",
                                             "on",
                                             "--color-mode",
                                             "tint",
                                             "--tint-amount",
                                             "20"});
        EXPECT_EQ(picked.status, 0) << picked.err;
        // The program's messages show the order of its work: the frame must be put back before its
        // pixel is read for the pick.
        const size_t putBack = picked.err.find("put back " + first);
        const size_t pick = picked.err.find("picked ");
        ASSERT_NE(putBack, std::string::npos) << picked.err;
        EXPECT_LT(putBack, pick) << picked.err;
        EXPECT_EQ(ReadTestImage(first).At(3, 2, 0), once) << picked.err;
        EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>{});
    }
}

TEST(CommitRecovery, WithoutLinksAnOutputReplacingItsInputIsNeverMissing) {
    ScratchDir dir;
    const double once = OnceFiltered(dir);
    WriteTestImage(dir / "in.exr", Grey(8, 6, 0.5));
    // With no mask, the commit has a single file to put in place.
    const std::vector<std::string> args = With({"apply", dir / "in.exr", "-o", dir / "in.exr"});
    const RunResult killed = RunSelvane(args, Preloaded(false, 1));
    ASSERT_EQ(killed.status, -1) << killed.err;
    ASSERT_TRUE(FileExists(dir / "in.exr"));
    const double now = ReadTestImage(dir / "in.exr").At(0, 0, 0);
    // Either value is accepted because the promise is a whole frame, not which of the two. A frame
    // tinted twice would fail.
    EXPECT_TRUE(now == 0.5 || now == once) << "the old frame or the new one, whole: " << now;
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>{}) << "one rename replaced it whole";
}

TEST(CommitRecovery, AnOutputFolderSwappedForALinkToTheInputsOverwritesNothing) {
    ScratchDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    // Twelve large frames on one job keep the run busy long enough for the folder to be swapped
    // while it still has frames to write.
    for (long f = 1; f <= 12; ++f)
        WriteTestImage(FramePath(dir / "in/f.##.exr", f), Grey(700, 700, 0.5));
    // Keeps every input's name and bytes, so the comparison at the end notices an added or missing
    // file as well as a changed one.
    std::map<std::string, std::string> inputs;
    for (const std::string& name : ListFiles(dir / "in"))
        inputs[name] = FileContents(dir / ("in/" + name));
    SelvaneProcess run(
        With({"apply", dir / "in/f.##.exr", "-o", dir / "out/f.##.exr", "--jobs", "1"}));
    // Polls for up to 20 seconds, 800 waits of 25 ms. The first output shows that the run has
    // checked its folders and begun to commit, which is the moment the swap has to follow.
    for (int k = 0; k < 800 && !FileExists(dir / "out/f.01.exr"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(FileExists(dir / "out/f.01.exr"));
    // The folder itself lives on under a new name, while its old path soon leads to the inputs.
    // Inputs and outputs share the same file names, so a run that trusted the path alone would
    // overwrite its own sources.
    fs::rename(dir / "out", dir / "out.real");
    fs::create_directory_symlink(dir / "in", dir / "out");
    const RunResult result = run.Wait();

    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("is no longer the folder this run checked"), std::string::npos)
        << result.err;
    // The failure must be reported by its real cause, not as a full disk.
    EXPECT_EQ(result.err.find("nothing was written (the disk may be full)"), std::string::npos)
        << result.err;
    std::map<std::string, std::string> after;
    for (const std::string& name : ListFiles(dir / "in"))
        after[name] = FileContents(dir / ("in/" + name));
    EXPECT_TRUE(after == inputs) << "every input as it was, and nothing added beside them";
    // The run has to clean up in the folder it opened, even though that folder has since moved.
    EXPECT_EQ(Leftovers(dir / "out.real"), std::vector<std::string>{}) << "no temporary is left";
}

TEST(CommitRecovery, MissingOutputFoldersAreMade) {
    ScratchDir dir;
    WriteTestImage(dir / "in.exr", Grey(8, 6, 0.5));
    // The three outputs go to three separate folders, two of them nested two deep, so missing
    // parents must be made too.
    const RunResult run = RunSelvane(
        With({"apply", dir / "in.exr", "-o", dir / "comp/v2/out.exr", "--mask", dir / "masks/m.png",
              "--out-effects-ids", dir / "ids/deep/e.png", "--write-effects-id", "on"}));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* made : {"comp/v2/out.exr", "masks/m.png", "ids/deep/e.png"})
        EXPECT_TRUE(FileExists(dir / made)) << made;

    // Refused runs make none, and failed ones leave none they made.
    const RunResult refused = RunSelvane(
        With({"apply", dir / "in.exr", "-o", dir / "new/out.exr", "--mask", dir / "in.exr"}));
    // The mask names the input file, which is refused before any folder for the other output is
    // made.
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_FALSE(FileExists(dir / "new"));
    const RunResult failed =
        RunSelvane(With({"apply", dir / "in.exr", "-o", dir / "new/v1/out.exr", "--source-mode",
                         "object-channel", "--source-object-id", "3"}));
    EXPECT_NE(failed.status, 0) << failed.err;
    // Looking for the top folder is enough: if new/v1 had been left behind, new would exist too.
    EXPECT_FALSE(FileExists(dir / "new")) << failed.err;
}

}  // namespace
