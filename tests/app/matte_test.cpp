// Names and IDs of ID matte layers: the hash, name patterns, manifests, and the
// top-covered ID of each pixel, on EXR files the tests write.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "files/json_text.h"
#include "files/murmur_hash.h"
#include "frames/channel_layout.h"
#include "matte_images.h"
#include "mattes/cryptomatte.h"
#include "mattes/id_selection.h"
#include "mattes/name_pattern.h"
#include "run_selvane.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Instrumented builds run many times slower; the plain build measures.
constexpr double Slowdown = 10;
#else
constexpr double Slowdown = 1;
#endif

TEST(MurmurHash, PublishedTestVectors) {
    struct Case {
        std::string input;
        uint32_t seed;
        uint32_t expected;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
        {"\0\0\0\0"s, 0, 0x2362F9DE},
        {"\0\0\0"s, 0, 0x85F0B427},
        {"\0\0"s, 0, 0x30F4C306},
        {"\0"s, 0, 0x514E28B7},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"aaa", 0x9747B28C, 0x283E0130},
        {"aa", 0x9747B28C, 0x5D211726},
        {"a", 0x9747B28C, 0x7FA09EA6},
        {"abcd", 0x9747B28C, 0xF0478627},
        {"abc", 0x9747B28C, 0xC84A62DD},
        {"ab", 0x9747B28C, 0x74875592},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MurmurHash3_32(c.input.data(), c.input.size(), c.seed), c.expected)
            << "'" << c.input << "' seed " << c.seed;
}

TEST(MurmurHash, NameIdsAreFiniteFloatsAsManifestsWriteThem) {
    // The example manifest of the layer format's own documentation.
    EXPECT_EQ(NameIdBits("bunny"), 0x13851A76u);
    EXPECT_EQ(NameIdBits("default"), 0x42C9679Fu);
    // Hashes whose exponent bits are all 0 or all 1 get bit 23 flipped; all others
    // stay as they are. Search a few names of each kind.
    int adjusted = 0;
    for (int k = 0; k < 20000; ++k) {
        const std::string name = "object_" + std::to_string(k);
        const uint32_t raw = MurmurHash3_32(name.data(), name.size(), 0);
        const uint32_t exponent = (raw >> 23) & 0xFF;
        const uint32_t bits = NameIdBits(name);
        if (exponent == 0 || exponent == 0xFF) {
            ++adjusted;
            EXPECT_EQ(bits, raw ^ (1u << 23)) << name;
        } else {
            EXPECT_EQ(bits, raw) << name;
        }
        const float f = FloatFromBits(bits);
        ASSERT_TRUE(std::isnormal(f)) << name;
        EXPECT_EQ(BitsOfFloat(f), bits);
    }
    EXPECT_GT(adjusted, 0);  // 2 in 256 hashes: the flip is exercised
}

TEST(NamePatterns, ShellStyleWildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"Tree", "Tree", true},
        {"Tree", "tree", false},
        {"Tree", "Tree_01", false},
        {"Tree*", "Tree_01", true},
        {"Tree*", "Tree", true},
        {"*Tree", "Big.Tree", true},
        {"*", "", true},
        {"Rock_?", "Rock_1", true},
        {"Rock_?", "Rock_12", false},
        {"Rock_?", "Rock_", false},
        {"*_*_*", "a_b_c", true},
        {"*_*_*", "a_b", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"[RT]ock", "Tock", true},
        {"[RT]ock", "Sock", false},
        {"Rock_[0-9]", "Rock_7", true},
        {"Rock_[!0-9]", "Rock_7", false},
        {"Rock_[!0-9]", "Rock_x", true},
        {"[]]x", "]x", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"[ab", "[ab", true},
        {"**a", "bba", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
    // Long runs of stars and a name that almost matches end quickly.
    EXPECT_FALSE(MatchesPattern(std::string(50, '*') + "b", std::string(100000, 'a')));
}

