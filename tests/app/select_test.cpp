// Choosing what the artist means, end to end: objects by name from ID matte
// layers, several IDs, picked and exact colours, and a run that reports what it
// did and warns when the result is empty.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "json_check.h"
#include "matte_images.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

/// T tree (over rock), R rock (over a second tree), S sky; '.' nothing. The
/// IndexOB pass holds 2, 5 and 7 under them.
MatteFrame Shot() {
    // The drawing is 4 x 2, and the tests list its pixels row by row: T is at 0, 1 and 7, R at 2,
    // 5 and 6, S at 4, and pixel 3 is empty. The expected masks below are written in that order,
    // so changing a letter here means changing them and ShotIndex.
    MatteFrame m;
    m.art = {"TTR.", "SRRT"};
    // T and R list their smaller share first, so a selection that took the first entry instead of
    // weighing the coverage would pick Rock under T and Tree_02 under R.
    m.legend = {{'T', {{"Rock", 0.4f}, {"Tree_01", 0.6f}}},
                {'R', {{"Tree_02", 0.2f}, {"Rock", 0.8f}}},
                {'S', {{"Sky", 1.0f}}}};
    // No letter of the legend uses this name, which gives the tests a name that is known but
    // covers no pixel.
    m.extraNames = {"Tree_03"};
    m.objectIndex = {{'T', 2}, {'R', 5}, {'S', 7}};
    return m;
}

// Flattens one channel row by row, so that a whole mask compares with a plain list in one
// EXPECT_EQ.
std::vector<double> Channel(const TestImage& image, const std::string& name) {
    // A missing channel is a non-fatal failure here. The list is then filled with -1, which keeps
    // At from being called with a negative channel and still has the full length for the caller's
    // comparison.
    const int c = image.Channel(name);
    EXPECT_GE(c, 0) << name;
    std::vector<double> values;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) values.push_back(c < 0 ? -1 : image.At(x, y, c));
    return values;
}

// Shot's drawing read through its objectIndex, with 0 where nothing is drawn. Tests copy it and
// overwrite the selected pixels to get the ID pass they expect.
const std::vector<double> ShotIndex = {2, 2, 5, 0, 7, 5, 5, 2};

