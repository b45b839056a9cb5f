// selvane apply against hostile file layouts and failing machines: outputs that
// name inputs, full disks, runs that share folders, frames too big for memory,
// files that are not files, signals, and the messages that go with them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "files/frame_pattern.h"
#include "files/pending_outputs.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

// Alpha gets the level too. Paint blackens just the colour channels, so after a run the old level
// can still be read in channel 3.
TestImage Flat(int w, int h, double level) {
    TestImage image = MakeImage(w, h, {"R", "G", "B", "A"}, TypeDesc::UINT16);
    for (double& v : image.values) v = level;
    return image;
}

/// Noise, which no format compresses much.
TestImage Noisy(int w, int h, uint32_t seed) {
    TestImage image = MakeImage(w, h, {"R", "G", "B", "A"}, TypeDesc::UINT16);
    // Value k is drawn from seed + k, so seeds that lie close together ask for overlapping ranges
    // of draws. Frames made with one seed ask for the same ones.
    for (size_t k = 0; k < image.values.size(); ++k)
        image.values[k] = Noise(seed + uint32_t(k), 65536);
    return image;
}

// An ID sidecar: one 16-bit channel with the same ID in each pixel.
TestImage ObjectIds(int w, int h, double id) {
    TestImage image = MakeImage(w, h, {"Y"}, TypeDesc::UINT16);
    for (double& v : image.values) v = id;
    return image;
}

// The options most tests run with: paint the whole picture black. Test inputs hold values above 0,
// so a colour value of 0 proves that the run wrote the pixel and did not copy it or leave an older
// file in place.
const std::vector<std::string> Paint{"--source-mode", "entire-image",  "--input-mode",
                                     "entire-source", "--write-color", "on",
                                     "--user-color",  "0,0,0",         "--quiet"};

// Appends `more` after the command and its paths. A second argument replaces Paint rather than
// adding to it, so a test that passes one must name all the options it needs. `args` is a copy, so
// the caller's list is not changed.
std::vector<std::string> With(std::vector<std::string> args,
                              const std::vector<std::string>& more = Paint) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

/// Every file under `dir` with its bytes, to show a run changed nothing.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    // The iterator does not follow folder links, so a link back to `dir` cannot make it loop. A
    // link to a file counts as a regular file and is recorded under its own name with the target's
    // bytes. Empty folders leave no entry.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().string()] = FileContents(e.path().string());
    return files;
}

// Runs the program as the tail of another command. With {"timeout", "20"}, for example, the limit
// holds for the program alone and not for the test, which can go on writing its own files.
RunSetup Wrapped(std::vector<std::string> wrapper) {
    RunSetup setup;
    setup.wrapper = std::move(wrapper);
    return setup;
}

// An empty `variable` adds nothing to the environment, so a caller can choose the folder alone.
RunSetup WithEnvironment(std::string variable, std::string folder = "") {
    RunSetup setup;
    setup.folder = std::move(folder);
    if (!variable.empty()) setup.environment.push_back(std::move(variable));
    return setup;
}

// The search goes on one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool HasTemporaries(const std::string& dir) {
    // The mark is looked for anywhere in the name and not at its end, since the image extension
    // follows it, as in "….partial.png".
    for (const std::string& name : ListFiles(dir))
        if (name.find(".partial") != std::string::npos) return true;
    return false;
}

// Each case gets a fresh folder with the same files and links, and is run once. It passes if the
// status is 2, the message holds each text in `says`, and the folder has the same files with the
// same bytes as before.
TEST(OutputsAreNotInputs, AnyOverlapIsRefusedBeforeWorkNamingBoth) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  ///< '@' stands for the folder
        std::vector<std::string> says;
    };
    // Where patterns differ in padding, the clash starts late: frame 998 gives out.0998.png and
    // out.998.png, two files, but frame 1000 gives out.1000.png from both. The range 998-1001
    // therefore begins with harmless frames, and the refusal has to come from looking at all of
    // them before the first is made. The last case has its colour outputs in place already and no
    // --force, yet its mask paths must still be checked.
    const std::vector<Case> cases = {
        {"mask over the colour input",
         {"@/in.png", "-o", "@/out.png", "--mask", "@/in.png"},
         {"--mask @/in.png", "INPUT @/in.png"}},
        {"ID output over its sidecar",
         {"@/in.png", "-o", "@/out.png", "--object-ids", "@/ids.png", "--out-object-ids",
          "@/ids.png"},
         {"--out-object-ids @/ids.png", "--object-ids @/ids.png"}},
        {"two patterns reaching one file from frame 1000",
         {"@/in.####.png", "-o", "@/out.####.png", "--mask", "@/out.###.png", "--frames",
          "998-1001"},
         {"@/out.1000.png", "frame 1000"}},
        {"an output pattern reaching the inputs",
         {"@/in.####.png", "-o", "@/in.#.png", "--frames", "998-1001", "--force"},
         {"-o @/in.1000.png", "INPUT @/in.1000.png"}},
        {"a folder link",
         {"@/in.png", "-o", "@/out.png", "--mask", "@/link/in.png"},
         {"--mask @/link/in.png", "INPUT @/in.png"}},
        {"a file link", {"@/in.png", "-o", "@/alias.png"}, {"-o @/alias.png", "INPUT @/in.png"}},
        {"a mask over the inputs of frames already made",
         {"@/in.####.png", "-o", "@/done.####.png", "--mask", "@/in.####.png", "--frames",
          "998-1001"},
         {"--mask @/in.0998.png", "INPUT @/in.0998.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteTestImage(dir / "in.png", Flat(4, 3, 777));
        WriteTestImage(dir / "ids.png", ObjectIds(4, 3, 5));
        // Four digits of padding: these are in.0998.png to in.1001.png, and the same for done.
        for (long f = 998; f <= 1001; ++f) {
            WriteTestImage(FramePath(dir / "in.####.png", f), Flat(4, 3, 100));
            WriteTestImage(FramePath(dir / "done.####.png", f), Flat(4, 3, 100));
        }
        // The link leads to the folder it lies in, so link/in.png and in.png are one file under
        // two paths. Comparing path texts would not find that; the same goes for alias.png below.
        fs::create_directory_symlink(dir.Path(), dir / "link");
        fs::create_symlink(dir / "in.png", dir / "alias.png");
        // Taken after the links are made, so that they belong to the state the run must leave as
        // it was.
        const auto before = Snapshot(dir.Path());
        auto expand = [&](std::string s) {
            // Replaces one '@' at a time and searches again from the start, so the scratch
            // folder's own path must hold no '@' or the loop would not end.
            for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.Path());
            return s;
        };
        std::vector<std::string> args{"apply"};
        for (const std::string& a : c.args) args.push_back(expand(a));
        const RunResult run = RunSelvane(With(args));
        EXPECT_EQ(run.status, 2) << run.err;
        // The expected texts go through `expand` as well, since the messages show full paths.
        for (const std::string& part : c.says)
            EXPECT_NE(run.err.find(expand(part)), std::string::npos)
                << "expected \"" << expand(part) << "\" in: " << run.err;
        EXPECT_EQ(Snapshot(dir.Path()), before) << "nothing was written";
    }
}