TEST(NamePatterns, WildcardsMatchCharactersNotBytes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"Rock_?", "Rock_e", true},
        {"Rock_?", "Rock_\xC3\xA9", true},          // é, two bytes
        {"Rock_?", "Rock_\xC3\x9F", true},          // ß
        {"Rock_?", "Rock_\xE6\x9C\xA8", true},      // a CJK character, three bytes
        {"Rock_?", "Rock_\xF0\x9F\xAA\xA8", true},  // an emoji, four bytes
        {"Rock_??", "Rock_\xC3\xA9", false},
        {"Rock_[\xC3\xA9\xC3\xA8]", "Rock_\xC3\xA8", true},
        {"Rock_[\xC3\xA9\xC3\xA8]", "Rock_\xC3\xA0", false},  // à shares é's first byte
        {"Rock_[!\xC3\xA9]", "Rock_\xC3\xA8", true},
        {"Rock_[a-\xC3\xBC]", "Rock_\xC3\x9F", true},  // ß lies between a and ü
        {"Rock_[a-z]", "Rock_\xC3\xA9", false},
        {"*\xC3\xA9", "Caf\xC3\xA9", true},
        {"Rock_?", "Rock_\xFF", true},  // a byte that is no UTF-8 is one character
        {"Rock_?", "Rock_\xC3", true},
        {"Rock_\xFF", "Rock_\xFF", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

TEST(NamePatterns, ListsSplitAndClosestNamesSuggested) {
    EXPECT_EQ(SplitList({"Tree*, Rock_?", " Sky ", ",,"}),
              (std::vector<std::string>{"Tree*", "Rock_?", "Sky"}));
    const std::vector<std::string> names = {"Tree_01", "Tree_02", "Rock", "Sky", "Ground"};
    EXPECT_EQ(ClosestNames("Treee_01", names).front(), "Tree_01");
    EXPECT_EQ(ClosestNames("rock", names).front(), "Rock");
    EXPECT_EQ(ClosestNames("tre*", names), (std::vector<std::string>{"Tree_01", "Tree_02"}));
    EXPECT_TRUE(ClosestNames("Lamppost", names).empty());
}

TEST(JsonText, ObjectsOfStringsAndQuoting) {
    StringMembers m;
    std::string error;
    ASSERT_TRUE(
        ParseStringObject(" {\"a\" : \"1\", \"b\\u00e9\\n\":\"\\ud83d\\ude00\"} ", m, error))
        << error;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].first, "b\xC3\xA9\n");
    EXPECT_EQ(m[1].second, "\xF0\x9F\x98\x80");
    EXPECT_TRUE(ParseStringObject("{}", m, error) && m.empty());
    for (const char* bad : {"", "[]", "{\"a\":1}", "{\"a\":\"1\",}", "{\"a\":\"1\"} x",
                            "{\"a\":\"\\ud83d\"}", "{\"a\":\"1", "{\"a\" \"1\"}"})
        EXPECT_FALSE(ParseStringObject(bad, m, error)) << bad;
    EXPECT_EQ(JsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

TEST(TextOut, JsonIsValidUtf8AndTerminalsSeeNoControls) {
    // JSON: well-formed UTF-8 passes whole, every other byte becomes U+FFFD.
    const std::pair<std::string, std::string> json[] = {
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"\xF0\x9F\x8E\xAC", "\"\xF0\x9F\x8E\xAC\""},
        {"Latin-1 caf\xE9", "\"Latin-1 caf\\ufffd\""},
        {"bad \xFF", "\"bad \\ufffd\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // overlong
        {"\xED\xB0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a lone low surrogate
        {"cut \xE2\x82", "\"cut \\ufffd\\ufffd\""},
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
        {"esc\x1b[2J del\x7f", "\"esc\\u001b[2J del\\u007f\""},
    };
    for (const auto& [text, quoted] : json) EXPECT_EQ(JsonQuote(text), quoted) << text;

    // A terminal: nothing that moves the cursor, retitles or clears survives.
    const std::pair<std::string, std::string> terminal[] = {
        {"Tree_01", "Tree_01"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"line\nbreak\ttab\rback", "line\\nbreak\\ttab\\rback"},
        {"csi \xC2\x9B"
         "2J",
         "csi \\u009b2J"},  // the one-character CSI, as UTF-8
        {"raw \x9B"
         "2J",
         "raw \\x9b2J"},  // and as a stray byte
        {"del\x7f", "del\\x7f"},
    };
    for (const auto& [text, shown] : terminal) EXPECT_EQ(TerminalText(text), shown) << text;
    EXPECT_EQ(TextExcerpt("s3cr3t-Value-42"), "s3cr3t-V...");
    EXPECT_EQ(TextExcerpt("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t...");
    EXPECT_EQ(TextExcerpt("short"), "short");
}

OIIO::ImageSpec SpecOf(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << OIIO::geterror();
    return in ? in->spec() : OIIO::ImageSpec();
}

ImageFile FileOf(const std::string& path) {
    ImageFile file;
    std::string error;
    EXPECT_TRUE(ReadImageFile(path, file, error)) << error;
    return file;
}

MatteFrame ThreeObjects() {
    MatteFrame f;
    // T tree over rock, the rock best covered; R rock alone; S sky under tree.
    f.art = {"TTRR", "TSRR", "SS.."};
    f.legend = {{'T', {{"Tree_01", 0.3f}, {"Rock", 0.7f}}},
                {'R', {{"Rock", 1.0f}}},
                {'S', {{"Sky", 0.5f}, {"Tree_01", 0.5f}}}};
    f.extraNames = {"Tree_02"};
    return f;
}

TEST(MatteLayers, FoundFromMetadataWithManifestsEmbeddedOrBeside) {
    for (ManifestForm form : {ManifestForm::Embedded, ManifestForm::Sidecar, ManifestForm::None}) {
        ScratchDir dir;
        MatteFrame f = ThreeObjects();
        f.manifest = form;
        f.levels = 2;
        WriteMatteFrame(dir / "f.exr", f);
        std::vector<MatteLayer> layers;
        std::string error;
        ASSERT_TRUE(FindMatteLayers(SpecOf(dir / "f.exr"), dir / "f.exr", layers, error)) << error;
        ASSERT_EQ(layers.size(), 1u);
        const MatteLayer& layer = layers[0];
        EXPECT_EQ(layer.name, "ViewLayer.CryptoObject");
        EXPECT_EQ(layer.kind, MatteKind::Object);
        EXPECT_EQ(layer.ranks.size(), 4u);
        EXPECT_EQ(layer.hasManifest, form != ManifestForm::None);
        if (form != ManifestForm::None) {
            EXPECT_EQ(layer.manifest.size(), 4u);
            EXPECT_EQ(layer.NameOf(NameIdBits("Tree_02")), "Tree_02");
        }

        // Each pixel belongs to its best-covered ID; a tie keeps the earlier rank.
        std::vector<uint32_t> top;
        ASSERT_TRUE(ReadTopIds(FileOf(dir / "f.exr"), layer, top, error)) << error;
        const uint32_t R = NameIdBits("Rock"), S = NameIdBits("Sky");
        EXPECT_EQ(top, (std::vector<uint32_t>{R, R, R, R, R, S, R, R, S, S, 0, 0}));
    }
}

TEST(MatteLayers, ComponentsSpeltAsWritersSpellThem) {
    for (const std::vector<std::string>& components :
         {std::vector<std::string>{".r", ".g", ".b", ".a"},
          std::vector<std::string>{".red", ".green", ".blue", ".alpha"}}) {
        ScratchDir dir;
        MatteFrame f = ThreeObjects();
        f.layer = "crypto_material";
        f.components = components;
        WriteMatteFrame(dir / "f.exr", f);
        std::vector<MatteLayer> layers;
        std::string error;
        ASSERT_TRUE(FindMatteLayers(SpecOf(dir / "f.exr"), dir / "f.exr", layers, error)) << error;
        ASSERT_EQ(layers.size(), 1u);
        EXPECT_EQ(layers[0].kind, MatteKind::Material);
        std::vector<uint32_t> top;
        ASSERT_TRUE(ReadTopIds(FileOf(dir / "f.exr"), layers[0], top, error));
        EXPECT_EQ(top[0], NameIdBits("Rock")) << components[0];
    }
}

TEST(MatteLayers, NamesResolveByPatternWithSuggestionsForTypos) {
    ScratchDir dir;
    WriteMatteFrame(dir / "f.exr", ThreeObjects());
    std::vector<MatteLayer> layers;
    std::string error;
    ASSERT_TRUE(FindMatteLayers(SpecOf(dir / "f.exr"), dir / "f.exr", layers, error)) << error;
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    ASSERT_TRUE(ResolveMatteNames(layers[0], {"Tree*", "Sky"}, "f.exr", ids, names, error));
    EXPECT_EQ(names, (std::vector<std::string>{"Sky", "Tree_01", "Tree_02"}));
    EXPECT_EQ(ids[0], NameIdBits("Sky"));

    EXPECT_FALSE(ResolveMatteNames(layers[0], {"Sky", "Treee_01"}, "f.exr", ids, names, error));
    EXPECT_NE(error.find("'Treee_01'"), std::string::npos) << error;
    EXPECT_NE(error.find("closest names are 'Tree_01'"), std::string::npos) << error;

    // Without a manifest whole names are hashed; wildcards have nothing to match.
    MatteLayer bare = layers[0];
    bare.hasManifest = false;
    bare.manifest.clear();
    ASSERT_TRUE(ResolveMatteNames(bare, {"Rock"}, "f.exr", ids, names, error));
    EXPECT_EQ(ids, (std::vector<uint32_t>{NameIdBits("Rock")}));
    EXPECT_FALSE(ResolveMatteNames(bare, {"Ro*"}, "f.exr", ids, names, error));
    EXPECT_NE(error.find("no manifest"), std::string::npos) << error;
}

TEST(MatteLayers, OneLayerOfAKindOrTheOneNamed) {
    std::vector<MatteLayer> layers(3);
    layers[0].name = "Back.CryptoObject";
    layers[0].kind = MatteKind::Object;
    layers[1].name = "Front.CryptoObject";
    layers[1].kind = MatteKind::Object;
    layers[2].name = "Front.CryptoMaterial";
    layers[2].kind = MatteKind::Material;
    std::string error;
    EXPECT_EQ(ChooseMatteLayer(layers, MatteKind::Material, "", "f.exr", "--material-layer", error),
              &layers[2]);
    EXPECT_EQ(ChooseMatteLayer(layers, MatteKind::Object, "", "f.exr", "--object-layer", error),
              nullptr);
    EXPECT_EQ(error,
              "f.exr has several ID matte layers of objects (Back.CryptoObject, "
              "Front.CryptoObject); choose one with --object-layer");
    EXPECT_EQ(ChooseMatteLayer(layers, MatteKind::Object, "front.cryptoobject", "f.exr",
                               "--object-layer", error),
              &layers[1]);
    EXPECT_EQ(ChooseMatteLayer(layers, MatteKind::Object, "Side.CryptoObject", "f.exr",
                               "--object-layer", error),
              nullptr);
    EXPECT_NE(error.find("no ID matte layer named Side.CryptoObject (it has Back.CryptoObject, "),
              std::string::npos)
        << error;
}

TEST(MatteLayers, FaultyDeclarationsAreErrorsNamingTheFile) {
    ScratchDir dir;
    MatteFrame f = ThreeObjects();
    WriteMatteFrame(dir / "f.exr", f);
    OIIO::ImageSpec spec = SpecOf(dir / "f.exr");
    struct Case {
        const char* attribute;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"cryptomatte/3ae39a5/hash", "md5", "only MurmurHash3_32"},
        {"cryptomatte/3ae39a5/conversion", "uint32_to_half", "only uint32_to_float32"},
        {"cryptomatte/3ae39a5/manifest", "{\"Rock\": 12}", "not an object of names"},
        {"cryptomatte/3ae39a5/manifest", "{\"Rock\": \"xyz\"}", "hexadecimal"},
        {"cryptomatte/ffff/name", "ViewLayer.CryptoMaterial", "no channels"},
    };
    for (const Case& c : cases) {
        OIIO::ImageSpec changed = spec;
        changed.attribute(c.attribute, c.value);
        std::vector<MatteLayer> layers;
        std::string error;
        EXPECT_FALSE(FindMatteLayers(changed, dir / "f.exr", layers, error)) << c.attribute;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // A sidecar name from the file may not leave the image's folder.
    for (const char* escape : {"../m.json", "/etc/passwd", "a/../../m.json"}) {
        OIIO::ImageSpec changed = spec;
        changed.erase_attribute("cryptomatte/3ae39a5/manifest");
        changed.attribute("cryptomatte/3ae39a5/manif_file", escape);
        std::vector<MatteLayer> layers;
        std::string error;
        EXPECT_FALSE(FindMatteLayers(changed, dir / "f.exr", layers, error)) << escape;
        EXPECT_NE(error.find("not a path inside the image's folder"), std::string::npos) << error;
    }
    // IDs in half floats have lost their bits.
    OIIO::ImageSpec half = spec;
    half.channelformats.assign(size_t(half.nchannels), OIIO::TypeFloat);
    for (int c = 0; c < half.nchannels; ++c)
        if (half.channelnames[size_t(c)] == "ViewLayer.CryptoObject00.B")
            half.channelformats[size_t(c)] = OIIO::TypeHalf;
    std::vector<MatteLayer> layers;
    std::string error;
    EXPECT_FALSE(FindMatteLayers(half, dir / "f.exr", layers, error));
    EXPECT_NE(error.find("32-bit floats"), std::string::npos) << error;
}

/// The manifest sidecar's declared name, in place of the embedded manifest.
OIIO::ImageSpec WithSidecar(OIIO::ImageSpec spec, const std::string& name) {
    spec.erase_attribute("cryptomatte/3ae39a5/manifest");
    spec.attribute("cryptomatte/3ae39a5/manif_file", name);
    return spec;
}

TEST(MatteNames, EveryNameIsFoundAndNoneSelectsTwoIds) {
    // As the renderer writes it: the manifest gives Box's plain hash, whose
    // exponent bits are 0; its pixels hold that hash with bit 23 flipped.
    EXPECT_EQ(MurmurHash3_32("Box", 3), 0x803b1009u);
    EXPECT_EQ(NameIdBits("Box"), 0x80bb1009u);
    ScratchDir dir;
    MatteFrame f;
    f.art = {"BBL", "LB."};
    f.legend = {{'B', {{"Box", 1.0f}}}, {'L', {{"Ball", 1.0f}}}};
    f.plainHashes = true;
    WriteMatteFrame(dir / "f.exr", f);
    std::vector<MatteLayer> layers;
    std::string error;
    ASSERT_TRUE(FindMatteLayers(SpecOf(dir / "f.exr"), dir / "f.exr", layers, error)) << error;
    EXPECT_EQ(layers.at(0).NameOf(0x80bb1009u), "Box");
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    ASSERT_TRUE(ResolveMatteNames(layers[0], {"B*"}, "f.exr", ids, names, error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"Ball", "Box"}));
    EXPECT_EQ(ids, (std::vector<uint32_t>{NameIdBits("Ball"), 0x80bb1009u}));
    IdChoice choice;
    choice.objectNames = {"Box"};
    FilterSettings s = DefaultSettings();
    ASSERT_TRUE(ApplyIdChoice(choice, false, s, error)) << error;
    FrameImage frame;
    frame.Resize(3, 2);
    SourceRegion region;
    ASSERT_TRUE(
        PlanSourceRegion(choice, s, ObjectChannel, frame, FileOf(dir / "f.exr"), region, error))
        << error;
    EXPECT_EQ(region.inside, (std::vector<uint8_t>{1, 1, 0, 0, 1, 0}));
    EXPECT_TRUE(region.warnings.empty());

    // A name listed twice: its own hash decides, and says so; without one it is refused.
    char tree[16], other[16];
    std::snprintf(tree, sizeof tree, "%08x", NameIdBits("Tree"));
    std::snprintf(other, sizeof other, "%08x", NameIdBits("Rock"));
    struct Case {
        std::string manifest;
        bool selects;
        std::vector<uint32_t> ids;
        const char* says;
    };
    const Case cases[] = {
        {std::string("{\"Tree\":\"") + tree + "\",\"Tree\":\"" + other + "\"}",
         true,
         {NameIdBits("Tree")},
         "is the name's hash"},
        {std::string("{\"Tree\":\"") + other + "\",\"Tree\":\"" + tree + "\",\"Sky\":\"" + tree +
             "\"}",
         true,
         {NameIdBits("Tree")},
         "names 'Tree' twice"},
        {"{\"Tree\":\"11111111\",\"Tree\":\"22222222\"}", false, {}, "none is the name's hash"},
        {std::string("{\"Tree\":\"") + tree + "\",\"Tree\":\"" + tree + "\"}",
         true,
         {NameIdBits("Tree")},
         nullptr},  // the same pair twice is one entry
    };
    for (const Case& c : cases) {
        OIIO::ImageSpec spec = SpecOf(dir / "f.exr");
        spec.attribute("cryptomatte/3ae39a5/manifest", c.manifest);
        ASSERT_TRUE(FindMatteLayers(spec, dir / "f.exr", layers, error)) << error;
        std::vector<std::string> warnings;
        EXPECT_EQ(ResolveMatteNames(layers[0], {"Tree"}, "f.exr", ids, names, error, &warnings),
                  c.selects)
            << c.manifest;
        if (c.selects) {
            EXPECT_EQ(ids, c.ids) << c.manifest;
        }
        const std::string said = c.selects ? (warnings.empty() ? "" : warnings[0]) : error;
        if (c.says) {
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
        } else {
            EXPECT_TRUE(warnings.empty()) << said;
        }
    }
}

TEST(MatteNames, NamesTogetherSelectWhatTheyCoverByHalf) {
    ScratchDir dir;
    MatteFrame f;
    // W: two wheels, neither alone half; G: glass over the body, the glass a
    // little more; B: the body alone at the edge, under half; N: none.
    f.art = {"WGBN"};
    f.legend = {{'W', {{"wheel.L", 0.3f}, {"Ground", 0.35f}, {"wheel.R", 0.35f}}},
                {'G', {{"Glass", 0.51f}, {"Car Body", 0.49f}}},
                {'B', {{"Car Body", 0.4f}}}};
    f.levels = 2;
    WriteMatteFrame(dir / "f.exr", f);
    const ImageFile file = FileOf(dir / "f.exr");
    FrameImage frame;
    frame.Resize(4, 1);
    struct Case {
        std::vector<std::string> names;
        std::vector<uint8_t> inside;
    };
    const Case cases[] = {
        {{"wheel.*"}, {1, 0, 0, 0}},  {{"wheel.L"}, {0, 0, 0, 0}},
        {{"Car Body"}, {0, 0, 0, 0}}, {{"Car Body", "Glass"}, {0, 1, 0, 0}},
        {{"Glass"}, {0, 1, 0, 0}},    {{"*"}, {1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        IdChoice choice;
        choice.objectNames = c.names;
        FilterSettings s = DefaultSettings();
        std::string error;
        ASSERT_TRUE(ApplyIdChoice(choice, false, s, error)) << error;
        SourceRegion region;
        ASSERT_TRUE(PlanSourceRegion(choice, s, ObjectChannel, frame, file, region, error))
            << error;
        EXPECT_EQ(region.inside, c.inside) << c.names[0];
        ASSERT_EQ(region.coverage.size(), 4u);
    }
}

TEST(MattePaths, SidecarsStayInTheImageFolderThroughLinks) {
    ScratchDir dir;
    const std::string shots = dir / "shots", elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(shots + "/sub");
    std::filesystem::create_directories(elsewhere);
    MatteFrame f = ThreeObjects();
    WriteMatteFrame(shots + "/f.exr", f);
    const OIIO::ImageSpec spec = SpecOf(shots + "/f.exr");
    const std::string names = ManifestJson({"Rock", "Sky", "Tree_01"});
    std::ofstream(elsewhere + "/secret.json") << "{\"api_token\": \"s3cr3t-Value-42\"}";
    std::ofstream(shots + "/real.json") << names;
    std::ofstream(shots + "/sub/deep.json") << names;
    std::ofstream(shots + "/token.json") << "{\"api_token\": \"s3cr3t-Value-42\"}";
    ASSERT_EQ(symlink("../elsewhere/secret.json", (shots + "/manifest.json").c_str()), 0);
    ASSERT_EQ(symlink("..", (shots + "/lib").c_str()), 0);
    ASSERT_EQ(symlink("real.json", (shots + "/alias.json").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (shots + "/away").c_str()), 0);
    ASSERT_EQ(mkfifo((shots + "/pipe.json").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* expected;  ///< in the error, or nullptr when it is read
    };
    const Case cases[] = {
        {"real.json", nullptr},
        {"sub/deep.json", nullptr},
        {"alias.json", nullptr},  // a link that stays inside is followed
        {"manifest.json", "not a path inside the image's folder once its links are followed"},
        {"lib/elsewhere/secret.json", "not a path inside the image's folder once its links"},
        {"away/secret.json", "not a path inside the image's folder once its links"},
        {"lib/shots/real.json", nullptr},  // out and back in: the same file
        {"pipe.json", "not a regular file"},
        {"sub", "not a regular file"},
        {"missing.json", "No such file"},
        {"token.json", "gives 'api_toke...' an ID that is not"},
    };
    for (const Case& c : cases) {
        std::vector<MatteLayer> layers;
        std::string error;
        const bool read =
            FindMatteLayers(WithSidecar(spec, c.name), shots + "/f.exr", layers, error);
        EXPECT_EQ(read, c.expected == nullptr) << c.name << ": " << error;
        if (read) {
            EXPECT_EQ(layers.at(0).NameOf(NameIdBits("Rock")), "Rock") << c.name;
            continue;
        }
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
        EXPECT_EQ(error.find("api_token"), std::string::npos) << error;
    }
}

TEST(MatteLimits, ManifestsCountAgainstTheMemoryAndLookUpsAreHashed) {
    ScratchDir dir;
    MatteFrame f = ThreeObjects();
    WriteMatteFrame(dir / "f.exr", f);
    // A 4 MB sidecar of names, under a budget that cannot hold what it becomes.
    std::string big = "{";
    for (int k = 0; k < 200000; ++k) {
        char entry[48];
        std::snprintf(entry, sizeof entry, "%s\"n%07d\":\"%08x\"", k ? "," : "", k,
                      NameIdBits("n" + std::to_string(k)));
        big += entry;
    }
    big += "}";
    std::ofstream(dir / "big.json") << big;
    const OIIO::ImageSpec spec = WithSidecar(SpecOf(dir / "f.exr"), "big.json");
    const double estimate = ManifestMemory(spec, dir / "f.exr");
    EXPECT_GT(estimate, double(big.size()) * 4) << "the estimate holds the names as read";
    std::vector<MatteLayer> layers;
    std::string error;
    EXPECT_FALSE(FindMatteLayers(spec, dir / "f.exr", layers, error, 2e6));
    EXPECT_NE(error.find("memory the run may use"), std::string::npos) << error;
    EXPECT_FALSE(FindMatteLayers(spec, dir / "f.exr", layers, error, 10e6));
    EXPECT_NE(error.find("more names than fit"), std::string::npos) << error;

    // With the memory it needs, every one of 200,000 IDs finds its name at once.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(FindMatteLayers(spec, dir / "f.exr", layers, error, estimate)) << error;
    size_t named = 0;
    for (int k = 0; k < 200000; ++k)
        named += layers[0].NameOf(NameIdBits("n" + std::to_string(k))).size() == 8;
    EXPECT_EQ(named, 200000u);
    // Generous: a look-up through the list took minutes here.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              20 * Slowdown);
}

TEST(MatteLimits, ChannelScansStayLinear) {
    // 200,000 channels named like colour layers, and as many declared matte layers.
    std::vector<std::string> names;
    OIIO::ImageSpec spec(1, 1, 0, OIIO::TypeFloat);
    for (int k = 0; k < 50000; ++k)
        for (const char* c : {".R", ".G", ".B", ".A"})
            names.push_back("layer" + std::to_string(k) + ".Combined" + c);
    const auto start = std::chrono::steady_clock::now();
    ColourChannels chosen;
    std::string error;
    EXPECT_FALSE(ChooseColourChannels(names, "f.exr", "", chosen, error));
    EXPECT_NE(error.find("several combined passes"), std::string::npos);
    EXPECT_TRUE(ChooseColourChannels(names, "f.exr", "layer49999", chosen, error)) << error;
    EXPECT_EQ(chosen.r, 199996);

    spec.nchannels = 0;
    spec.channelnames.clear();
    spec.channelformats.clear();
    for (int k = 0; k < 20000; ++k) {
        const std::string layer = "L" + std::to_string(k) + ".Crypto";
        const char* value = layer.c_str();
        spec.extra_attribs.emplace_back("cryptomatte/" + std::to_string(k) + "/name",
                                        OIIO::TypeString, 1, &value);
        for (const char* c : {"00.R", "00.G", "00.B", "00.A"}) {
            spec.channelnames.push_back(layer + c);
            spec.channelformats.push_back(OIIO::TypeFloat);
        }
    }
    spec.nchannels = int(spec.channelnames.size());
    std::vector<MatteLayer> layers;
    ASSERT_TRUE(FindMatteLayers(spec, "f.exr", layers, error)) << error;
    EXPECT_EQ(layers.size(), 20000u);
    EXPECT_EQ(layers[0].ranks.size(), 2u);
    // Generous: both took over a minute when each lookup scanned every channel.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              30 * Slowdown);
}

}  // namespace
