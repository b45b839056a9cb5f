// A run does what its command line says and no more: only the channels turned on
// are written, a region chosen by ID or name is taken whole, and every word of
// the command line is either an option's value or INPUT.

#include <gtest/gtest.h>

#include "matte_images.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

/// T tree (over rock), R rock, S sky, mid grey; IndexOB 2, 5 and 7 under them,
/// and no material index pass.
MatteFrame Shot() {
    // Row 0 of the art is "TTR." and row 1 is "SRRT", so in At(x, y) terms R covers (2,0), (1,1)
    // and (2,1), S is (0,1) and T is (0,0), (1,0) and (3,1). The expected pictures and pixel
    // checks in these tests are read off this grid, so changing a letter here means changing them
    // too. The '.' pixel has neither a legend entry nor an object index.
    MatteFrame m;
    m.art = {"TTR.", "SRRT"};
    // Rock is present in two kinds of pixel: 0.8 of R, but just 0.4 of T, where Tree_01 leads with
    // 0.6. This is what makes the choice by name a real test, since the expected rows for "Rock"
    // mark the R pixels and leave T unmarked.
    m.legend = {{'T', {{"Rock", 0.4f}, {"Tree_01", 0.6f}}},
                {'R', {{"Tree_02", 0.2f}, {"Rock", 0.8f}}},
                {'S', {{"Sky", 1.0f}}}};
    m.objectIndex = {{'T', 2}, {'R', 5}, {'S', 7}};
    return m;
}

/// The pixels whose blue channel was painted 0.75.
std::string Painted(const TestImage& out) {
    // Builds one text row per image row, '#' for painted and '.' for the rest, so a mismatch
    // prints as two small pictures. The 0.75 is the third number of the --user-color the tests
    // pass. A pixel that took just part of the colour misses the 1e-3 tolerance and counts as '.'.
    std::string rows;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x)
            rows += std::abs(out.At(x, y, out.Channel("B")) - 0.75) < 1e-3 ? '#' : '.';
        rows += '\n';
    }
    return rows;
}

