// selvane ids: the inventory of a frame's ID passes and ID matte layers.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "cli/status_command.h"
#include "farm/job_folder.h"
#include "files/murmur_hash.h"
#include "json_check.h"
#include "matte_images.h"
#include "mattes/cryptomatte.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

// Runs the ids command on small frames written to a scratch folder and checks its text, JSON and
// error output. Shot() supplies the 4 x 2 frame that the listing and sequence tests build on, so
// their expected counts and boxes follow from its art and legend. Other tests measure a frame with
// one name per pixel and check that control characters and broken UTF-8 from names, paths and job
// reports come out escaped or replaced. The last two also cover the apply and demo commands and
// the status report, which print such text as well.
MatteFrame Shot() {
    MatteFrame m;
    // Of the eight pixels three are T, three R and one S; the dot is covered by nothing.
    m.art = {"TTR.", "SRRT"};
    // Rock comes first in T's legend but covers less than Tree_01, so the best covered name must
    // follow from coverage, not from the order given here.
    m.legend = {{'T', {{"Rock", 0.4f}, {"Tree_01", 0.6f}}},
                {'R', {{"Tree_02", 0.2f}, {"Rock", 0.8f}}},
                {'S', {{"Sky", 1.0f}}}};
    // The dot has no index value, so its pixel reads 0 and the object pass holds four values: 0,
    // 2, 5 and 7.
    m.objectIndex = {{'T', 2}, {'R', 5}, {'S', 7}};
    m.extraNames = {"Lamp"};
    return m;
}