TEST(OutputsAreNotInputs, TheColourOutputMayReplaceItsOwnInputOnPurpose) {
    ScratchDir dir;
    WriteTestImage(dir / "in.png", Flat(4, 3, 777));
    // No --force here: for a single image, naming the input as the output is taken as the wish to
    // replace it.
    RunResult run = RunSelvane(With({"apply", dir / "in.png", "-o", dir / "in.png"}));
    EXPECT_EQ(run.status, 0) << run.err;
    // Colour 0 with alpha still 777 shows that the old file was read in full before the new one
    // took its place.
    EXPECT_EQ(ReadTestImage(dir / "in.png").At(0, 0, 0), 0) << "replaced whole";
    EXPECT_EQ(ReadTestImage(dir / "in.png").At(0, 0, 3), 777);

    for (long f : {1, 2}) WriteTestImage(FramePath(dir / "s.#.png", f), Flat(4, 3, 777));
    // The outputs of this sequence exist from the start, being its inputs, so without --force its
    // frames would be skipped as already made.
    run = RunSelvane(With({"apply", dir / "s.#.png", "-o", dir / "s.#.png", "--force"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadTestImage(dir / "s.2.png").At(0, 0, 0), 0);
    // Each frame of a sequence has the record of what it was made from.
    EXPECT_EQ(dir.Files(),
              (std::vector<std::string>{".s.1.png.selvane-made", ".s.2.png.selvane-made", "in.png",
                                        "s.1.png", "s.2.png"}));
}

TEST(OutputSafety, AFailedWriteFailsTheFrameAndARerunMakesIt) {
    // The file size limit makes every write past 2 KB fail, as a full disk does.
    for (const char* ext : {"png", "tif", "exr", "sgi"}) {
        SCOPED_TRACE(ext);
        ScratchDir dir;
        // 64 x 64 pixels of four 16-bit channels are 32768 bytes of noise, far over the limit of
        // 2048 in each format. The test writes these files itself, outside the limit.
        for (long f : {1, 2, 3}) WriteTestImage(FramePath(dir / "in.#.png", f), Noisy(64, 64, 7));
        const std::string out = dir / (std::string("o.####.") + ext);
        const std::vector<std::string> args =
            With({"apply", dir / "in.#.png", "-o", out, "--frames", "1-3", "--jobs", "1"},
                 {"--source-mode", "entire-image", "--input-mode", "entire-source",
                  "--write-effects-id", "on", "--quiet"});
        // prlimit sets the limit for the program it starts, so the test process and the rerun
        // below are not bound by it.
        RunResult run = RunSelvane(args, Wrapped({"prlimit", "--fsize=2048"}));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.out.find("3 frames: 0 written, 0 skipped (output exists), 3 failed"),
                  std::string::npos)
            << run.out << run.err;
        // The whole listing is compared, so a half-written output, a temporary or a record file of
        // any name would show.
        EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.1.png", "in.2.png", "in.3.png"}))
            << "no output and no temporary is left";

        // Same arguments, no limit and no --force. Were anything left under an output's name, its
        // frame would count as existing and the summary would not say 3 written.
        run = RunSelvane(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("3 written"), std::string::npos) << run.out;
    }
}

TEST(OutputSafety, APngOnAFullDiskIsNotCommitted) {
    ScratchDir dir;
    // 400 x 400 pixels of four 16-bit channels are 1280000 bytes, well over the 524288 the small
    // disk holds, and noise hardly shrinks.
    for (long f : {1, 2, 3}) WriteTestImage(FramePath(dir / "in.#.png", f), Noisy(400, 400, 9));
    fs::create_directory(dir / "small");
    // A 512 KB file system holds no frame: every write past it fails with ENOSPC.
    // It lives as long as the run's mount namespace, so the folder is listed there.
    const RunSetup smallDisk =
        Wrapped({"unshare", "--mount", "--map-root-user", "sh", "-c",
                 "mount -t tmpfs -o size=512k tmpfs \"$0\" && \"$@\"; s=$?; ls -a \"$0\"; exit $s",
                 dir / "small"});
    // A trial run with --help: if the namespace or the mount is refused, the wrapper itself fails,
    // and the test is skipped instead of blaming the program.
    if (RunSelvane({"--help"}, smallDisk).status != 0)
        GTEST_SKIP() << "mount namespaces are not available here";
    const RunResult run =
        RunSelvane(With({"apply", dir / "in.#.png", "-o", dir / "small/o.####.png", "--jobs", "1"},
                        {"--source-mode", "entire-image", "--input-mode", "entire-source",
                         "--write-effects-id", "on", "--quiet"}),
                   smallDisk);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.out.find("3 frames: 0 written, 0 skipped (output exists), 3 failed"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    // Frame 1 of o.####.png would be listed as o.0001.png.
    EXPECT_EQ(run.out.find("o.0001"), std::string::npos) << "no output: " << run.out;
    EXPECT_EQ(run.out.find(".partial"), std::string::npos) << "no temporary: " << run.out;
}

// A frame with two outputs is all or nothing. The colour is put in place first, so when the mask
// then fails it has to be taken away again; otherwise the next run would see o.2.png and might
// take the frame as done.
TEST(OutputSafety, AFrameWhoseMaskCannotBeCommittedLeavesNoColourAndIsRedone) {
    ScratchDir dir;
    for (long f : {1, 2}) WriteTestImage(FramePath(dir / "in.#.png", f), Flat(4, 3, 500));
    // Frame 2's mask target is a folder: its rename fails after the colour's.
    fs::create_directory(dir / "m.2.png");
    // With a file in it the folder cannot be removed the way an empty one can, so it stays in the
    // way of the mask.
    std::ofstream(dir / "m.2.png/x") << "x";
    const std::vector<std::string> args =
        With({"apply", dir / "in.#.png", "-o", dir / "o.#.png", "--mask", dir / "m.#.png"});
    RunResult run = RunSelvane(args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("frame 2: "), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir / "o.2.png")) << "the frame is committed whole or not at all";
    EXPECT_TRUE(FileExists(dir / "o.1.png"));

    fs::remove_all(dir / "m.2.png");
    // The same arguments once the folder is gone: frame 1 has both outputs and is skipped, and
    // frame 2 is made in full.
    run = RunSelvane(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 frames: 1 written, 1 skipped"), std::string::npos) << run.out;
    EXPECT_TRUE(FileExists(dir / "m.2.png"));
    EXPECT_FALSE(HasTemporaries(dir.Path()));
}

// Like the test above, but with an older output in the colour's place. It has to come back when
// the mask fails, even where the file system offers no hard link to keep it by.
TEST(OutputSafety, WithoutHardLinksAFailedFrameStillPutsThePreviousOutputBack) {
    ScratchDir dir;
    WriteTestImage(dir / "in.png", Flat(4, 3, 500));
    // Three levels tell the files apart: 500 is the input, 123 the older output and 0 what this
    // run paints.
    WriteTestImage(dir / "out.png", Flat(4, 3, 123));
    fs::create_directory(dir / "m.png");
    std::ofstream(dir / "m.png/x") << "x";
    RunSetup noLinks;
    // The preloaded library takes hard links away from the program. The sanitizer options matter
    // in an AddressSanitizer build, which otherwise stops at the start when another library is
    // loaded ahead of its runtime; other builds ignore them.
    noLinks.environment = {std::string("LD_PRELOAD=") + SELVANE_NO_HARD_LINKS,
                           "ASAN_OPTIONS=verify_asan_link_order=0:fast_unwind_on_malloc=0"};
    const std::vector<std::string> args =
        With({"apply", dir / "in.png", "-o", dir / "out.png", "--mask", dir / "m.png"});
    RunResult run = RunSelvane(args, noLinks);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(ReadTestImage(dir / "out.png").At(0, 0, 0), 123) << "the previous output is back";
    EXPECT_FALSE(HasTemporaries(dir.Path()));

    fs::remove_all(dir / "m.png");
    // The second run overwrites an output that exists without --force, which a single image
    // allows.
    run = RunSelvane(args, noLinks);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadTestImage(dir / "out.png").At(0, 0, 0), 0) << "replaced";
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.png", "m.png", "out.png"}));
}

// Names built from the process number alone would clash here, as both runs see themselves as
// number 1. Each could then write into, or rename away, the other's unfinished file.
TEST(OutputSafety, RunsInSeparatePidNamespacesDoNotShareTemporaries) {
    // unshare needs --fork because the new PID namespace holds for its children and not for
    // itself; the forked program becomes process 1. This trial run skips the test where that is
    // not permitted.
    if (RunSelvane({"--help"}, Wrapped({"unshare", "--pid", "--fork", "--map-root-user"})).status !=
        0)
        GTEST_SKIP() << "PID namespaces are not available here";
    ScratchDir dir;
    for (long f = 1; f <= 6; ++f)
        WriteTestImage(FramePath(dir / "in.#.png", f), Flat(256, 256, double(f)));
    // Both runs are PID 1 in their namespaces and write the same outputs at once.
    const std::vector<std::string> args =
        With({"apply", dir / "in.#.png", "-o", dir / "o.#.exr", "--force", "--jobs", "2"});
    const RunSetup alone = Wrapped({"unshare", "--pid", "--fork", "--map-root-user"});
    // Both processes are started before either is waited for, so that they work on the same frames
    // at the same time.
    SelvaneProcess first(args, alone), second(args, alone);
    const RunResult a = first.Wait(), b = second.Wait();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    for (long f = 1; f <= 6; ++f) {
        const TestImage out = ReadTestImage(FramePath(dir / "o.#.exr", f));
        EXPECT_EQ(out.width, 256);
        // The last channel of the last pixel, which a file cut short would lack. Alpha keeps the
        // input's level, so frame 3 must read 3 / 65535, rounded to float as it is stored. Both
        // runs write the same value, so it does not matter whose file came last.
        EXPECT_EQ(out.At(255, 255, 3), double(float(double(f) / 65535.0))) << "whole, one run's";
    }
    EXPECT_FALSE(HasTemporaries(dir.Path()));
}

// Two leftovers with the same ending and age, one for a file this run writes and one for a file it
// does not. The target's prefix in the name is what must decide between them.
TEST(OutputSafety, TheLeftoversOfDeadRunsAreSweptForTheRunsOwnTargets) {
    ScratchDir dir;
    WriteTestImage(dir / "in.1.png", Flat(4, 3, 500));
    // A temporary's name is the prefix made from its target, 16 hexadecimal digits and ".partial"
    // before the extension. in.1.png is the sequence's one frame, so o.1.png is a target of this
    // run.
    const std::string dead =
        dir / (TemporaryPrefix(dir / "o.1.png") + "00112233445566ff.partial.png");
    const std::string notOurs =
        dir / (TemporaryPrefix(dir / "x.png") + "00112233445566ff.partial.png");
    // Dated five minutes back, so that they look like the files of a run long over and not of one
    // still at work.
    for (const std::string& p : {dead, notOurs}) {
        std::ofstream(p) << "half a frame";
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }
    const RunResult run = RunSelvane(With({"apply", dir / "in.#.png", "-o", dir / "o.#.png"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(FileExists(dead));
    EXPECT_TRUE(FileExists(notOurs)) << "another target's temporaries are left alone";
}

/// A one-format EXR of 8 x 6 pixels whose data window starts at (x, y) inside a
/// 20 x 20 display window; every value `level`.
void WritePlacedExr(const std::string& path, std::vector<std::string> names, int x, int y,
                    float level) {
    // Width and height give the size of the data window, and x and y its place. At (5, 7) the
    // pixels cover columns 5 to 12 and rows 7 to 12 of the 20 x 20 display window.
    OIIO::ImageSpec spec(8, 6, int(names.size()), TypeDesc::FLOAT);
    spec.channelnames = std::move(names);
    spec.x = x;
    spec.y = y;
    spec.full_x = 0;
    spec.full_y = 0;
    spec.full_width = 20;
    spec.full_height = 20;
    const std::vector<float> values(size_t(8 * 6 * spec.nchannels), level);
    auto out = OIIO::ImageOutput::create(path);
    // The steps are joined by && so that a writer that could not be created is never used. A
    // failed ASSERT leaves this helper alone; the calling test goes on and fails at its next
    // check.
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(TypeDesc::FLOAT, values.data()) &&
                out->close());
}

OIIO::ImageSpec SpecOf(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    // A file that cannot be opened gives an empty spec, so the caller's comparison fails with the
    // file's name instead of the test crashing.
    return in ? in->spec() : OIIO::ImageSpec();
}

TEST(FrameGeometry, MaskAndIdOutputsKeepTheColoursWindowsAndSidecarsMustMatchThem) {
    ScratchDir dir;
    WritePlacedExr(dir / "in.exr", {"R", "G", "B", "A"}, 5, 7, 0.5f);
    WritePlacedExr(dir / "ids.exr", {"Y"}, 5, 7, 3.0f);
    // The same size as in.exr but placed at (0, 0), so the position is the one thing a check can
    // object to.
    WritePlacedExr(dir / "elsewhere.exr", {"Y"}, 0, 0, 3.0f);
    RunResult run = RunSelvane(
        With({"apply", dir / "in.exr", "-o", dir / "out.exr", "--mask", dir / "mask.exr",
              "--object-ids", dir / "ids.exr", "--out-object-ids", dir / "ids-out.exr"}));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"out.exr", "mask.exr", "ids-out.exr"}) {
        const OIIO::ImageSpec spec = SpecOf(dir / name);
        // Compared as one list, so that a failure prints all four numbers together.
        EXPECT_EQ(std::vector<int>({spec.x, spec.y, spec.width, spec.height}),
                  std::vector<int>({5, 7, 8, 6}))
            << name;
        EXPECT_EQ(std::vector<int>({spec.full_x, spec.full_y, spec.full_width, spec.full_height}),
                  std::vector<int>({0, 0, 20, 20}))
            << name;
    }
    // The second list replaces Paint, so the source mode given here is the one in force and the
    // sidecar's IDs are needed. Both file names must be in the message, as either could be the
    // wrong one.
    run = RunSelvane(With({"apply", dir / "in.exr", "-o", dir / "out2.exr", "--object-ids",
                           dir / "elsewhere.exr", "--source-mode", "object-channel"},
                          {"--write-color", "on", "--quiet"}));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(dir / "elsewhere.exr"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(dir / "in.exr"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("data window"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir / "out2.exr"));
}

/// A PNG that declares `side` x `side` pixels and holds almost nothing.
void WriteHugePngHeader(const std::string& path, uint32_t side) {
    // The CRC-32 that PNG uses, one bit at a time. 0u - (c & 1) is all ones when the low bit is
    // set and zero otherwise, so the polynomial is mixed in without a branch. The sums have to be
    // right, or a reader would reject the header before it got to the size.
    auto crc = [](const std::string& bytes) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores numbers with the highest byte first: 30000 is 0x7530 and becomes 00 00 75 30.
    auto be = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length counts the data alone, while the checksum covers the type and the data.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be(uint32_t(data.size())) + type + data + be(crc(type + data));
    };
    // After width and height: 8 bits a channel, colour type 6 (RGBA), then the standard
    // compression and filter methods and no interlacing. At a side of 30000 that claims 3.6
    // billion bytes of pixels.
    const std::string header = be(side) + be(side) + std::string{8, 6, 0, 0, 0};
    // A zlib stream of a few zero bytes: a real decoder would go on to fill 30000 rows.
    const std::string idat{'\x78', '\x9c', '\x63', '\x00', '\x00', '\x00', '\x01', '\x00', '\x01'};
    std::ofstream(path, std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", header) << chunk("IDAT", idat)
        << chunk("IEND", "");
}

/// A 64 x 48 uncompressed TIFF whose header then claims `side` x `side` pixels.
void WriteDamagedTiff(const std::string& path, uint32_t side) {
    // No compression and 16 rows a strip, so the file holds exactly 3 strips for its 48 rows. The
    // header changed below then promises rows that no strip carries: 4000 rows would take 250
    // strips.
    OIIO::ImageSpec spec(64, 48, 3, TypeDesc::UINT8);
    spec.attribute("compression", "none");
    spec.attribute("tiff:RowsPerStrip", 16);
    const std::vector<unsigned char> pixels(64 * 48 * 3, 100);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(TypeDesc::UINT8, pixels.data()) &&
                out->close());
    std::string bytes = FileContents(path);
    // "II" marks a TIFF with the lowest byte first. The two readers below and the patch rely on
    // that order.
    ASSERT_EQ(bytes.substr(0, 2), "II");
    auto u16 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Bytes 4 to 7 of the header hold the offset of the first directory. It starts with a two-byte
    // count, followed by entries of 12 bytes: tag, type, number of values, and the value itself at
    // byte 8.
    const size_t ifd = u32(4);
    for (uint32_t k = 0, n = u16(ifd); k < n; ++k) {
        const size_t entry = ifd + 2 + 12 * k;
        if (u16(entry) != 256 && u16(entry) != 257) continue;  // width, height
        // Type 3 is a 16-bit value and takes two bytes; otherwise four are written. 4000 is
        // 0x0FA0, stored as A0 0F. In a 16-bit field a `side` above 65535 would lose its upper
        // bytes.
        for (int b = 0; b < (u16(entry + 2) == 3 ? 2 : 4); ++b)
            bytes[entry + 8 + size_t(b)] = char((side >> (8 * b)) & 0xFF);
    }
    // Opening the file for writing empties it first, so the patched bytes replace the old ones at
    // the same length.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(DamagedInput, IsRefusedNamingTheFileOnce) {
    ScratchDir dir;
    WriteDamagedTiff(dir / "lost-strips.tif", 4000);
    WriteTestImage(dir / "whole.png", Noisy(64, 64, 3));
    const std::string whole = FileContents(dir / "whole.png");
    // The first half keeps the header, so the file opens as a good PNG and the damage shows up
    // only while its pixels are read.
    std::ofstream(dir / "truncated.png", std::ios::binary) << whole.substr(0, whole.size() / 2);
    for (const char* name : {"lost-strips.tif", "truncated.png"}) {
        const RunResult run = RunSelvane(With({"apply", dir / name, "-o", dir / "out.png"}));
        EXPECT_EQ(run.status, 2) << run.err;
        const std::string says = "selvane: cannot read " + (dir / name) + ": the file is damaged";
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
        // Counts the program's own message prefix over all of the error output: exactly one line
        // of its own for one damaged file.
        size_t ours = 0;
        for (size_t at = run.err.find("selvane:"); at != std::string::npos;
             at = run.err.find("selvane:", at + 1))
            ++ours;
        EXPECT_EQ(ours, 1u) << run.err;
        // The reader's layers each say it again in other words; one says it here.
        EXPECT_EQ(Count(run.err, "PNG read error") + Count(run.err, "PNG library error"), 0u)
            << run.err;
        EXPECT_FALSE(FileExists(dir / "out.png"));
    }
}

TEST(RunLimits, AFrameThatCannotFitIsRefusedBeforeItIsDecoded) {
    ScratchDir dir;
    WriteHugePngHeader(dir / "bomb.png", 30000);
    const auto started = std::chrono::steady_clock::now();
    RunResult run = RunSelvane(With({"apply", dir / "bomb.png", "-o", dir / "out.png"}),
                               WithEnvironment("SELVANE_MEMORY_BUDGET=8G"));
    // The time stands in for the order of steps: a refusal within ten seconds, the start of the
    // program included, speaks for the header alone having been read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(dir / "bomb.png"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("GiB of memory and the run may use 8.0 GiB"), std::string::npos)
        << run.err;

    // A small budget refuses an ordinary frame the same way, with its figure.
    WriteTestImage(dir / "in.png", Flat(512, 512, 500));
    run = RunSelvane(With({"apply", dir / "in.png", "-o", dir / "out.png"}),
                     WithEnvironment("SELVANE_MEMORY_BUDGET=1M"));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("MiB of memory and the run may use 1 MiB"), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"bomb.png", "in.png"}));
}