// Follows one selection through each place it shows up: the mask, the ID pass of the output image,
// the separate ID image and the JSON report must all agree on the same pixels.
TEST(SelectByName, NamesAndWildcardsTakeTheBestCoveredPixels) {
    struct Case {
        std::vector<std::string> options;
        std::vector<double> mask;
    };
    // The third case joins two options, Rock at 2, 5 and 6 with Tree_01 at 0, 1 and 7, so that
    // pixels 3 and 4 alone stay out. In the last one Tree_02 has just 0.2 of the R pixels against
    // Rock's 0.8, so the mask is empty although the name is on the frame.
    const Case cases[] = {
        {{"--object-name", "Tree*"}, {1, 1, 0, 0, 0, 0, 0, 1}},
        {{"--object-name", "Rock,Sky"}, {0, 0, 1, 0, 1, 1, 1, 0}},
        {{"--object-name", "Rock", "--object-name", "Tree_0?"}, {1, 1, 1, 0, 0, 1, 1, 1}},
        {{"--object-name", "Tree_02"}, {0, 0, 0, 0, 0, 0, 0, 0}},  // never the best covered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1]);
        ScratchDir dir;
        WriteMatteFrame(dir / "f.exr", Shot());
        // The ID 40 does not occur in ShotIndex, so a pixel the filter wrote cannot be mistaken
        // for one it left alone.
        std::vector<std::string> args = {"apply",
                                         dir / "f.exr",
                                         "-o",
                                         dir / "o.exr",
                                         "--mask",
                                         dir / "m.exr",
                                         "--input-mode",
                                         "entire-source",
                                         "--write-object-id",
                                         "on",
                                         "--object-id-value",
                                         "40",
                                         "--out-object-ids",
                                         dir / "ids.png",
                                         "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Channel(ReadTestImage(dir / "m.exr"), "Y"), c.mask);
        // The IDs the filter writes land on the selection; every other ID of the
        // pass comes out as it went in.
        std::vector<double> index = ShotIndex;
        size_t selected = 0;
        // Both expressions belong to the if. For Tree* the pass becomes 40, 40, 5, 0, 7, 5, 5, 40
        // and selected ends at 3.
        for (size_t i = 0; i < index.size(); ++i)
            if (c.mask[i]) index[i] = 40, ++selected;
        EXPECT_EQ(Channel(ReadTestImage(dir / "o.exr"), "ViewLayer.IndexOB.X"), index);
        EXPECT_EQ(Channel(ReadTestImage(dir / "ids.png"), "Y"), index);
        const std::vector<JsonValue> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        // With input-mode entire-source the whole source region is selected, so the two counts are
        // equal.
        EXPECT_EQ(lines[0]["region_pixels"].number, double(selected));
        EXPECT_EQ(lines[0]["selected_pixels"].number, double(selected));
        EXPECT_NE(lines[0]["source"].text.find("ViewLayer.CryptoObject"), std::string::npos);
        EXPECT_EQ(lines[0]["outputs"]["--mask"].text, dir / "m.exr");
        // An empty selection is still a successful run; the single warning is what tells it from a
        // useful one.
        EXPECT_EQ(lines[0]["warnings"].items.size(), selected ? 0u : 1u) << run.err;
    }
}

TEST(SelectByName, ManifestsBesideTheImageAndNamesThatMatchNothing) {
    ScratchDir dir;
    MatteFrame shot = Shot();
    // The names now come from a file beside the image, so this also checks that the sidecar is
    // found and read. S* matches Sky alone, which is pixel 4.
    shot.manifest = ManifestForm::Sidecar;
    WriteMatteFrame(dir / "f.exr", shot);
    RunResult run =
        RunSelvane({"apply", dir / "f.exr", "-o", dir / "o.exr", "--mask", dir / "m.exr",
                    "--input-mode", "entire-source", "--object-name", "S*", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With --quiet a successful run must leave both streams empty.
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(Channel(ReadTestImage(dir / "m.exr"), "Y"),
              (std::vector<double>{0, 0, 0, 0, 1, 0, 0, 0}));

    // A name not in the manifest: an error with the closest names, nothing written.
    for (const char* name : {"Rok", "tree_01"}) {
        // A folder of its own for each run: dir already holds the frame and earlier outputs, so
        // the check that nothing was written needs a place that starts empty.
        ScratchDir out;
        run = RunSelvane({"apply", dir / "f.exr", "-o", out / "o.exr", "--object-name", name,
                          "--write-color", "on"});
        EXPECT_EQ(run.status, 2) << name;
        // The expected text ends in an opening quote, so at least one suggestion must follow,
        // whichever it is.
        EXPECT_NE(run.err.find("is named '" + std::string(name) + "'; the closest names are '"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(out.Files().empty());
    }
    // A name in the manifest that covers no pixel of the frame: a warning.
    run = RunSelvane({"apply", dir / "f.exr", "-o", dir / "o.exr", "--object-name", "Tree_03",
                      "--input-mode", "entire-source", "--write-color", "on"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: object 'Tree_03' (ViewLayer.CryptoObject) covers no pixel"),
              std::string::npos)
        << run.err;
    // Names choose the object channel; a source mode that says otherwise is refused.
    run = RunSelvane({"apply", dir / "f.exr", "-o", dir / "o.exr", "--object-name", "Rock",
                      "--source-mode", "effects-channel"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("leave --source-mode out"), std::string::npos) << run.err;
    // A name and an ID for the same channel contradict each other, one ID as much as
    // several: refused, nothing written.
    for (const char* ids : {"1", "1,2"}) {
        // The path of -o lies in this new folder, so any output written before the refusal would
        // show up in Files.
        ScratchDir out;
        run = RunSelvane({"apply", dir / "f.exr", "-o", out / "o.exr", "--object-name", "Rock",
                          "--source-object-id", ids});
        EXPECT_EQ(run.status, 2) << ids;
        EXPECT_NE(run.err.find("give --source-object-id or --object-name, not both"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(out.Files().empty()) << ids;
    }
}

// Selects by material and changes alpha alone, so the output must have the input's channels and
// differ in A where the mask is set.
TEST(SelectByName, MaterialsGoThroughTheEffectsChannelAndLeaveNoPassBehind) {
    ScratchDir dir;
    MatteFrame m;
    m.layer = "ViewLayer.CryptoMaterial";
    m.art = {"GGW", "W.G"};
    // W pixels hold 0.3 of Glass under 0.7 of Wood. Gl* must leave them out, which makes the mask
    // 1, 1, 0, 0, 0, 1 for the 3 x 2 drawing.
    m.legend = {{'G', {{"Glass", 0.9f}}}, {'W', {{"Wood", 0.7f}, {"Glass", 0.3f}}}};
    WriteMatteFrame(dir / "f.exr", m);
    const RunResult run =
        RunSelvane({"apply", dir / "f.exr", "-o", dir / "o.exr", "--mask", dir / "m.exr",
                    "--material-name", "Gl*", "--input-mode", "entire-source", "--write-effects-id",
                    "off", "--write-alpha", "on", "--alpha-mode", "user", "--user-alpha", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Channel(ReadTestImage(dir / "m.exr"), "Y"), (std::vector<double>{1, 1, 0, 0, 0, 1}));
    const TestImage in = ReadTestImage(dir / "f.exr"), out = ReadTestImage(dir / "o.exr");
    // Comparing the whole list of names also catches a channel that was renamed or reordered,
    // besides one that was added.
    EXPECT_EQ(out.names, in.names) << "no ID pass was added";
    // User alpha 0 lands on the three Glass pixels; the Wood pixels and the empty one keep 1.
    EXPECT_EQ(Channel(out, "A"), (std::vector<double>{0, 0, 1, 1, 1, 0}));
}

/// Wheels and a car body under glass, as a renderer stores them over three
/// ranks, placed off the origin; the frame's coverage per pixel is what a
/// compositor's matte of the same names holds.
MatteFrame Car() {
    MatteFrame m;
    m.art = {"WGBN", "wgB."};
    // Shares are chosen so that sums matter. In W neither wheel has more than 0.35, but together
    // they reach 0.65; in w they reach 0.45. Car Body has 0.49 in G, just short of Glass, and 0.4
    // in B, where the listed shares add up to 0.5 and the rest of the pixel is uncovered.
    m.legend = {{'W', {{"wheel.L", 0.3f}, {"Ground", 0.35f}, {"wheel.R", 0.35f}}},
                {'w', {{"wheel.R", 0.25f}, {"wheel.L", 0.2f}, {"Ground", 0.1f}}},
                {'G', {{"Glass", 0.51f}, {"Car Body", 0.49f}}},
                {'g', {{"Glass", 0.7f}, {"Car Body", 0.3f}}},
                {'B', {{"Car Body", 0.4f}, {"Ground", 0.1f}}},
                {'N', {{"Ground", 1.0f}}}};
    m.levels = 2;
    // The first two numbers are the data window's corner, x 10 and y 5, which the matte written
    // from this frame has to keep.
    m.window = {10, 5, 0, 0, 20, 10};
    return m;
}

/// The matte computed from the frame's drawing alone: each chosen name's
/// coverage added in float, rank by rank.
std::vector<float> ReferenceMatte(const MatteFrame& m, const std::vector<std::string>& names) {
    // Names are compared exactly, so a caller expands wildcards itself. The result has one value
    // per letter, row by row, and does not depend on anything selvane computed.
    std::vector<float> matte;
    for (const std::string& row : m.art)
        for (char c : row) {
            // The sum stays in float and follows the legend's order, because another order or
            // double arithmetic could round differently in the last bits.
            float sum = 0.0f;
            // '.' has no legend entry, so its pixel keeps the sum 0 and still takes its place in
            // the list.
            auto entries = m.legend.find(c);
            if (entries != m.legend.end())
                for (const MatteEntry& e : entries->second)
                    for (const std::string& n : names)
                        if (e.name == n) sum += e.coverage;
            // The cap covers sums that rounding lifts slightly above 1.
            matte.push_back(std::min(1.0f, sum));
        }
    return matte;
}

// Checks the two outputs of one selection against each other's rules: the mask is a yes or no per
// pixel, while the matte holds the summed coverage even where the mask is 0.
TEST(SelectByName, SeveralNamesAddTheirCoverageAndTheMatteHoldsIt) {
    ScratchDir dir;
    const MatteFrame car = Car();
    WriteMatteFrame(dir / "f.exr", car);
    // names is what the command line gets; chosen is the same selection spelled out name by name
    // for ReferenceMatte.
    struct Case {
        std::string names;
        std::vector<std::string> chosen;
        std::vector<double> mask;
    };
    // A pixel is masked by the sum over the chosen names, not by which name leads. wheel.* takes
    // pixel 0 with 0.3 + 0.35 = 0.65 and leaves pixel 4 with 0.25 + 0.2 = 0.45. Car Body alone
    // takes nothing: its largest share is 0.49, and 0.4 is not enough in pixels 2 and 6 although
    // Ground has just 0.1 there.
    const Case cases[] = {
        {"wheel.*", {"wheel.L", "wheel.R"}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"Car Body,Glass", {"Car Body", "Glass"}, {0, 1, 0, 0, 0, 1, 0, 0}},
        {"Car Body", {"Car Body"}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"Ground", {"Ground"}, {0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        ScratchDir out;
        // One run per matte format. Both write k.exr, so the mask checked after the loop is the
        // one from the PNG run.
        for (const char* matte : {"m.exr", "m.png"}) {
            const RunResult run = RunSelvane({"apply", dir / "f.exr", "--object-name", c.names,
                                              "--input-mode", "entire-source", "--mask",
                                              out / "k.exr", "--matte", out / matte, "--force"});
            ASSERT_EQ(run.status, 0) << run.err;
        }
        EXPECT_EQ(Channel(ReadTestImage(out / "k.exr"), "Y"), c.mask);
        // Read raw, since the window's corner and the stored bits are what is being checked here.
        const RawImage exr = ReadRawImage(out / "m.exr");
        EXPECT_EQ(exr.spec.x, 10);
        EXPECT_EQ(exr.spec.y, 5);
        // An ASSERT, because the memcpy below takes each stored value for a 4-byte float and would
        // read nonsense from another type.
        ASSERT_EQ(exr.spec.channelformat(0), OIIO::TypeFloat);
        const std::vector<float> expected = ReferenceMatte(car, c.chosen);
        for (size_t i = 0; i < expected.size(); ++i) {
            float value;
            std::memcpy(&value, exr.Value(0, i), sizeof value);
            EXPECT_FLOAT_EQ(value, expected[i]) << "pixel " << i;
        }
        const TestImage png = ReadTestImage(out / "m.png");
        ASSERT_EQ(png.types.at(0), OIIO::TypeDesc::UINT16);
        // A 16-bit PNG cannot hold the coverage exactly, so half a step is allowed, as much as
        // rounding to nearest can cost. For example 0.65 * 65535 = 42597.75 is stored as 42598.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(png.values[i], expected[i] * 65535.0, 0.5) << "pixel " << i;
    }
}

// The colour and the mattes come from different files here. The first run pairs two sequences by
// frame number, and the cases after it give pairs or options that do not fit together.
TEST(SelectByName, MattesFromAnotherFileOfTheFrame) {
    ScratchDir dir;
    MatteFrame shot = Shot();
    shot.manifest = ManifestForm::Sidecar;
    // Both frames hold the same drawing, so the loop below can use one expected mask for either.
    WriteMatteFrame(dir / "f.0001.exr", shot);
    WriteMatteFrame(dir / "f.0002.exr", shot);
    // The beauty as a PNG holds the colour only.
    TestImage beauty = MakeImage(4, 2, {"R", "G", "B"}, OIIO::TypeDesc::UINT8);
    WriteTestImage(dir / "b.0001.png", beauty);
    WriteTestImage(dir / "b.0002.png", beauty);
    RunResult run = RunSelvane({"apply", dir / "b.####.png", "--mattes", dir / "f.####.exr",
                                "--object-name", "Rock,Sky", "--input-mode", "entire-source",
                                "--mask", dir / "k.####.png", "--matte", dir / "m.####.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* frame : {"0001", "0002"}) {
        const TestImage mask = ReadTestImage(dir / ("k." + std::string(frame) + ".png"));
        // The channel is looked up by the name the file itself gives. Rock and Sky take pixels 2,
        // 4, 5 and 6, stored as 255 in a PNG where an EXR mask has 1.
        EXPECT_EQ(Channel(mask, mask.names[0]),
                  (std::vector<double>{0, 0, 255, 0, 255, 255, 255, 0}))
            << frame;
        const TestImage matte = ReadTestImage(dir / ("m." + std::string(frame) + ".tif"));
        EXPECT_EQ(matte.types.at(0), OIIO::TypeFloat);
        // Pixel 0 is a T with 0.4 of Rock. Its mask is 0, yet the matte must keep the 0.4.
        EXPECT_FLOAT_EQ(float(matte.values[0]), 0.4f);
    }

    // Refused before anything is written: a file of another size or window, a
    // --matte or --mattes without names, a format that cannot hold a soft matte.
    WriteTestImage(dir / "small.exr", MakeImage(2, 2, {"R", "G", "B"}, OIIO::TypeFloat));
    // The size still matches the 4 x 2 beauty; the corner at x 3 is the one thing wrong, so this
    // case cannot pass on the size check that small.exr meets.
    MatteFrame moved = Shot();
    moved.window = {3, 0, 0, 0, 8, 2};
    WriteMatteFrame(dir / "moved.exr", moved);
    struct Case {
        std::vector<std::string> options;
        const char* expected;
    };
    const Case cases[] = {
        {{"--mattes", dir / "small.exr", "--object-name", "Rock"}, "must match the colour image"},
        {{"--mattes", dir / "moved.exr", "--object-name", "Rock"}, "data window at (3, 0)"},
        {{"--mattes", dir / "f.0001.exr"}, "give one of them too"},
        {{"--matte", dir / "m.exr"}, "give one of them too"},
        {{"--mattes", dir / "f.0001.exr", "--object-name", "Rock", "--matte", dir / "m.jpg"},
         "cannot hold a soft matte"},
    };
    for (const Case& c : cases) {
        // The mask path shared by all the cases lies in this fresh folder, so Files shows whether
        // a refused run had begun to write.
        ScratchDir out;
        std::vector<std::string> args = {"apply",       dir / "b.0001.png", "--mask",
                                         out / "k.png", "--input-mode",     "entire-source"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run = RunSelvane(args);
        EXPECT_EQ(run.status, 2) << c.expected;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_TRUE(out.Files().empty()) << c.expected;
    }
}

TEST(SelectByName, NamesWhoseHashNeedsTheFlipAreFoundAndListed) {
    // The manifest gives Box's plain hash 803b1009, as the renderer writes it; its
    // pixels hold 80bb1009.
    ScratchDir dir;
    // Read as a float, 803b1009 has all its exponent bits zero, which makes it a denormal number.
    // Flipping the lowest exponent bit turns 3b into bb and gives the 80bb1009 found in the
    // pixels, so a lookup must apply the same flip to the manifest's hash.
    MatteFrame m;
    m.art = {"BBL.", "LB.."};
    m.legend = {{'B', {{"Box", 1.0f}}}, {'L', {{"Ball", 1.0f}}}};
    m.plainHashes = true;
    WriteMatteFrame(dir / "f.exr", m);
    // Checks the fixture first: if the manifest already held the flipped hash, the rest would pass
    // without testing the flip.
    ASSERT_NE(ReadAttribute(dir / "f.exr", "cryptomatte/3ae39a5/manifest").find("803b1009"),
              std::string::npos);
    RunResult run = RunSelvane({"apply", dir / "f.exr", "--object-name", "B*", "--input-mode",
                                "entire-source", "--mask", dir / "m.exr"});
    ASSERT_EQ(run.status, 0) << run.err;
    // B* matches both Box and Ball, so each drawn pixel is selected. If Box were missed, pixels 0,
    // 1 and 5 would be 0.
    EXPECT_EQ(Channel(ReadTestImage(dir / "m.exr"), "Y"),
              (std::vector<double>{1, 1, 1, 0, 1, 1, 0, 0}));
    run = RunSelvane({"ids", dir / "f.exr"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The listing has to show the hash as the pixels hold it and join it to the manifest's name.
    EXPECT_NE(run.out.find("80bb1009  Box"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("on no pixel"), std::string::npos) << run.out;
}

TEST(SelectLimits, ManifestsCountAgainstTheMemoryBudget) {
    // A 10 MB sidecar of names: what it becomes once read does not fit 64 MiB.
    ScratchDir dir;
    MatteFrame shot = Shot();
    shot.manifest = ManifestForm::Sidecar;
    WriteMatteFrame(dir / "f.exr", shot);
    std::string names = ManifestJson({"Rock", "Sky", "Tree_01", "Tree_02"});
    // Takes off the closing brace so that more entries can be appended; it is put back when the
    // file is written. Each filler entry adds up to 20 bytes, and the real names stay in front.
    names.pop_back();
    for (int k = 0; k < 400000; ++k) names += ",\"filler_" + std::to_string(k) + "\":\"0\"";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before selvane reads it.
    std::ofstream(dir / "f.exr.manifest.json") << names << "}";
    // The values follow the order of RunSetup's fields: wrapper, folder, environment. Spawn lets
    // this variable win over one of the same name in the test's own environment.
    const RunSetup budget{{}, "", {"SELVANE_MEMORY_BUDGET=64M"}};
    RunResult run = RunSelvane({"apply", dir / "f.exr", "--object-name", "Rock", "--input-mode",
                                "entire-source", "--mask", dir / "m.png"},
                               budget);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("of memory and the run may use 64 MiB"), std::string::npos) << run.err;
    // The refusal has to come before the mask is created.
    EXPECT_FALSE(std::ifstream(dir / "m.png").good());
    // Listing names reads the manifest too, and must respect the budget with a message of its own.
    run = RunSelvane({"ids", dir / "f.exr"}, RunSetup{{}, "", {"SELVANE_MEMORY_BUDGET=16M"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("than fit in the memory the run may use (16 MiB)"), std::string::npos)
        << run.err;
    // With room for it, the same frame runs.
    run = RunSelvane({"apply", dir / "f.exr", "--object-name", "Rock", "--input-mode",
                      "entire-source", "--mask", dir / "m.png"},
                     RunSetup{{}, "", {"SELVANE_MEMORY_BUDGET=1G"}});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(SelectSeveralIds, TheUnionOfListsAndRepeatedOptions) {
    ScratchDir dir;
    WriteMatteFrame(dir / "f.exr", Shot());
    // The entry at index 11 is the value of --write-object-id, which the run after the loop
    // replaces by position. Insert new options at the end, or adjust that index.
    const std::vector<std::string> base = {"apply",
                                           dir / "f.exr",
                                           "-o",
                                           dir / "o.exr",
                                           "--mask",
                                           dir / "m.exr",
                                           "--source-mode",
                                           "object-channel",
                                           "--input-mode",
                                           "entire-source",
                                           "--write-object-id",
                                           "on",
                                           "--object-id-value",
                                           "40"};
    struct Case {
        std::vector<std::string> ids;
        std::vector<double> mask;
    };
    // In the second case ID 2 and the range 5-7 take all but pixel 3; 6 is on no pixel and does no
    // harm. The third shows that 0 is an ID like any other, taking the empty pixel 3, while the
    // absent 9 adds nothing.
    const Case cases[] = {
        {{"--source-object-id", "2,7"}, {1, 1, 0, 0, 1, 0, 0, 1}},
        {{"--source-object-id", "2", "--source-object-id", "5-7"}, {1, 1, 1, 0, 1, 1, 1, 1}},
        {{"--source-object-id", "0,9"}, {0, 0, 0, 1, 0, 0, 0, 0}},
        {{"--source-object-id", "5"}, {0, 0, 1, 0, 0, 1, 1, 0}},  // one ID: the filter's own way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids[1]);
        std::vector<std::string> args = base;
        args.insert(args.end(), c.ids.begin(), c.ids.end());
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("At Most"), std::string::npos) << run.err;
        EXPECT_EQ(Channel(ReadTestImage(dir / "m.exr"), "Y"), c.mask);
        // The expected pass keeps each ID that was not selected. For the list 0,9 it is 2, 2, 5,
        // 40, 7, 5, 5, 2.
        std::vector<double> index = ShotIndex;
        for (size_t i = 0; i < index.size(); ++i)
            if (c.mask[i]) index[i] = 40;
        EXPECT_EQ(Channel(ReadTestImage(dir / "o.exr"), "ViewLayer.IndexOB.X"), index);
    }
    // Without writing object IDs the pass comes out exactly as it went in.
    std::vector<std::string> args = base;
    // Turns --write-object-id off. The --write-color added next gives the run something else to
    // write, so an output image still exists to compare.
    args[11] = "off";
    args.insert(args.end(), {"--write-color", "on", "--source-object-id", "2,5"});
    const RunResult run = RunSelvane(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Channel(ReadTestImage(dir / "o.exr"), "ViewLayer.IndexOB.X"), ShotIndex);

    // In turn: not a number, a range that runs backwards, the ID 2^24 + 1, and a range that holds
    // 2^24 + 1 IDs.
    for (const char* bad : {"2,x", "7-5", "16777217", "0-16777216"}) {
        const RunResult refused =
            RunSelvane({"apply", dir / "f.exr", "-o", dir / "o.exr", "--source-object-id", bad});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_NE(refused.err.find("source-object-id"), std::string::npos) << refused.err;
    }
    // Other options take one value; giving one twice is said in plain words.
    const RunResult twice = RunSelvane(
        {"apply", dir / "f.exr", "-o", dir / "o.exr", "--tolerance", "5", "--tolerance", "6"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("--color-tolerance is given 2 times; it takes one value"),
              std::string::npos)
        << twice.err;
    // A list that a run accepts is refused when making a settings file, which has room for a
    // single ID.
    const RunResult make =
        RunSelvane({"settings", "make", "-o", dir / "s.bin", "--source-object-id", "2,5"});
    EXPECT_EQ(make.status, 2);
    EXPECT_NE(make.err.find("holds one source ID"), std::string::npos) << make.err;
    // A block's field holds the host's range; IDs beyond it are for a run.
    const RunResult wide =
        RunSelvane({"settings", "make", "-o", dir / "s.bin", "--source-object-id", "65536"});
    EXPECT_EQ(wide.status, 2);
    EXPECT_NE(wide.err.find("0..65535"), std::string::npos) << wide.err;
}

/// A 4 x 1 16-bit frame: two reds, a blue, a half-transparent grey.
TestImage Swatches() {
    TestImage image = MakeImage(4, 1, {"R", "G", "B", "A"}, TypeDesc::UINT16);
    // From left to right: red, grey, red, blue. The two reds are identical, so a tolerance of 0
    // still matches both, and the grey is the one pixel whose alpha is below 65535.
    const double pixels[4][4] = {{60000, 1000, 2000, 65535},
                                 {30000, 30000, 30000, 20000},
                                 {60000, 1000, 2000, 65535},
                                 {0, 0, 50000, 65535}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) image.At(x, 0, c) = pixels[x][c];
    return image;
}

// A pick reads the selection's values from a pixel given as x,y. Each case checks the value
// reported on stderr and the mask that follows from it.
TEST(SelectByColour, PickedAndExactColours) {
    ScratchDir dir;
    WriteTestImage(dir / "f.png", Swatches());
    struct Case {
        std::vector<std::string> options;
        std::vector<double> mask;
        const char* said;
    };
    // Picking 2,0 reads the second red and also finds the equal one at x 0. In alpha mode picking
    // 1,0 reads the grey's 20000, which leaves out the three opaque pixels.
    const Case cases[] = {
        {{"--input-mode", "color", "--tolerance", "0", "--pick", "2,0"},
         {255, 0, 255, 0},
         "picked input-color 60000,1000,2000,65535"},
        {{"--input-mode", "alpha", "--pick", "1,0"}, {0, 255, 0, 0}, "picked alpha-min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> args = {
            "apply",       dir / "f.png",   "-o",           dir / "o.png",   "--mask",
            dir / "m.png", "--source-mode", "entire-image", "--write-alpha", "on"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(Channel(ReadTestImage(dir / "m.png"), "Y"), c.mask);
    }
    // Coordinates start at 0, so in a frame 4 wide the last column is 3 and x 4 is the first one
    // outside.
    RunResult run = RunSelvane({"apply", dir / "f.png", "-o", dir / "o.png", "--pick", "4,0"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("outside the frame, which is 4 x 1"), std::string::npos) << run.err;

    // #RRGGBB is exact: pure red is 65535, 0, 0.
    run = RunSelvane({"apply", dir / "f.png", "-o", dir / "o.png", "--source-mode", "entire-image",
                      "--input-mode", "entire-source", "--write-color", "on", "--color-mode",
                      "user", "--user-color", "#FF0080"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TestImage out = ReadTestImage(dir / "o.png");
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(out.At(x, 0, 0), 65535);
        EXPECT_EQ(out.At(x, 0, 1), 0);
        // An 8-bit value v becomes v * 257 in 16 bits, which repeats the byte: 0x80 gives 0x8080,
        // or 32896, and 0xFF gives exactly 65535. A shift by 8 bits would give 32768 and fail
        // here.
        EXPECT_EQ(out.At(x, 0, 2), 0x80 * 257);
    }
}

// Each case runs three times with options piling up: as given, then with --quiet, then with --json
// as well. The exit status of the first run is 0 even when it warns.
TEST(SelectReports, EachFrameSaysWhatItDidAndWarnsWhenNothingIsSelected) {
    ScratchDir dir;
    WriteMatteFrame(dir / "f.exr", Shot());
    struct Case {
        std::vector<std::string> options;
        const char* warning;  ///< on stderr; null for none
        const char* report;   ///< on stdout
    };
    // The first two cases keep two kinds of emptiness apart. ID 9 is not in the pass, so the
    // region itself has 0 pixels; ID 5 has a region of 3 pixels in which none passes the colour
    // rule. The next two warn about options that clash or go unused, and the last must run without
    // a warning.
    const Case cases[] = {
        {{"--write-effects-id", "on", "--source-mode", "object-channel", "--source-object-id", "9",
          "--input-mode", "entire-source"},
         "the source region is empty: object ID 9 is not in",
         "source region (object ID 9) 0 px, selection 0 px; nothing written"},
        {{"--write-effects-id", "on", "--source-mode", "object-channel", "--source-object-id", "5",
          "--input-mode", "color", "--input-color", "#FF0000", "--tolerance", "0"},
         "the selection is empty although the source region holds 3 pixels: no pixel passes "
         "the Color selection rule (input-mode color) with input-color 65535,0,0,",
         "source region (object ID 5) 3 px, selection 0 px"},
        {{"--write-effects-id", "on", "--source-mode", "entire-image", "--input-mode", "edge",
          "--outline-only", "on"},
         "Entire Image and Edge Outline Only cannot be used at the same time.",
         nullptr},
        {{"--source-mode", "entire-image", "--write-alpha", "on", "--source-object-id", "5"},
         "--source-object-id is not used: the source mode is "
         "entire-image",
         nullptr},
        {{"--source-mode", "object-channel", "--source-object-id", "5", "--input-mode",
          "entire-source", "--write-alpha", "on"},
         nullptr,
         "4 x 2, source region (object ID 5) 3 px, selection 3 px; wrote alpha in A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args = {"apply", dir / "f.exr", "-o", dir / "o.exr"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        if (c.warning) {
            EXPECT_NE(run.err.find("selvane: warning: "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        } else {
            // A null warning is a check too: the word must not appear at all. A null report, by
            // contrast, leaves stdout unchecked.
            EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        }
        if (c.report) {
            EXPECT_NE(run.out.find(c.report), std::string::npos) << run.out;
        }
        args.push_back("--quiet");
        run = RunSelvane(args);
        // --quiet silences the warnings as well as the report, including in the cases that have
        // just warned.
        EXPECT_EQ(run.out + run.err, "");
        // Scripts that ask for quiet still get their objects, and no words.
        args.push_back("--json");
        run = RunSelvane(args);
        EXPECT_EQ(run.err, "");
        // --json brings back one object on stdout for the one frame, while --quiet, still in args,
        // keeps stderr empty.
        EXPECT_EQ(JsonLines(run.out).size(), 1u) << run.out;
    }
}

// One colour, picked from frame 2, is applied to both frames. Frame 1 must therefore select by a
// colour it does not contain, which would not happen if each frame picked its own.
TEST(SelectReports, SequencesReportOneJsonObjectPerFrameAndPickFromTheirFrame) {
    ScratchDir dir;
    // Frame 2's pixel 0,0 holds the colour frame 1 lacks.
    for (long f : {1, 2}) {
        TestImage image = Swatches();
        // Raises the blue of pixel 0 from 2000 to 40000. The other red, at x 2, keeps its 2000, so
        // with tolerance 0 the picked colour matches a single pixel of frame 2.
        if (f == 2) image.At(0, 0, 2) = 40000;
        WriteTestImage(dir / ("in." + std::to_string(f) + ".png"), image);
    }
    const RunResult run = RunSelvane({"apply",
                                      dir / "in.#.png",
                                      "-o",
                                      dir / "out.#.png",
                                      "--frames",
                                      "1-2",
                                      "--jobs",
                                      "2",
                                      "--source-mode",
                                      "entire-image",
                                      "--input-mode",
                                      "color",
                                      "--tolerance",
                                      "0",
                                      "--write-alpha",
                                      "on",
                                      "--pick",
                                      "0,0",
                                      "--pick-frame",
                                      "2",
                                      "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<JsonValue> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // Keyed by frame number, so the check does not depend on the order in which two jobs finish
    // and print.
    std::map<double, double> selected;
    for (const JsonValue& line : lines) {
        EXPECT_TRUE(line["ok"].boolean);
        // The source mode is entire-image, so the region is the whole 4 x 1 frame in both.
        EXPECT_EQ(line["region_pixels"].number, 4);
        selected[line["frame"].number] = line["selected_pixels"].number;
    }
    EXPECT_EQ(selected, (std::map<double, double>{{1, 0}, {2, 1}}));
    // Frame 1 selects nothing with frame 2's colour, and says so.
    EXPECT_NE(run.err.find("the selection is empty although the source region holds 4 pixels"),
              std::string::npos)
        << run.err;
    // The summary goes to stderr, which leaves stdout with nothing but the two JSON objects.
    EXPECT_NE(run.err.find("2 frames: 2 written"), std::string::npos) << run.err;

    // Frame 7 lies outside 1-2 and has no file. The error must name in.7.png, the file the pick
    // would have been read from.
    const RunResult noFrame =
        RunSelvane({"apply", dir / "in.#.png", "-o", dir / "out.#.png", "--pick", "0,0",
                    "--pick-frame", "7", "--frames", "1-2", "--force"});
    EXPECT_EQ(noFrame.status, 2);
    EXPECT_NE(noFrame.err.find("in.7.png"), std::string::npos) << noFrame.err;
}

}  // namespace
