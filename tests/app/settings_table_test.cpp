// The one table of settings fields: it describes the stored block exactly, its
// defaults are the filter's own, and its texts parse back to the values they show.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/settings_command.h"
#include "run/filter_plugin.h"
#include "run_selvane.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"
#include "settings/settings_text.h"
#include "test_images.h"

namespace {

// A colour takes 8 bytes and the other kinds 4. The offset walk just below and the byte copy in
// the round-trip test both rest on these widths, so a kind of another width needs its own case
// here.
size_t FieldSize(const SettingsField& f) { return f.kind == FieldKind::Colour ? 8 : 4; }

// Floats are compared by their bits, not by value: a NaN equals the same NaN, and 0 differs from
// -0.
bool SameBytes(const FilterSettings& a, const FilterSettings& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(SettingsTable, CoversEveryByteOfTheBlockOnceInOrder) {
    // Where the next field has to begin. A gap, an overlap or an entry out of order shows as a
    // field whose offset is not `next`.
    size_t next = 0;
    for (const SettingsField& f : SettingsFields()) {
        EXPECT_EQ(f.offset, next) << f.name;
        // Taken from the field's own offset rather than summed up, so one misplaced field is
        // reported once: a field found at 12 instead of 8 fails there, and the next one is
        // expected at 16.
        next = f.offset + FieldSize(f);
    }
    // The loop alone would pass a table that stops early; the end of the last field has to be the
    // end of the block.
    EXPECT_EQ(next, SettingsBlockSize);
}

TEST(SettingsTable, OptionsAreTheFieldNamesInKebabCase) {
    for (const SettingsField& f : SettingsFields()) {
        // An upper-case letter becomes a hyphen and its lower-case form: colorTolerance gives
        // color-tolerance.
        std::string kebab;
        for (const char* p = f.name; *p; ++p) {
            // The cast matters: isupper and tolower are undefined for a negative char other than
            // EOF.
            if (std::isupper(static_cast<unsigned char>(*p))) kebab += '-';
            kebab += char(std::tolower(static_cast<unsigned char>(*p)));
        }
        EXPECT_EQ(f.option, kebab);
        // Addresses are compared, so a lookup has to hand back the table's own entry, and
        // SettingsFields has to give the same table on each call.
        EXPECT_EQ(FindSettingsField(f.option), &f);
        EXPECT_EQ(FindSettingsField(f.name), &f);
    }
    // An alias leads to the same entry as the full name.
    EXPECT_EQ(FindSettingsField("tolerance"), FindSettingsField("colorTolerance"));
}

TEST(SettingsTable, DefaultsAreThoseOfANewFilter) {
    FilterPlugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.Load(SELVANE_PLUGIN, error)) << error;
    // Declared after `plugin`, the filter is destroyed before the plugin it came from. Keep that
    // order.
    FilterPtr filter = plugin.NewFilter(error);
    ASSERT_TRUE(filter) << error;
    FilterSettings fromFilter;
    // Checked before the call below, which gets a bare pointer and no length: a filter with a
    // larger block would write past `fromFilter`.
    ASSERT_EQ(filter->SettingsSize(), SettingsBlockSize);
    ASSERT_TRUE(filter->SaveSettings(&fromFilter));
    const FilterSettings fromTable = TableDefaults();
    // Compared field by field as text first, so that a failure names the field and shows both
    // values.
    for (const SettingsField& f : SettingsFields())
        EXPECT_EQ(FieldValueText(f, fromTable), FieldValueText(f, fromFilter)) << f.name;
    // The bytes catch what the texts can hide, such as two floats that differ beyond the digits
    // shown.
    EXPECT_TRUE(SameBytes(fromTable, fromFilter));
}

// Each accepted text is checked by the form it is shown in afterwards, so names in any case,
// numeric codes and words such as YES have to end in one canonical spelling.
TEST(SettingsTable, ValuesParseWithinTheDialogsRangesOnly) {
    struct Case {
        const char* option;
        const char* text;
        bool accepted;
        const char* shown;  ///< the value as shown afterwards, when accepted
    };
    // Limits come in pairs, the last value taken and one just beyond: 255 and 256, 64 and 65, 100
    // and 100.01. In a colour, a decimal point makes the numbers reals, so 0.2 becomes 0.2 x 65535
    // = 13107, while 1,2,3 are stored as they stand. A note in brackets has to agree with its
    // numbers: 33023 is (0x80 << 8) | 0xFF, so the swatch #0080FF is taken with it and #0080FE is
    // refused.
    const Case cases[] = {
        {"source-mode", "entire-image", true, "entire-image"},
        {"source-mode", "Object-Channel", true, "object-channel"},
        {"source-mode", "1001", true, "effects-channel"},
        {"source-mode", "1003", false, nullptr},
        {"input-mode", "edge", true, "edge"},
        {"color-mode", "tint", true, "tint"},
        {"alpha-mode", "user", true, "user"},
        {"alpha-mode", "tint", false, nullptr},
        {"source-effects-id", "255", true, "255"},
        {"source-effects-id", "256", false, nullptr},
        {"source-effects-id", "-1", false, nullptr},
        {"source-effects-id", "1.5", false, nullptr},
        {"source-object-id", "65535", true, "65535"},
        {"boundary-width", "64", true, "64"},
        {"boundary-width", "65", false, nullptr},
        {"color-tolerance", "0", true, "0"},
        {"color-tolerance", "12.5", true, "12.5"},
        {"color-tolerance", "100", true, "100"},
        {"color-tolerance", "100.01", false, nullptr},
        {"color-tolerance", "nan", false, nullptr},
        {"color-tolerance", "inf", false, nullptr},
        {"color-tolerance", "", false, nullptr},
        {"tint-amount", "-100", true, "-100"},
        {"tint-amount", "-100.5", false, nullptr},
        {"outline-only", "on", true, "on"},
        {"outline-only", "YES", true, "on"},
        {"write-effects-id", "off", true, "off"},
        {"write-effects-id", "2", false, nullptr},
        // #RRGGBB is exact (c x 257); alpha is left as it was. The dialog's swatch
        // form, (c << 8) | 0xFF, reads back as what it is.
        {"input-color", "#0080FF", true, "0,32896,65535,65535 (#0080FF; reals 0,0.501961,1,1)"},
        {"input-color", "1.0,0.2,0", true, "65535,13107,0,65535 (#FF3300; reals 1,0.2,0,1)"},
        {"input-color", "1,2,3", true, "1,2,3,65535 (reals 1.5259e-05,3.0518e-05,4.57771e-05,1)"},
        {"input-color", "1,2,3,4", true,
         "1,2,3,4 (reals 1.5259e-05,3.0518e-05,4.57771e-05,6.10361e-05)"},
        {"input-color", "1,2", false, nullptr},
        {"input-color", "1,2,65536", false, nullptr},
        {"input-color", "#12345G", false, nullptr},
        {"input-color",
         "255,33023,65535,7 (dialog swatch #0080FF; reals 0.00389105,0.503899,1,0.000106813)", true,
         "255,33023,65535,7 (dialog swatch #0080FF; reals 0.00389105,0.503899,1,0.000106813)"},
        {"input-color", "255,33023,65535 (dialog swatch #0080FE; reals 0.00389105,0.503899,1,1)",
         false, nullptr},
        {"input-color", "1,2,3 (#000000; reals 0,0,0,1)", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.text);
        const SettingsField* f = FindSettingsField(c.option);
        ASSERT_NE(f, nullptr);
        // Each case starts from the defaults. That is where the alpha of 65535 comes from in the
        // colours given by three numbers.
        FilterSettings s = TableDefaults();
        const FilterSettings before = s;
        std::string error;
        EXPECT_EQ(SetFieldFromText(*f, c.text, s, error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(FieldValueText(*f, s), c.shown);
        } else {
            EXPECT_FALSE(error.empty());
            // The whole text has to be judged before anything is stored: 1,2,65536 goes wrong only
            // at its third number, and the first two must not have reached the block by then.
            EXPECT_TRUE(SameBytes(s, before)) << "a refused value changed the block";
        }
    }
}

TEST(SettingsTable, ShownValuesParseBackToTheSameBytes) {
    FilterSettings s = TableDefaults();
    std::string error;
    // 33.3 has no exact float, so its text needs enough digits to lead back to the very same bits.
    ASSERT_TRUE(SetFieldFromText(*FindSettingsField("color-tolerance"), "33.3", s, error));
    ASSERT_TRUE(SetFieldFromText(*FindSettingsField("user-color"), "#102030", s, error));
    for (const SettingsField& f : SettingsFields()) {
        // The block read into starts from the defaults, not from `s`; a field that failed to take
        // its value would otherwise look right.
        FilterSettings again = TableDefaults();
        const std::string text = FieldValueText(f, s);
        ASSERT_TRUE(SetFieldFromText(f, text, again, error)) << f.name << ": " << error;
        // The defaults with this one field's bytes taken from `s`. Comparing whole blocks then
        // also shows that setting a field leaves its neighbours alone.
        FilterSettings expected = TableDefaults();
        std::memcpy(reinterpret_cast<char*>(&expected) + f.offset,
                    reinterpret_cast<const char*>(&s) + f.offset, FieldSize(f));
        EXPECT_TRUE(SameBytes(again, expected)) << f.name;
    }
}

TEST(SettingsTable, LoadedValuesOutsideTheRangesAreShownAsTheyStand) {
    FilterSettings s = TableDefaults();
    // Set directly, since SetFieldFromText refuses such values; a block loaded from a file can
    // still hold them.
    s.version = 201;
    s.sourceMode = 1003;
    s.boundaryWidth = -7;
    s.colorTolerance = std::nanf("");
    s.outlineOnly = 5;
    const std::string text = SettingsText(s);
    // Each value is shown raw with a note on how it stands: -7 is not clamped to 0, 1003 matches
    // no source button, and a switch holding 5 counts as on.
    for (const char* part : {"201 (refused", "1003 (none of the codes)", "Source > no button",
                             "-7 (outside 0..64)", "nan (outside 0..100)", "5 (taken as on)"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
}

TEST(SettingsTable, DialogRefusalsUseTheDialogsMessages) {
    FilterSettings s = TableDefaults();
    EXPECT_TRUE(DialogRefusals(s).empty());
    s.sourceMode = SourceEntireImage;
    s.inputMode = InputEdge;
    EXPECT_TRUE(DialogRefusals(s).empty()) << "Entire Image and Edge alone are accepted";
    // Outline Only is what turns the accepted pair into a conflict. The effects ID is the one
    // output that is on by default, so switching it off as well leaves none.
    s.outlineOnly = 1;
    s.writeEffectsId = 0;
    // The whole list is compared: both messages come back from one call, in this order, with no
    // stop at the first.
    EXPECT_EQ(DialogRefusals(s),
              (std::vector<std::string>{
                  "Entire Image and Edge Outline Only cannot be used at the same time.",
                  "At least one output channel must be selected."}));
    // A fresh block drops the Entire Image conflict, which would otherwise still be reported.
    s = TableDefaults();
    s.writeEffectsId = 0;
    s.writeAlpha = 1;
    EXPECT_TRUE(DialogRefusals(s).empty()) << "alpha alone is an output channel";
}

// ---- the commands ------------------------------------------------------------

TEST(SettingsCommands, MakeWritesABlockThatShowAndApplyRead) {
    ScratchDir dir;
    RunResult run =
        RunSelvane({"settings", "make", "-o", dir / "s.bin", "--tolerance", "25", "--input-color",
                    "#FF8000", "--write-object-id", "on", "--object-id-value", "77"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "nothing to warn of";
    FilterSettings s;
    std::string error;
    ASSERT_TRUE(ReadSettingsFile(dir / "s.bin", s, error)) << error;
    // The options given on top of the defaults. In #FF8000 the green 0x80 is 0x80 x 257 = 0x8080,
    // and alpha keeps its default of 0xFFFF. Comparing bytes also shows that the options not given
    // changed nothing.
    FilterSettings expected = TableDefaults();
    expected.colorTolerance = 25.0f;
    expected.inputColor = {0xFFFF, 0x8080, 0x0000, 0xFFFF};
    expected.writeObjectId = 1;
    expected.objectIdValue = 77;
    EXPECT_TRUE(SameBytes(s, expected));

    run = RunSelvane({"settings", "show", dir / "s.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, SettingsText(expected));
    // The comparison above has SettingsText on both sides and would pass whatever it printed;
    // these pieces pin the text itself.
    for (const char* part :
         {"colorTolerance", "25", "\"Tolerance\"",
          "65535,32896,0,65535 (#FF8000; reals 1,0.501961,0,1)", "objectIdValue", "77"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part;

    // make on top of a stored block, then a later option on top of that.
    run = RunSelvane({"settings", "make", "-o", dir / "t.bin", "--settings", dir / "s.bin",
                      "--object-id-value", "78"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(ReadSettingsFile(dir / "t.bin", s, error)) << error;
    // Only the ID value moves to 78; the tolerance of 25 and the colour have to come through from
    // s.bin.
    expected.objectIdValue = 78;
    EXPECT_TRUE(SameBytes(s, expected));
}

TEST(SettingsCommands, MakeWarnsOfWhatTheDialogRefusesAndStillWrites) {
    ScratchDir dir;
    const RunResult run =
        RunSelvane({"settings", "make", "-o", dir / "s.bin", "--source-mode", "entire-image",
                    "--input-mode", "edge", "--outline-only", "on", "--write-effects-id", "off",
                    "--alpha-min", "80", "--alpha-max", "20"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Three separate warnings in one run: an earlier one must not hide those after it, and none of
    // them changes the exit status.
    for (const char* part :
         {"Entire Image and Edge Outline Only cannot be used at the same time.",
          "At least one output channel must be selected.", "alpha-min is above alpha-max"})
        EXPECT_NE(run.err.find(part), std::string::npos) << part << " in " << run.err;
    EXPECT_TRUE(FileExists(dir / "s.bin"));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SettingsCommands, MakeReplacesOnlyASettingsBlock) {
    ScratchDir dir;
    TestImage image = MakeImage(4, 3, {"R", "G", "B"}, OIIO::TypeDesc::UINT8);
    image.At(1, 1, 0) = 200;
    WriteTestImage(dir / "frame.png", image);
    FilterSettings oldBlock = TableDefaults();
    // A block of the older layout still counts as a settings block and may be replaced.
    oldBlock.version = SettingsVersionOld;
    oldBlock.objectIdValue = 9;
    std::string oldBytes(reinterpret_cast<const char*>(&oldBlock), sizeof oldBlock);
    // As long as a block, but its first bytes are no layout version.
    std::string notes(SettingsBlockSize, 'x');
    struct Target {
        std::string name;
        std::string bytes;  ///< written before the run; empty for no file
        bool replaced;
        const char* why;  ///< in the refusal
    };
    // notes116.txt shows that the right length is not enough; its first bytes have to be a known
    // version too. The refusal names the size found, hence the byte counts in `why`.
    const Target targets[] = {
        {"frame.png", FileBytes(dir / "frame.png"), false, "holds"},
        {"notes.txt", "shot notes\n", false, "holds 11 bytes"},
        {"notes116.txt", notes, false, "holds 116 bytes"},
        {"old.slv", oldBytes, true, nullptr},
        {"missing.slv", "", true, nullptr},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const std::string path = dir / t.name;
        // For frame.png this puts the same bytes back. The unnamed stream closes at the end of the
        // statement, so the file is complete before the run starts.
        if (!t.bytes.empty()) std::ofstream(path, std::ios::binary) << t.bytes;
        const RunResult run =
            RunSelvane({"settings", "make", "-o", path, "--object-id-value", "78"});
        if (t.replaced) {
            ASSERT_EQ(run.status, 0) << run.err;
            FilterSettings s;
            std::string error;
            ASSERT_TRUE(ReadSettingsFile(path, s, error)) << error;
            // The new block is built from the defaults, not from the one it replaces: old.slv held
            // the old version and the ID value 9, and neither survives.
            EXPECT_EQ(s.version, SettingsVersionCurrent);
            EXPECT_EQ(s.objectIdValue, 78);
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(t.why), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("not one"), std::string::npos) << run.err;
            EXPECT_EQ(FileBytes(path), t.bytes) << "the file is left as it was";
        }
    }
    std::filesystem::create_directory(dir / "renders");
    const RunResult folder = RunSelvane({"settings", "make", "-o", dir / "renders"});
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("it is a folder"), std::string::npos) << folder.err;
    // The exact list covers refused and finished runs alike: a temporary left by any of them would
    // show up here.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"frame.png", "missing.slv", "notes.txt",
                                                     "notes116.txt", "old.slv", "renders"}))
        << "no temporary is left behind";
}

TEST(SettingsCommands, ShowRefusesFilesOfTheWrongSize) {
    ScratchDir dir;
    // 115 and 117 lie on either side of the block's 116 bytes. Opening the stream truncates the
    // file, so each size replaces the one before.
    for (size_t size : {0, 1, 115, 117}) {
        std::ofstream(dir / "s.bin", std::ios::binary) << std::string(size, '\0');
        const RunResult run = RunSelvane({"settings", "show", dir / "s.bin"});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(std::to_string(size) + " bytes"), std::string::npos) << run.err;
    }
}

TEST(SettingsCommands, HelpDescribesEveryFieldWithItsCaptionRangeAndDefault) {
    for (const std::string command : {"apply", "demo"}) {
        const RunResult run = RunSelvane({command, "--help"});
        ASSERT_EQ(run.status, 0);
        // A run without a block starts with every output channel off.
        FilterSettings defaults = TableDefaults();
        if (command == "apply") TurnOutputChannelsOff(defaults);
        for (const SettingsField& f : SettingsFields()) {
            // The version is part of the block but not an option, so the help has no line for it.
            if (f.kind == FieldKind::Version) continue;
            // "--option[,--alias] SYNTAX" opens the option's line.
            const std::string name = std::string("--") + f.option;
            // The two spaces before and the comma or space after keep the search from stopping at
            // a longer option that begins with the same name, or at a mention inside a sentence.
            const size_t at = run.out.find("  " + name + (f.alias ? "," : " "));
            ASSERT_NE(at, std::string::npos) << f.option;
            const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
            EXPECT_NE(line.find(" " + FieldValueSyntax(f)), std::string::npos) << line;
            // Searched in the whole help, not in `line`: the description need not stand on the
            // option's own line.
            EXPECT_NE(run.out.find(FieldHelp(f, defaults) + f.details), std::string::npos)
                << f.option;
        }
    }
    const RunResult apply = RunSelvane({"apply", "--help"});
    // The two defaults differ for this option, so the help of apply has to give both: off for a
    // run without a block, on in a new filter's block.
    EXPECT_NE(apply.out.find("default off (the material index pass); on in a new filter's block"),
              std::string::npos)
        << apply.out;
    const RunResult make = RunSelvane({"settings", "make", "--help"});
    EXPECT_NE(make.out.find("\"Boundary Width\""), std::string::npos);
}

}  // namespace
