// Names and IDs of ID matte layers: the hash, name patterns, manifests, and the
// top-covered ID of each pixel, on EXR files the tests write.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/cryptomatte.h"
#include "app/json_text.h"
#include "app/murmur_hash.h"
#include "app/name_pattern.h"
#include "matte_images.h"
#include "run_selvane.h"

namespace {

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

}  // namespace