/// A size as the program shows it ("26 MiB", "1.5 GiB", "10 bytes") in bytes.
double ShownSize(const std::string& text) {
    // Reads one number and the word after it and ignores the rest, so it can be given the tail of
    // a message. "1.5 GiB" gives 1610612736. The unit must be followed by a blank or the end; a
    // word it does not know, "bytes" included, counts as 1.
    std::istringstream in(text);
    double value = 0;
    std::string unit;
    in >> value >> unit;
    const double scale = unit == "KiB"   ? 1024.0
                         : unit == "MiB" ? 1048576.0
                         : unit == "GiB" ? 1073741824.0
                                         : 1.0;
    return value * scale;
}

/// What a frame of `args` needs and what the program holds besides, as the run
/// says when a one-byte budget refuses the frame.
std::pair<double, double> FrameAndProgram(const std::vector<std::string>& args) {
    // No frame fits in one byte, so the run stops with the message that carries both figures, and
    // no output is made.
    const RunResult run = RunSelvane(args, WithEnvironment("SELVANE_MEMORY_BUDGET=1"));
    const std::string needs = "the frame needs about ", held = " beside the ";
    const size_t a = run.err.find(needs), b = run.err.find(held);
    EXPECT_NE(b, std::string::npos) << run.err;
    // If either phrase is not found the result is two zeros, which the caller has to check before
    // it computes with them.
    if (a == std::string::npos || b == std::string::npos) return {0, 0};
    return {ShownSize(run.err.substr(a + needs.size())),
            ShownSize(run.err.substr(b + held.size()))};
}