// The cases share one command that turns on colour writing and nothing else, and differ in how the
// region is named. The three without --input-mode expect the region to be painted whole; the last
// gives a colour rule by hand and expects an empty picture, which shows that an explicit rule is
// not replaced by the ID.
TEST(AskedFor, ARegionChosenByIdOrNameIsTakenWholeAndOnlyTheAskedChannelIsWritten) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* painted;
    };
    // The pictures follow from the frame's indexes: ID 5 is R, giving (2,0), (1,1) and (2,1), and
    // adding 7 brings in the S pixel at (0,1), so the second row turns from ".##." into "###.".
    const Case cases[] = {
        // An object ID reads the object channel, though the default source is the
        // material-effects channel.
        {"one ID", {"--source-object-id", "5"}, "..#.\n.##.\n"},
        {"a list of IDs",
         {"--source-mode", "object-channel", "--source-object-id", "5,7"},
         "..#.\n###.\n"},
        {"a name", {"--object-name", "Rock"}, "..#.\n.##.\n"},
        // An explicit rule stands: mid grey is not close to the default colour.
        {"a rule given",
         {"--source-mode", "object-channel", "--source-object-id", "5", "--input-mode", "color"},
         "....\n....\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteMatteFrame(dir / "f.exr", Shot());
        std::vector<std::string> args{"apply",        dir / "f.exr",    "-o",
                                      dir / "o.exr",  "--write-color",  "on",
                                      "--user-color", "0.125,0.25,0.75"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const TestImage out = ReadTestImage(dir / "o.exr");
        EXPECT_EQ(Painted(out), c.painted);
        // Nothing but the colour was asked for: no material index pass appears.
        EXPECT_LT(out.Channel("IndexMA.X"), 0);
        // Looks for the text anywhere in a channel name, so a material index channel stored under
        // another suffix or a layer prefix is caught as well as the exact name above.
        for (const std::string& name : out.names)
            EXPECT_EQ(name.find("IndexMA"), std::string::npos) << name;
        EXPECT_EQ(run.err.find("Setup dialog"), std::string::npos) << run.err;
    }
}

// Follows settings through a file: make writes the block, show prints it, apply uses it. Unlike a
// bare apply, the block brings its effects ID output along, so the result holds both the colour
// asked for on the command line and an ID channel nobody named there.
TEST(AskedFor, AStoredBlockIsTakenAsItStandsAndMadeBlocksKeepTheFiltersDefaults) {
    ScratchDir dir;
    WriteMatteFrame(dir / "f.exr", Shot());
    // settings make starts from the filter's defaults: colour rule, effects ID 255 on.
    RunResult run =
        RunSelvane({"settings", "make", "-o", dir / "b.slv", "--source-mode", "object-channel",
                    "--source-object-id", "5", "--input-mode", "entire-source"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunSelvane({"settings", "show", dir / "b.slv"});
    EXPECT_NE(run.out.find("writeEffectsId     on"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("effectsIdValue     255"), std::string::npos) << run.out;

    run = RunSelvane({"apply", dir / "f.exr", "-o", dir / "o.exr", "--settings", dir / "b.slv",
                      "--write-color", "on", "--user-color", "0.125,0.25,0.75"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TestImage out = ReadTestImage(dir / "o.exr");
    EXPECT_EQ(Painted(out), "..#.\n.##.\n");
    // The channel is searched for by part of its name, and -1 stands for not found. The assertion
    // after the loop has to come before the pixel reads, which would otherwise be given a negative
    // channel index.
    int effects = -1;
    for (int c = 0; c < out.Channels(); ++c)
        if (out.names[size_t(c)].find("IndexMA") != std::string::npos) effects = c;
    ASSERT_GE(effects, 0) << "the block writes the material-effects ID";
    // Pixel (2,0) is R, object 5, so it is selected and carries the ID 255; (0,0) is T, object 2,
    // and stays 0.
    EXPECT_EQ(out.At(2, 0, effects), 255);
    EXPECT_EQ(out.At(0, 0, effects), 0);

    // A block that chooses its own rule keeps it, an ID given beside it too.
    run = RunSelvane({"settings", "make", "-o", dir / "c.slv", "--write-color", "on",
                      "--user-color", "0.125,0.25,0.75"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The same source options with no block would take object 5 whole. Here the block was made
    // without --input-mode, so its colour rule stays in force and the grey pixels do not match it.
    run = RunSelvane({"apply", dir / "f.exr", "-o", dir / "p.exr", "--settings", dir / "c.slv",
                      "--source-mode", "object-channel", "--source-object-id", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Painted(ReadTestImage(dir / "p.exr")), "....\n....\n");
}

// Covers the opposite of a run with no output: no -o is given and no channel is turned on, yet the
// mask alone makes the run valid. It is tried both with bare options and with a block that has
// every output off.
TEST(AskedFor, AMaskOrIdOutputIsWorkEnoughAndIsNotWarnedAbout) {
    ScratchDir dir;
    WriteMatteFrame(dir / "f.exr", Shot());
    // Turning the effects ID off removes the output a made block has by default. The command still
    // succeeds and writes the file; the complaint goes to the error stream, which is why status 0
    // and the message are both expected.
    RunResult run = RunSelvane({"settings", "make", "-o", dir / "none.slv", "--source-mode",
                                "object-channel", "--source-object-id", "5", "--input-mode",
                                "entire-source", "--write-effects-id", "off"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The block is for a host, whose dialog would refuse it: said there.
    EXPECT_NE(run.err.find("At least one output channel must be selected."), std::string::npos)
        << run.err;
    const std::vector<std::vector<std::string>> runs = {
        {"--source-mode", "object-channel", "--source-object-id", "5"},
        {"--settings", dir / "none.slv"},
    };
    for (const std::vector<std::string>& options : runs) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args{"apply", dir / "f.exr", "--mask", dir / "m.png"};
        args.insert(args.end(), options.begin(), options.end());
        run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
        const TestImage mask = ReadTestImage(dir / "m.png");
        // The mask must show the region itself and not merely exist: two R pixels, object 5, are
        // full at 255, and the S pixel, object 7, is 0.
        EXPECT_EQ(mask.At(2, 0, 0), 255);
        EXPECT_EQ(mask.At(1, 1, 0), 255);
        EXPECT_EQ(mask.At(0, 1, 0), 0);
    }
}

// An unquoted name with a space reaches the program as two words, and the second could pass for
// INPUT. Each case expects the error to name the stray word, and also which option took the word
// before it or which INPUT was already given.
TEST(OneValuePerOption, AWordLeftOverIsNamedInsteadOfTakenAsInput) {
    ScratchDir dir;
    WriteMatteFrame(dir / "f.exr", Shot());
    WriteMatteFrame(dir / "g.exr", Shot());
    // Kept as strings because the case with two inputs expects the full path of both files in its
    // message.
    const std::string in = dir / "f.exr", out = dir / "o.exr";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;
    };
    // The stray word is placed before INPUT, after it and between other options, because the
    // parser must blame the right option in each position. With --material-name given twice, the
    // value quoted must be the nearest one, 'Paint', and not 'Car'.
    const std::vector<Case> cases = {
        {{"apply", "--object-name", "Car", "Body", in, "-o", out},
         {"'Body' is one word too many: --object-name took 'Car'", "(--object-name 'Car Body')",
          "commas"}},
        {{"apply", in, "-o", out, "--object-name", "Car", "Body"},
         {"'Body' is one word too many: --object-name took 'Car'"}},
        {{"apply", "--material-name", "Car", "--material-name", "Paint", "Red", in, "-o", out},
         {"'Red' is one word too many: --material-name took 'Paint'"}},
        {{"apply", in, "--source-object-id", "2", "5", "-o", out},
         {"'5' is one word too many: --source-object-id took '2'", "commas"}},
        {{"apply", "--color-layer", "View", "Layer", in, "-o", out},
         {"'Layer' is one word too many: --color-layer took 'View'"}},
        {{"apply", in, dir / "g.exr", "-o", out},
         {"'" + dir / "g.exr" + "' is one word too many: apply takes one INPUT, here '" + in +
          "'"}},
        {{"submit", "--object-name", "Car", "Body", dir / "f.####.exr", "-o", dir / "o.####.exr",
          "--chunk", "2"},
         {"'Body' is one word too many: --object-name took 'Car'"}},
    };
    for (const Case& c : cases) {
        // Words 2 and 3 tell the cases apart in a failure message. A new case needs at least four
        // words for this to stay in range.
        SCOPED_TRACE(c.args[2] + " " + c.args[3]);
        const RunResult run = RunSelvane(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        for (const std::string& part : c.says)
            EXPECT_NE(run.err.find(part), std::string::npos) << part << " in: " << run.err;
        // Complaining of a missing INPUT would send the user after the wrong mistake, so that
        // message must be absent even where the stray word comes first.
        EXPECT_EQ(run.err.find("INPUT is required"), std::string::npos) << run.err;
    }
    // The refused commands must leave nothing behind, neither an output nor a partial file. This
    // check has to stay ahead of the run below, which writes a mask into the same directory.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"f.exr", "g.exr"}));
    // INPUT right after a name's value is INPUT.
    const RunResult run =
        RunSelvane({"apply", "--object-name", "Rock", in, "--mask", dir / "m.png"});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(AskedFor, HelpSaysWhatIsWrittenAndWhatThePercentagesAndTheToleranceMean) {
    // The first entry spells out its type because a braced list in a range loop needs one element
    // to fix the type; the others are then converted to it.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"apply", "--help"},
                                                    {"submit", "--help"},
                                                    {"demo", "--help"},
                                                    {"settings", "make", "--help"}}) {
        SCOPED_TRACE(command[0]);
        const RunResult run = RunSelvane(command);
        ASSERT_EQ(run.status, 0);
        // The phrases are matched literally, so a help text that wraps a line inside one of them
        // fails here even if the words are unchanged.
        for (const char* part :
             {"darker by p % gives 100 - p %", "within --boundary-tolerance percent of the pixel",
              "--alpha-min 30 --alpha-max 80 can also select alphas from 20 to 90 %",
              "Raising --edge-min can grow an edge selection",
              "--boundary-width 0 with --self-propagating off selects the seeds alone",
              "docs/selection-rules.png"})
            EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
    const RunResult apply = RunSelvane({"apply", "--help"});
    for (const char* part : {"without --settings every output channel is off until a --write-*",
                             "taken whole (entire-source) unless --input-mode says otherwise",
                             "asks for no --mask or ID output is refused"})
        EXPECT_NE(apply.out.find(part), std::string::npos) << part;
}

}  // namespace