TEST(IdsCommand, ListsEveryPassWithCountsBoxesAndNames) {
    ScratchDir dir;
    WriteMatteFrame(dir / "f.exr", Shot());
    RunResult run = RunSelvane({"ids", dir / "f.exr"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Boxes give the first and last pixel, both included. The T pixels (0,0), (1,0) and (3,1) span
    // 0,0 - 3,1, and the R pixels (2,0), (1,1) and (2,1) span 1,0 - 2,1.
    for (const std::string& line : std::vector<std::string>{
             "4 x 2", "object IDs in ViewLayer.IndexOB.X", "  2      3         0,0 - 3,1",
             "  5      3         1,0 - 2,1", "ID matte of objects in ViewLayer.CryptoObject",
             IdHex(NameIdBits("Rock")) + "  Rock     3         1,0 - 2,1",
             "pixels covered by no ID: 1", "in the manifest but on no pixel: Lamp Tree_02"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

    run = RunSelvane({"ids", dir / "f.exr", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<JsonValue> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    const JsonValue& passes = lines[0]["passes"];
    ASSERT_EQ(passes.items.size(), 2u);
    EXPECT_EQ(passes.items[0]["kind"].text, "object_ids");
    ASSERT_EQ(passes.items[0]["ids"].items.size(), 4u);  // 0, 2, 5, 7
    const JsonValue& matte = passes.items[1];
    EXPECT_EQ(matte["source"].text, "ViewLayer.CryptoObject");
    EXPECT_EQ(matte["uncovered_pixels"].number, 1);
    // Lamp is on no pixel, and Tree_02 lies only beneath Rock; both count as unseen, because this
    // list goes by the best covered name.
    ASSERT_EQ(matte["unseen_names"].items.size(), 2u);
    EXPECT_EQ(matte["unseen_names"].items[0].text, "Lamp");
    ASSERT_EQ(matte["ids"].items.size(), 3u);  // Tree_02 is never the best covered
    size_t pixels = 0;
    for (const JsonValue& id : matte["ids"].items) {
        pixels += size_t(id["pixels"].number);
        EXPECT_EQ(id["name"].kind, JsonValue::String);
        EXPECT_EQ(id["box"].items.size(), 4u);
    }
    // Each covered pixel counts once, under its best covered name: 3 + 3 + 1. The uncovered pixel
    // makes up the eight.
    EXPECT_EQ(pixels, 7u);

    // IDs from an image beside the frame, as apply takes them; 'none' leaves a pass out.
    TestImage sidecar = MakeImage(4, 2, {"Y"}, OIIO::TypeDesc::UINT16);
    // Only the lower row gets the ID, so its box must start at y = 1. 300 also needs more than
    // eight bits.
    for (int x = 0; x < 4; ++x) sidecar.At(x, 1, 0) = 300;
    WriteTestImage(dir / "ids.png", sidecar);
    run = RunSelvane({"ids", dir / "f.exr", "--object-ids", dir / "ids.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("object IDs in " + (dir / "ids.png") + " Y:"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  300    4         0,1 - 3,1"), std::string::npos) << run.out;
    // Without the object pass only the ID matte remains.
    run = RunSelvane({"ids", dir / "f.exr", "--object-channel", "none", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(JsonLines(run.out).at(0)["passes"].items.size(), 1u) << run.out;
    // IDs are matched to the frame pixel by pixel, so a 2 x 2 image beside a 4 x 2 frame is an
    // error.
    WriteTestImage(dir / "small.png", MakeImage(2, 2, {"Y"}, OIIO::TypeDesc::UINT16));
    run = RunSelvane({"ids", dir / "f.exr", "--object-ids", dir / "small.png"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("must match the frame"), std::string::npos) << run.err;

    // A sequence lists the frame asked for, else its first frame on disk.
    WriteMatteFrame(dir / "s.0007.exr", Shot());
    run = RunSelvane({"ids", dir / "s.####.exr"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with the frame's path.
    EXPECT_EQ(run.out.rfind(dir / "s.0007.exr: 4 x 2", 0), 0u) << run.out;
    run = RunSelvane({"ids", dir / "s.####.exr", "--frame", "8"});
    EXPECT_EQ(run.status, 2);
    // The message names the file that the pattern stands for at frame 8, not the pattern.
    EXPECT_NE(run.err.find("s.0008.exr"), std::string::npos) << run.err;

    run = RunSelvane({"ids", dir / "missing.exr"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("missing.exr"), std::string::npos);
}

/// True when `text` holds a terminal control character (C0 but the line break, DEL).
bool HasControl(const std::string& text) {
    // Where char is signed, a byte such as 0xE9 is negative and would pass as less than 0x20; the
    // cast prevents that.
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

TEST(IdsForScripts, WordsAndNumbersNamesOfIndexValuesAndWholeSequences) {
    ScratchDir dir;
    MatteFrame shot = Shot();
    // Each level stores two ranks, hence the 4 expected below; a frame with the default setting
    // reports 2.
    shot.levels = 2;
    shot.manifest = ManifestForm::Sidecar;
    WriteMatteFrame(dir / "f.exr", shot);
    RunResult run = RunSelvane({"ids", dir / "f.exr", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const JsonValue frame = JsonLines(run.out).at(0);
    const JsonValue& index = frame["passes"].items.at(0);
    const JsonValue& matte = frame["passes"].items.at(1);
    EXPECT_EQ(index["kind"].text, "object_ids");
    EXPECT_EQ(index["channel"].text, "ViewLayer.IndexOB.X");
    EXPECT_EQ(matte["kind"].text, "id_matte");
    EXPECT_EQ(matte["items"].text, "objects");
    EXPECT_EQ(matte["ranks"].number, 4);
    EXPECT_EQ(matte["manifest"].text, "sidecar");
    EXPECT_EQ(matte["manifest_file"].text, dir / "f.exr.manifest.json");
    // Rock, Tree_01, Tree_02, Sky and Lamp: names on no pixel count as well.
    EXPECT_EQ(matte["name_count"].number, 5);
    EXPECT_EQ(matte["names"]["Rock"]["id"].text, IdHex(NameIdBits("Rock")));
    EXPECT_EQ(matte["names"]["Rock"]["pixels"].number, 3);
    EXPECT_EQ(matte["names"]["Tree_03"]["pixels"].number, 0);
    EXPECT_EQ(matte.members.count("detail"), 0u) << "no prose";
    // Index value 2 lies under the tree over the rock: both names cover its pixels.
    struct Named {
        double value;
        std::map<std::string, double> names;
    };
    // Any coverage counts here, not just the best. Tree_02 therefore shows 3 pixels under index 5,
    // although the matte's own list of IDs leaves it out. Index 0 is the uncovered pixel and has
    // no names.
    const Named named[] = {{0, {}},
                           {2, {{"Rock", 3}, {"Tree_01", 3}}},
                           {5, {{"Rock", 3}, {"Tree_02", 3}}},
                           {7, {{"Sky", 1}}}};
    ASSERT_EQ(index["ids"].items.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const JsonValue& id = index["ids"].items[k];
        EXPECT_EQ(id["id"].number, named[k].value);
        // A map makes the comparison independent of the order in which the names are listed.
        std::map<std::string, double> names;
        for (const JsonValue& n : id["names"].items) {
            names[n["name"].text] = n["pixels"].number;
            EXPECT_EQ(n["layer"].text, "ViewLayer.CryptoObject");
        }
        EXPECT_EQ(names, named[k].names) << named[k].value;
    }
    run = RunSelvane({"ids", dir / "f.exr"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("         names: Rock (3), Tree_01 (3)\n"), std::string::npos)
        << run.out;

    // A name the manifest gives two IDs, neither its hash: one key, both IDs, a note.
    MatteFrame twice = Shot();
    // The key Tree appears twice in one object, which a reader that stores members by key would
    // silently reduce to one entry. Rock keeps its true hash, so its pixels are still named.
    twice.manifestText = "{\"Tree\":\"11111111\",\"Tree\":\"22222222\",\"Rock\":\"" +
                         IdHex(NameIdBits("Rock")) + "\"}";
    WriteMatteFrame(dir / "twice.exr", twice);
    run = RunSelvane({"ids", dir / "twice.exr", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const JsonValue twiceFrame = JsonLines(run.out).at(0);
    const JsonValue& twiceMatte = twiceFrame["passes"].items.at(1);
    EXPECT_EQ(twiceMatte["names"]["Tree"]["ids"].items.size(), 2u) << run.out;
    EXPECT_EQ(twiceMatte["duplicate_names"].items.size(), 1u) << run.out;
    run = RunSelvane({"ids", dir / "twice.exr"});
    EXPECT_NE(run.out.find("note: the manifest of ViewLayer.CryptoObject names 'Tree' twice"),
              std::string::npos)
        << run.out;

    // A sequence in one call: every frame on disk, the gaps and the shot's union.
    MatteFrame other = Shot();
    // Sky fills all eight pixels, so this frame has one ID, and the union has to add up different
    // counts per frame.
    other.art = {"SSSS", "SSSS"};
    other.extraNames = {"Lamp"};
    WriteMatteFrame(dir / "s.0001.exr", Shot());
    WriteMatteFrame(dir / "s.0002.exr", other);
    WriteMatteFrame(dir / "s.0005.exr", Shot());
    // Frame 4 exists but cannot be read, which makes it failed; frame 3 has no file at all, which
    // makes it missing.
    std::ofstream(dir / "s.0004.exr") << "not an image";
    run = RunSelvane({"ids", dir / "s.####.exr", "--json"});
    // The status reports the failure, yet the JSON is still complete, so a script can use the
    // frames that were read.
    EXPECT_EQ(run.status, 2) << "an unreadable frame";
    EXPECT_NE(run.err.find("frame 4: "), std::string::npos) << run.err;
    const JsonValue all = JsonLines(run.out).at(0);
    EXPECT_EQ(all["frame_count"].number, 4);
    // Frames are listed in order of number with the unreadable one in its place: 1, 2, 4, 5. Entry
    // 2 is therefore frame 4 and carries an error.
    ASSERT_EQ(all["frames"].items.size(), 4u);
    EXPECT_EQ(all["frames"].items[1]["frame"].number, 2);
    EXPECT_EQ(all["frames"].items[1]["passes"].items[1]["ids"].items.size(), 1u);
    EXPECT_EQ(all["frames"].items[2]["error"].kind, JsonValue::String);
    ASSERT_EQ(all["failed_frames"].items.size(), 1u);
    ASSERT_EQ(all["missing_frames"].items.size(), 1u);
    EXPECT_EQ(all["missing_frames"].items[0].number, 3);
    const JsonValue& union_ = all["union"];
    // The unreadable frame adds nothing to the union, which leaves 1, 2 and 5.
    EXPECT_EQ(union_["frames"].number, 3);
    const JsonValue& shotMatte = union_["passes"].items.at(1);
    EXPECT_EQ(shotMatte["frames"].number, 3);
    std::map<std::string, std::pair<double, double>> pixels;  // name -> pixels, frames
    for (const JsonValue& id : shotMatte["ids"].items)
        pixels[id["name"].text] = {id["pixels"].number, id["frames"].number};
    // Sky has 1, 8 and 1 pixels in the three frames. Rock has 3 in each of frames 1 and 5 and none
    // in frame 2, so it counts two frames.
    EXPECT_EQ(pixels["Sky"], std::make_pair(1.0 + 8 + 1, 3.0));
    EXPECT_EQ(pixels["Rock"], std::make_pair(6.0, 2.0));
    EXPECT_EQ(shotMatte["names"]["Lamp"]["pixels"].number, 0) << "names of every manifest";
    run = RunSelvane({"ids", dir / "s.####.exr"});
    EXPECT_NE(run.out.find("shot " + (dir / "s.####.exr") +
                           ": 3 of 4 frames listed (1, 2, 4, 5); unreadable: 4; missing: 3"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("ID matte of objects in ViewLayer.CryptoObject (2 ranks, manifest "
                           "embedded, 5 names) in 3 frames:"),
              std::string::npos)
        << run.out;
    // --frame still lists one.
    run = RunSelvane({"ids", dir / "s.####.exr", "--frame", "2", "--json"});
    // One frame of a sequence is reported like a single image: its frame member reads as null and
    // the input is the file itself, not the pattern.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(JsonLines(run.out).at(0)["frame"].kind, JsonValue::Null);
    EXPECT_EQ(JsonLines(run.out).at(0)["input"].text, dir / "s.0002.exr");
}

TEST(IdsForScripts, OneNamePerPixelIsListedInLinearTime) {
    // Every pixel its own object, as a frame of particles or scattered instances is.
    ScratchDir dir;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented builds run many times slower; the plain build measures.
    const int width = 256, height = 256;
    const double limit = 300;
#else
    const int width = 512, height = 512;
    const double limit = 15;
#endif
    TestImage image =
        MakeImage(width, height,
                  {"R", "G", "B", "ViewLayer.CryptoObject00.R", "ViewLayer.CryptoObject00.G",
                   "ViewLayer.CryptoObject00.B", "ViewLayer.CryptoObject00.A"},
                  OIIO::TypeFloat);
    std::string manifest = "{";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::string name = "p" + std::to_string(y * width + x);
            // The 32 bits of the hash are reinterpreted as a float, not converted by value; a
            // float holds whole numbers exactly only up to 2^24, so conversion would merge IDs.
            // Channel 3 holds the ID and channel 4 its coverage.
            image.At(x, y, 3) = FloatFromBits(NameIdBits(name));
            image.At(x, y, 4) = 1.0;
            // A size above 1 means that something follows the opening brace, so the first name
            // gets no comma before it.
            manifest += (manifest.size() > 1 ? ",\"" : "\"") + name + "\":\"" +
                        IdHex(NameIdBits(name)) + "\"";
        }
    std::ofstream(dir / "m.json") << manifest << "}";
    // The attributes share one key, which ties the name, the hash and the manifest file to the
    // same layer. The manifest is given by bare file name and found beside the image.
    WriteTestImage(dir / "f.exr", image,
                   {{"cryptomatte/3ae39a5/name", "ViewLayer.CryptoObject"},
                    {"cryptomatte/3ae39a5/hash", "MurmurHash3_32"},
                    {"cryptomatte/3ae39a5/conversion", "uint32_to_float32"},
                    {"cryptomatte/3ae39a5/manif_file", "m.json"}});
    // The time covers the whole run, from reading the image and manifest to writing the JSON, but
    // not the parsing of that output below. A steady clock does not jump when the system time is
    // set.
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = RunSelvane({"ids", dir / "f.exr", "--json"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<JsonValue> lines = JsonLines(run.out);
    // At 512 x 512 there are 262144 names. About n * n / 2^33 pairs share a 32-bit hash, here 8,
    // so the slack of 100 below is ample while lost IDs would still show.
    const JsonValue& matte = lines.at(0)["passes"].items.at(0);
    // A few of half a million names share a hash, as any 32-bit hash must.
    EXPECT_GT(matte["ids"].items.size(), size_t(width) * height - 100);
    // The count above is only an expectation and lets the test go on, so this must stop it before
    // back() is called on an empty list.
    ASSERT_FALSE(matte["ids"].items.empty()) << run.out.substr(0, 2000);
    EXPECT_EQ(matte["ids"].items.back()["name"].kind, JsonValue::String);
    EXPECT_TRUE(matte["unseen_names"].items.empty());
    // Generous: about half a second here, where a look-up through the whole
    // manifest per ID took 23 s.
    EXPECT_LT(seconds, limit);
}

TEST(IdsText, NamesFromFilesReachScriptsAsUtf8AndTerminalsAsText) {
    ScratchDir dir;
    MatteFrame m;
    m.art = {"AB"};
    // These are real terminal sequences: the first sets the window title, the second clears the
    // screen. Printed raw, a name from a file could do both.
    const std::string hostile = "\x1b]0;title\x07\x1b[2J";
    m.legend = {{'A', {{"bad \xFF", 1.0f}}}, {'B', {{hostile, 1.0f}}}};
    char lone[16];
    // Eight hex digits and the closing zero need nine bytes. The entry gets the hash of x, which
    // is on no pixel, so the name is listed from the manifest alone.
    std::snprintf(lone, sizeof lone, "%08x", NameIdBits("x"));
    // Taking off the first and last character removes the braces, so more members can follow. The
    // last one spells the control characters as JSON escapes and has the hash of the name on pixel
    // B, so that pixel finds its name only once the escapes are decoded.
    m.manifestText = "{" +
                     ManifestJson({"bad \xFF"}).substr(1, ManifestJson({"bad \xFF"}).size() - 2) +
                     ",\"lone \\udc00\":\"" + lone + "\",\"\\u001b]0;title\\u0007\\u001b[2J\":\"" +
                     IdHex(NameIdBits(hostile)) + "\"}";
    WriteMatteFrame(dir / "f.exr", m);
    RunResult run = RunSelvane({"ids", dir / "f.exr", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<JsonValue> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    // 0xFF never occurs in valid UTF-8, and ED B0 80 is what U+DC00 becomes when encoded like an
    // ordinary character, which UTF-8 forbids. Either would make a strict JSON reader reject the
    // line.
    EXPECT_EQ(run.out.find('\xFF'), std::string::npos);
    EXPECT_EQ(run.out.find("\xED\xB0\x80"), std::string::npos) << "a lone surrogate";
    EXPECT_NE(run.out.find("bad \\ufffd"), std::string::npos) << run.out;
    EXPECT_FALSE(HasControl(run.out)) << run.out;

    run = RunSelvane({"ids", dir / "f.exr"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(HasControl(run.out)) << run.out;
    EXPECT_NE(run.out.find("\\x1b]0;title\\x07\\x1b[2J"), std::string::npos) << run.out;
    // Text for people shows the byte's value, whereas JSON puts U+FFFD in its place and loses it.
    EXPECT_NE(run.out.find("bad \\xff"), std::string::npos) << run.out;

    // A Latin-1 file name, in apply's report for scripts and for people.
    const std::string latin = dir / "caf\xE9 \x1b[31m.exr";
    // In UTF-8, E9 begins a three-byte character, but a space follows it here, so the path is not
    // valid UTF-8.
    WriteMatteFrame(latin, m);
    run = RunSelvane({"apply", latin, "--mask", dir / "m.png", "--source-mode", "entire-image",
                      "--input-mode", "entire-source", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(JsonLines(run.out).size(), 1u);
    EXPECT_NE(run.out.find("caf\\ufffd \\u001b[31m.exr"), std::string::npos) << run.out;
    // Both streams are searched, since a path may appear in a note on the error stream as well as
    // in the report.
    EXPECT_FALSE(HasControl(run.out + run.err)) << run.out << run.err;
    run = RunSelvane({"apply", latin, "--mask", dir / "m2.png", "--source-mode", "entire-image",
                      "--input-mode", "entire-source"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("caf\\xe9 \\x1b[31m.exr"), std::string::npos) << run.out;
    EXPECT_FALSE(HasControl(run.out + run.err)) << run.out << run.err;
    // An error message takes another route than a report and has to escape the path too.
    run = RunSelvane({"ids", dir / "caf\xE9 \x1b[31mmissing.exr"});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(HasControl(run.err)) << run.err;

    // status: Slurm's node and reason fields, and a frame's reason from a log.
    JobFolder folder;
    // The report is filled in by hand and passed straight to StatusText and StatusJson, so no
    // scheduler or job folder on disk is needed. Control characters sit in the folder path, a
    // frame's reason, the node and the manager's reason.
    folder.path = dir / "job\x1b[2J";
    folder.shot.output = dir / "o.####.exr";
    ShotReport report;
    report.frames.push_back({1, FrameState::Failed, "cannot read \x1b]0;x\x07"});
    TaskReport task;
    task.run = 1;
    task.jobId = "5";
    task.frames = "1";
    task.known = true;
    task.manager.state = "FAILED";
    task.manager.exitCode = "2:0";
    task.manager.node = "c1\x1b]0;pwned\x07";
    task.manager.reason = "NonZero\x1b[2JExitCode";
    report.tasks.push_back(task);
    const std::string text = StatusText(folder, report);
    EXPECT_FALSE(HasControl(text)) << text;
    // The escapes stay readable in place, so the node and the reason can still be told apart.
    EXPECT_NE(text.find("on c1\\x1b]0;pwned\\x07, NonZero\\x1b[2JExitCode"), std::string::npos)
        << text;
    const std::string json = StatusJson(folder, report);
    EXPECT_FALSE(HasControl(json)) << json;
}

TEST(IdsText, NotesAndWarningsNameFilesAsText) {
    ScratchDir dir;
    MatteFrame m;
    m.art = {"AB"};
    m.legend = {{'A', {{"a", 1.0f}}}, {'B', {{"b", 1.0f}}}};
    const std::string hostile = dir / "caf\xE9 \x1b[31m.exr";
    WriteMatteFrame(hostile, m);
    // The note of what --pick read names the file it read.
    RunResult run = RunSelvane({"apply", hostile, "--mask", dir / "m.png", "--source-mode",
                                "entire-image", "--input-mode", "color", "--pick", "0,0"});
    // The run succeeds, and the note about the picked colour goes to the error stream, so that is
    // where the path must appear escaped.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("picked "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("caf\\xe9 \\x1b[31m.exr"), std::string::npos) << run.err;
    EXPECT_FALSE(HasControl(run.err)) << run.err;
    // A folder that cannot be made, below a file of that name.
    run = RunSelvane({"demo", "--out", hostile + "/pictures"});
    // The path leads through an existing file, so the folder cannot be made, and the message has
    // to show the odd name.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot create the folder"), std::string::npos) << run.err;
    EXPECT_FALSE(HasControl(run.err)) << run.err;
}

}  // namespace