TEST(RunLimits, JobsAreLoweredToWhatTheBudgetHolds) {
    ScratchDir dir;
    for (long f = 1; f <= 4; ++f) WriteTestImage(FramePath(dir / "in.#.png", f), Flat(512, 512, 9));
    // Room for two and a half frames beside what the program itself holds.
    const auto [frame, program] =
        FrameAndProgram(With({"apply", dir / "in.1.png", "-o", dir / "o.png"}));
    // A zero would mean that the figures could not be read, and the budget below would then mean
    // nothing.
    ASSERT_GT(frame, 0);
    // With a program of 10 MiB and frames of 26 MiB, say, the budget is 75 MiB: (75 - 10) / 26 =
    // 2.5, so two jobs fit and a third does not. The half frame keeps the answer at 2 although the
    // figures read from the message are rounded.
    const std::string budget = std::to_string(long(program + 2.5 * frame));
    const RunResult run =
        RunSelvane(With({"apply", dir / "in.#.png", "-o", dir / "o.#.png", "--jobs", "8"}),
                   WithEnvironment("SELVANE_MEMORY_BUDGET=" + budget));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("--jobs 8 lowered to 2: each frame needs about"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("4 frames: 4 written"), std::string::npos) << run.out;
}

TEST(RunLimits, OnlyRegularFilesAreRead) {
    ScratchDir dir;
    // Nothing ever writes to these pipes, so a program that opened one to read would wait without
    // end. /dev/zero below is the opposite case: it opens at once and never stops giving bytes.
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.slv").c_str(), 0644), 0);
    fs::create_directory(dir / "folder.png");
    WriteTestImage(dir / "in.png", Flat(4, 3, 1));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Images, ID sidecars and settings files are each tried, since each is a separate way for a
    // path to reach the reader.
    const std::vector<Case> cases = {
        {With({"apply", "/dev/zero", "-o", dir / "o.png"}), "/dev/zero is not a regular file"},
        {With({"apply", dir / "fifo.png", "-o", dir / "o.png"}), "fifo.png is not a regular file"},
        {With({"apply", dir / "folder.png", "-o", dir / "o.png"}), "folder.png is a folder"},
        {With({"apply", dir / "in.png", "-o", dir / "o.png", "--object-ids", dir / "fifo.png",
               "--source-mode", "object-channel"},
              {"--write-color", "on"}),
         "fifo.png is not a regular file"},
        {{"settings", "show", dir / "fifo.slv"}, "not a regular file"},
        {With({"apply", dir / "in.png", "-o", dir / "o.png", "--settings", dir / "fifo.slv"}),
         "not a regular file"},
    };
    for (const Case& c : cases) {
        // A read that blocked would end here, after the time limit, as status 124.
        const RunResult run = RunSelvane(c.args, Wrapped({"timeout", "20"}));
        // The second argument serves as the label: the input path, or "show" in the settings case.
        EXPECT_EQ(run.status, 2) << c.args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

/// Starts a slow sequence and waits until its first frame is written.
struct SlowSequence {
    // Declared before `process` and so destroyed after it: the program's handle goes first and the
    // folder it works in last.
    ScratchDir dir;
    std::unique_ptr<SelvaneProcess> process;
    explicit SlowSequence(int jobs = 1) {
        // Sixty frames of 600 x 600 give the run enough work for a signal to find it unfinished.
        for (long f = 1; f <= 60; ++f)
            WriteTestImage(FramePath(dir / "in.##.png", f), Flat(600, 600, 9));
        process = std::make_unique<SelvaneProcess>(With(
            {"apply", dir / "in.##.png", "-o", dir / "o.##.png", "--jobs", std::to_string(jobs)}));
        // Waits 400 times 25 ms, about 10 seconds, and then gives up without an error. Tests
        // therefore assert that o.01.png exists before they rely on a run in progress.
        for (int k = 0; k < 400 && !FileExists(dir / "o.01.png"); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
};

TEST(RunLimits, SigtermEndsARunLikeCtrlCAndTheSummaryIsPrinted) {
    SlowSequence run;
    ASSERT_TRUE(FileExists(run.dir / "o.01.png"));
    run.process->Signal(SIGTERM);
    const RunResult result = run.process->Wait();
    // A run stopped on request ends with status 1, which sets it apart from the 2 of failed frames
    // and refused arguments.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("60 frames: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("not started (stopped on request)"), std::string::npos) << result.out;
    EXPECT_FALSE(HasTemporaries(run.dir.Path()));
}

// Gathers the frames named in the error lines and the frames the summary calls stopped, and
// compares the two lists. They must hold the same frames, with none named twice.
TEST(RunLimits, FramesASignalStopsAreCountedAsStoppedAndNamedOnce) {
    // A signal that comes while both workers are committing (a loaded disk's
    // fsync) stops no frame in flight; try again until one is stopped mid-frame.
    std::vector<long> named;
    RunResult result;
    std::unique_ptr<SlowSequence> run;
    for (int attempt = 0; attempt < 5 && named.empty(); ++attempt) {
        // Each attempt is a new sequence with a run of its own; the one before is destroyed when
        // the pointer is replaced.
        run = std::make_unique<SlowSequence>(2);
        ASSERT_TRUE(FileExists(run->dir / "o.01.png"));
        // Both workers in a frame, not between two.
        for (int k = 0; k < 400 && !HasTemporaries(run->dir.Path()); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run->process->Signal(SIGTERM);
        result = run->process->Wait();
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.out.find(" written, 0 skipped (output exists), 0 failed, "),
                  std::string::npos)
            << "a stopped frame did not fail: " << result.out;
        // Every frame a line names is named once, and is one the summary calls stopped.
        std::istringstream lines(result.err);
        std::string line;
        while (std::getline(lines, line)) {
            // Two forms of line name frames: one for a single frame, and a shorter one that lists
            // all the others with the same message.
            const std::string frame = "selvane: frame ", same = "selvane: the same for ";
            if (line.rfind(frame, 0) == 0) named.push_back(std::stol(line.substr(frame.size())));
            if (line.rfind(same, 0) == 0) {
                // The list stands between " (" and "): ". The two characters of " (" are stepped
                // over at the front and taken off the length.
                const size_t open = line.find(" (");
                std::vector<long> frames;
                std::string error;
                ASSERT_TRUE(ParseFrameRange(line.substr(open + 2, line.find("): ") - open - 2),
                                            frames, error))
                    << line;
                named.insert(named.end(), frames.begin(), frames.end());
            }
        }
        // With no frame stopped in flight, none may be counted as stopped either.
        if (named.empty()) {
            EXPECT_EQ(result.out.find(" stopped ("), std::string::npos) << result.out;
        }
    }
    ASSERT_FALSE(named.empty()) << result.err << result.out;
    // Sorting brings equal numbers side by side, so adjacent_find finds a frame that was named
    // twice.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(std::adjacent_find(named.begin(), named.end()), named.end()) << result.err;
    // The blank before and the bracket after the word matter: the summary also says "not started
    // (stopped on request)", which must not match. The text searched for has 10 characters, hence
    // the 10 in the offset and the length below.
    const size_t stopped = result.out.find(" stopped (");
    ASSERT_NE(stopped, std::string::npos) << result.out;
    std::vector<long> counted;
    std::string error;
    std::string list =
        result.out.substr(stopped + 10, result.out.find(')', stopped) - stopped - 10);
    // The blanks are taken out because the list is handed on as one frame range, the way --frames
    // takes it.
    list.erase(std::remove(list.begin(), list.end(), ' '), list.end());
    ASSERT_TRUE(ParseFrameRange(list, counted, error)) << result.out;
    std::sort(counted.begin(), counted.end());
    EXPECT_EQ(named, counted) << result.err << result.out;
    EXPECT_FALSE(HasTemporaries(run->dir.Path()));
}

TEST(RunLimits, ASecondSignalEndsTheRunAtOnceWithoutLeftovers) {
    SlowSequence run;
    ASSERT_TRUE(FileExists(run.dir / "o.01.png"));
    run.process->Signal(SIGINT);
    // Sent straight after the first, so that it can arrive while the run is still finishing its
    // frames. The summary and the removal of temporaries are expected all the same.
    run.process->Signal(SIGINT);
    const RunResult result = run.process->Wait();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("60 frames: "), std::string::npos) << "summary: " << result.out;
    EXPECT_FALSE(HasTemporaries(run.dir.Path()));
}

TEST(RunLimits, AKilledRunsLeftoversAreSweptAndItsFramesMadeByTheNextRun) {
    SlowSequence run;
    ASSERT_TRUE(FileExists(run.dir / "o.01.png"));
    // Killed while a frame's temporary is there, not between two frames.
    for (int k = 0; k < 400 && !HasTemporaries(run.dir.Path()); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // SIGKILL cannot be caught, so the program has no chance to remove anything. What it leaves
    // behind is the next run's to sweep.
    run.process->Signal(SIGKILL);
    // Waiting first makes sure that the process is gone before the folder is listed, so the list
    // cannot change any more.
    run.process->Wait();
    std::vector<std::string> left;
    for (const std::string& name : run.dir.Files())
        if (name.find(".partial") != std::string::npos) left.push_back(name);
    ASSERT_FALSE(left.empty()) << "a killed run leaves the frame it was on";
    // As if the run had died a while ago.
    for (const std::string& name : left)
        fs::last_write_time(run.dir / name,
                            fs::file_time_type::clock::now() - std::chrono::minutes(1));
    // No --force: frames finished before the kill may stay, and the run makes the rest. All sixty
    // outputs are checked at the end, whichever run they came from.
    const RunResult next = RunSelvane(
        With({"apply", run.dir / "in.##.png", "-o", run.dir / "o.##.png", "--jobs", "3"}));
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(HasTemporaries(run.dir.Path()));
    for (long f = 1; f <= 60; ++f) EXPECT_TRUE(FileExists(FramePath(run.dir / "o.##.png", f))) << f;
}

TEST(RunMessages, EachSaysWhatIsWrongInPlainWords) {
    ScratchDir dir;
    WriteTestImage(dir / "in.png", Flat(4, 3, 1));
    // `says` must be in the error output and `never` must not; an empty `never` means there is
    // nothing to rule out.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
        std::string never;
    };
    const std::vector<Case> cases = {
        {With({"apply", dir / "in.png", "-o", dir / "o.png", "--jobs", "0"}), 2,
         "--jobs: takes a whole number from 1 to 4096, not 0", "17976931348623"},
        {With({"apply", dir / "in.png", "-o", dir / "o.png", "--out-object-ids", dir / "ids.jpg",
               "--write-object-id", "on", "--object-id-value", "777"}),
         2, "--out-object-ids " + (dir / "ids.jpg") + ": the jpeg format cannot hold IDs", ""},
        // The PNM writer swaps the bytes of 16-bit values.
        {With({"apply", dir / "in.png", "-o", dir / "o.png", "--out-object-ids", dir / "ids.pgm",
               "--write-object-id", "on"}),
         2,
         "--out-object-ids " + (dir / "ids.pgm") +
             ": the pnm format cannot hold IDs exactly (it loses values or has too few bits); "
             "use PNG, TIFF, EXR or SGI",
         ""},
        {With({"apply", dir / "in.png"}), 2, "no output", ""},
    };
    for (const Case& c : cases) {
        const RunResult run = RunSelvane(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The test for empty is needed: an empty text is found at position 0 of any string, so the
        // check below would fail each time.
        if (!c.never.empty()) {
            EXPECT_EQ(run.err.find(c.never), std::string::npos) << run.err;
        }
    }
    // All the cases share one folder, so this shows that none of them left an output or a
    // temporary.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.png"});
}

TEST(RunMessages, LongNamesAndHashesThatAreNotFrameNumbersWork) {
    ScratchDir dir;
    // A folder with a real '#' in its name, the character that stands for frame digits in a
    // pattern.
    fs::create_directory(dir / "take#2");
    WriteTestImage(dir / "take#2/in.png", Flat(4, 3, 1));
    // 254 characters, one below the 255 that common Linux file systems allow for a name. A
    // temporary whose name was this one with something added could not be created.
    const std::string longName = std::string(250, 'x') + ".png";
    struct Case {
        std::string input;
        std::string output;
        std::string written;
    };
    // The same folder is given once as it is and once with the '#' escaped; `written` holds the
    // real path, without the backslash.
    const std::vector<Case> cases = {
        {dir / "take#2/in.png", dir / "take#2/out.png", dir / "take#2/out.png"},
        {dir / "take\\#2/in.png", dir / "take\\#2/b.png", dir / "take#2/b.png"},
        {dir / "take#2/in.png", dir / longName, dir / longName},
    };
    for (const Case& c : cases) {
        const RunResult run = RunSelvane(With({"apply", c.input, "-o", c.output}));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(FileExists(c.written)) << c.written;
    }
    // A sequence inside such a folder: the '#' of the folder escaped.
    for (long f : {1, 2}) WriteTestImage(FramePath(dir / "take\\#2/s.####.png", f), Flat(4, 3, 1));
    const RunResult run =
        RunSelvane(With({"apply", dir / "take\\#2/s.####.png", "-o", dir / "take\\#2/o.####.png"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(FileExists(dir / "take#2/o.0002.png"));
}

TEST(RunMessages, AReadOnlyFolderIsFoundBeforeAnyFrameWithTheReason) {
    ScratchDir dir;
    WriteTestImage(dir / "in.1.png", Flat(4, 3, 1));
    fs::create_directory(dir / "ro");
    // A read-only mount refuses even root, which a folder's mode does not.
    const RunSetup readOnly =
        Wrapped({"unshare", "--mount", "--map-root-user", "sh", "-c",
                 "mount -t tmpfs -o ro,size=1m tmpfs \"$0\" && exec \"$@\"", dir / "ro"});
    if (RunSelvane({"--help"}, readOnly).status != 0)
        GTEST_SKIP() << "mount namespaces are not available here";
    // The colour goes to a folder that can be written and the mask alone to the read-only one, so
    // a check of the first output's folder would not be enough.
    const RunResult run = RunSelvane(
        With({"apply", dir / "in.#.png", "-o", dir / "o.#.png", "--mask", dir / "ro/m.#.png"}),
        readOnly);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(dir / "ro"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << run.err;
    // Not even a summary line is printed, which a run that had begun its frames would end with.
    EXPECT_EQ(run.out, "") << "no frame was started";
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.1.png", "ro"}));
}

TEST(RunMessages, ThePluginOptionTakesAPathNotALibraryName) {
    // The built plug-in's path is split, so that the runs below can be given its bare file name.
    const std::string folder = fs::path(SELVANE_PLUGIN).parent_path().string();
    const std::string name = fs::path(SELVANE_PLUGIN).filename().string();
    ScratchDir dir;
    WriteTestImage(dir / "in.png", Flat(4, 3, 1));
    const std::vector<std::string> args =
        With({"apply", dir / "in.png", "-o", dir / "o.png", "--plugin", name});
    // The library path holds the plug-in, but a bare name means this folder's file.
    RunResult run = RunSelvane(args, WithEnvironment("LD_LIBRARY_PATH=" + folder, dir.Path()));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("./" + name), std::string::npos) << run.err;
    // The same arguments started from the plug-in's own folder: the bare name now fits a file
    // there, with no library path set by the test.
    run = RunSelvane(args, WithEnvironment("", folder));
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
