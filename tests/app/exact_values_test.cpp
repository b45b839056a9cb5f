// selvane apply keeps every value the filter did not change, bit for bit, and
// writes each changed one in its channel's own format. Each file the table uses
// is written here: float and half EXR frames with HDR, negative, NaN and infinite
// colour and a pass no run reads; 8-bit and 16-bit PNG; 16-bit TIFF. Each rule
// family runs with each kind of write; the filter's own 16-bit result and
// selection, from the same run in process, say what each output value must be.

#include <OpenImageIO/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "cli/apply_command.h"
#include "files/exit_status.h"
#include "frames/frame_loader.h"
#include "frames/output_channels.h"
#include "run/filter_plugin.h"
#include "run/filter_run.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

constexpr int kWidth = 24;
constexpr int kHeight = 16;

/// The picture every file holds, as reals: a flat patch the colour rule finds
/// (x < 8), HDR, negative and non-numbers beside it (8 <= x < 16), and a bright
/// box on dark for the edge rule (x >= 16). Alpha runs through 0 … 1 in steps a
/// 16-bit channel does not hold exactly, and above 1 in the HDR band.
double Picture(int x, int y, int c) {
    if (c == 3) {
        if (x >= 8 && x < 16 && y % 4 == 0) return 1.25;
        return double((x * 5 + y * 3) % 17) / 16.0 + 0.00001;
    }
    if (x < 8) return 0.5 + 0.0001 * double((x + y) % 3) - 0.25 * c;
    if (x < 16) {
        const double hdr[6] = {1.73, -0.25, 7.5, 0.333333, 65504.0, -3.0};
        if (x == 9 && y == 3) return std::nan("");
        if (x == 10 && y == 5) return c == 1 ? INFINITY : -INFINITY;
        return hdr[size_t((x + y + c) % 6)];
    }
    const bool box = x >= 18 && x < 22 && y >= 4 && y < 12;
    return box ? 0.9 - 0.1 * c : 0.05 + 0.01 * c;
}

uint32_t ObjectId(int x, int y) { return x >= 4 && x < 20 && y < 8 ? 3 : 1 + uint32_t(x % 2); }
uint32_t EffectsId(int, int y) { return y < 10 ? 1 : 2; }

double Clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN to 0

/// The colour channels of a file in `type`: reals as they are, integers scaled.
TestImage Colour(const std::vector<std::string>& names, TypeDesc type) {
    TestImage image = MakeImage(kWidth, kHeight, names, type);
    const double scale = type == TypeDesc::UINT8 ? 255 : type == TypeDesc::UINT16 ? 65535 : 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c)
                image.At(x, y, c) =
                    scale ? std::floor(Clamp01(Picture(x, y, c)) * scale + 0.5) : Picture(x, y, c);
    return image;
}

/// A renderer's multilayer frame: colour in `colourType`, float index passes,
/// and passes no run reads (depth with a NaN, a half one with a value above 1).
TestImage Multilayer(TypeDesc colourType) {
    TestImage image = Colour({"ViewLayer.Combined.R", "ViewLayer.Combined.G",
                              "ViewLayer.Combined.B", "ViewLayer.Combined.A"},
                             colourType);
    const std::vector<std::pair<std::string, TypeDesc>> more = {
        {"ViewLayer.Depth.Z", TypeDesc::FLOAT},
        {"ViewLayer.IndexMA.X", TypeDesc::FLOAT},
        {"ViewLayer.IndexOB.X", TypeDesc::FLOAT},
        {"ViewLayer.Emit.R", TypeDesc::HALF}};
    TestImage full = MakeImage(kWidth, kHeight, image.names, colourType);
    for (const auto& [name, type] : more) {
        full.names.push_back(name);
        full.types.push_back(type);
    }
    full.values.assign(size_t(kWidth) * kHeight * full.names.size(), 0.0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 4; ++c) full.At(x, y, c) = image.At(x, y, c);
            full.At(x, y, 4) = x == 3 && y == 3 ? std::nan("") : 10.0 + x * 0.37 + y;
            full.At(x, y, 5) = EffectsId(x, y);
            full.At(x, y, 6) = ObjectId(x, y);
            full.At(x, y, 7) = 1.5 + 0.125 * x;
        }
    return full;
}

TestImage Ids(TypeDesc type, const std::function<uint32_t(int, int)>& id) {
    TestImage image = MakeImage(kWidth, kHeight, {"Y"}, type);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) image.At(x, y, 0) = id(x, y);
    return image;
}

struct FileCase {
    const char* name;
    const char* extension;
    std::function<TestImage()> make;
    std::vector<std::pair<std::string, std::string>> metadata;
    bool sidecars;  ///< IDs come from ID images beside it
};

const std::vector<FileCase>& Files() {
    static const std::vector<FileCase> files = {
        {"float EXR",
         "exr",
         [] { return Multilayer(TypeDesc::FLOAT); },
         {{"compression", "piz"},
          {"cryptomatte/f834d0a/name", "ViewLayer.CryptoObject"},
          {"cryptomatte/f834d0a/manifest", "{\"Cube\":\"3f800000\",\"Sphere\":\"40000000\"}"}},
         false},
        {"half EXR",
         "exr",
         [] { return Multilayer(TypeDesc::HALF); },
         {{"compression", "rle"}, {"ImageDescription", "half frame"}},
         false},
        {"8-bit PNG",
         "png",
         [] {
             return Colour({"R", "G", "B", "A"}, TypeDesc::UINT8);
         },
         {{"ImageDescription", "bytes"}},
         true},
        {"16-bit PNG",
         "png",
         [] {
             return Colour({"R", "G", "B", "A"}, TypeDesc::UINT16);
         },
         {{"ImageDescription", "words"}},
         true},
        {"16-bit TIFF",
         "tif",
         [] {
             return Colour({"R", "G", "B", "A"}, TypeDesc::UINT16);
         },
         {{"compression", "zip"}, {"ImageDescription", "tiff"}},
         true},
    };
    return files;
}

struct RuleCase {
    const char* name;
    std::vector<std::string> options;
};

const std::vector<RuleCase> kRules = {
    {"ID region",
     {"--source-mode", "object-channel", "--source-object-id", "3", "--input-mode",
      "entire-source"}},
    {"colour spread",
     {"--source-mode", "entire-image", "--input-mode", "color", "--input-color", "32768,16384,0",
      "--tolerance", "2", "--self-propagating", "on", "--boundary-tolerance", "1"}},
    {"alpha",
     {"--source-mode", "entire-image", "--input-mode", "alpha", "--alpha-min", "30", "--alpha-max",
      "60"}},
    {"edge",
     {"--source-mode", "entire-image", "--input-mode", "edge", "--edge-min", "10", "--edge-max",
      "100"}},
};

const std::vector<RuleCase> kWrites = {
    {"colour",
     {"--write-color", "on", "--color-mode", "tint", "--tint-amount", "-12", "--write-effects-id",
      "off"}},
    {"alpha",
     {"--write-alpha", "on", "--alpha-mode", "user", "--user-alpha", "30", "--write-effects-id",
      "off"}},
    {"IDs",
     {"--write-object-id", "on", "--object-id-value", "4242", "--write-effects-id", "on",
      "--effects-id-value", "7"}},
};

/// The bytes a channel of `type` holds for the filter's 16-bit value `v`.
std::vector<unsigned char> Encoded16(TypeDesc type, uint16_t v) {
    std::vector<unsigned char> bytes(type.size());
    if (type == TypeDesc::UINT8) {
        const uint8_t b = uint8_t(std::floor(v / 257.0 + 0.5));
        std::memcpy(bytes.data(), &b, 1);
    } else if (type == TypeDesc::UINT16) {
        std::memcpy(bytes.data(), &v, 2);
    } else if (type == TypeDesc::HALF) {
        const half h(float(v / 65535.0));
        std::memcpy(bytes.data(), &h, 2);
    } else {
        const float f = float(v / 65535.0);
        std::memcpy(bytes.data(), &f, 4);
    }
    return bytes;
}

/// The bytes a real channel holds for `v`.
std::vector<unsigned char> EncodedReal(TypeDesc type, double v) {
    std::vector<unsigned char> bytes(type.size());
    if (type == TypeDesc::HALF) {
        const half h{float(v)};
        std::memcpy(bytes.data(), &h, 2);
    } else {
        const float f = float(v);
        std::memcpy(bytes.data(), &f, 4);
    }
    return bytes;
}

double StoredNumber(TypeDesc type, const unsigned char* p) {
    if (type == TypeDesc::FLOAT) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    if (type == TypeDesc::HALF) {
        half h;
        std::memcpy(&h, p, 2);
        return float(h);
    }
    ADD_FAILURE() << "no ID test for format " << type;
    return -1;
}

/// The filter's result and selection for a file under the options, run in
/// process as apply runs it.
struct Reference {
    LoadedFrame loaded;
    FilterRun run;
    WrittenParts parts;  ///< what the settings write into the selection
};

bool RunInProcess(const FrameInputs& inputs, const std::vector<std::string>& options,
                  Reference& ref) {
    FilterPlugin plugin;
    std::string error;
    if (!plugin.Load(SELVANE_PLUGIN, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    FilterPtr filter = plugin.NewFilter(error);
    FilterSettings defaults, settings;
    filter->SaveSettings(&defaults);
    SettingOverrides overrides;
    for (size_t k = 0; k + 1 < options.size(); k += 2)
        overrides.push_back({FindSettingsField(options[k].substr(2)), options[k + 1]});
    ChannelNeeds needs;
    if (!ResolveSettings("", defaults, overrides, settings, error) ||
        !AskChannelNeeds(plugin, settings, needs, error) || !LoadFrame(inputs, ref.loaded, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    ref.parts = PartsWritten(settings);
    TerminalProgress progress(nullptr, "");
    if (RunFilter(*filter, settings, needs, ref.loaded.frame, "frame", true, progress, ref.run) !=
        ExitSuccess) {
        ADD_FAILURE() << ref.run.message;
        return false;
    }
    return true;
}

struct Tally {
    size_t selected = 0, unselected = 0, changed = 0;
    int failures = 0;
    void Fail(const std::string& what, const std::string& channel, size_t pixel) {
        if (++failures <= 6)
            ADD_FAILURE() << what << ": channel " << channel << " at (" << pixel % kWidth << ", "
                          << pixel / kWidth << ")";
    }
};

/// Checks every value of `out` against `in` and the filter's result.
void CheckValues(const RawImage& in, const RawImage& out, const Reference& ref, bool premultiplied,
                 Tally& tally) {
    const ColourChannels& colour = ref.loaded.colour;
    const FrameImage& result = ref.run.result;

    const size_t n = size_t(kWidth) * kHeight;
    for (size_t i = 0; i < n; ++i) (ref.run.mask[i] ? tally.selected : tally.unselected)++;
    for (int k = 0; k < in.spec.nchannels; ++k) {
        const std::string& name = in.spec.channelnames[size_t(k)];
        const TypeDesc type = in.spec.channelformat(k);
        uint16_t BMM_Color_64::*member = k == colour.r   ? &BMM_Color_64::r
                                         : k == colour.g ? &BMM_Color_64::g
                                         : k == colour.b ? &BMM_Color_64::b
                                         : k == colour.a ? &BMM_Color_64::a
                                                         : nullptr;
        const bool objects = k == ref.loaded.objectChannel;
        const bool effects = k == ref.loaded.effectsChannel;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* was = in.Value(k, i);
            const unsigned char* now = out.Value(k, i);
            std::vector<unsigned char> expected(was, was + in.Size(k));
            const bool writes = member == &BMM_Color_64::a ? ref.parts.alpha
                                : member                   ? ref.parts.colour
                                : objects                  ? ref.parts.objects
                                                           : effects && ref.parts.effects;
            if (ref.run.mask[i] && member) {
                // A written value is the filter's even where the stored one looks
                // the same in 16 bits, colour premultiplied by alpha where the file
                // stores it so; every other value keeps its bits.
                const uint16_t v = result.pixels[i].*member;
                if (writes && premultiplied && member != &BMM_Color_64::a) {
                    const double a = ref.parts.alpha ? result.pixels[i].a / 65535.0
                                                     : StoredNumber(in.spec.channelformat(colour.a),
                                                                    in.Value(colour.a, i));
                    const double factor = a >= 1 || std::isnan(a) ? 1 : a > 0 ? a : 0;
                    expected = EncodedReal(type, v / 65535.0 * factor);
                } else if (writes) {
                    expected = Encoded16(type, v);
                }
            } else if (ref.run.mask[i] && (objects || effects)) {
                const uint32_t v = objects ? result.objects[i] : result.effects[i];
                if (writes || double(v) != StoredNumber(type, was)) {
                    const float f = float(v);
                    const half h(f);
                    std::memcpy(expected.data(), type == TypeDesc::HALF ? (const void*)&h : &f,
                                expected.size());
                }
            }
            const bool same = std::memcmp(now, expected.data(), expected.size()) == 0;
            if (std::memcmp(expected.data(), was, expected.size()) != 0) ++tally.changed;
            if (!same)
                tally.Fail(ref.run.mask[i] ? "selected value is not the filter's"
                                           : "unselected value changed",
                           name, i);
        }
    }
}

/// Channel names and formats, windows and metadata as the input had them.
void CheckFileKept(const RawImage& in, const RawImage& out) {
    EXPECT_EQ(out.spec.channelnames, in.spec.channelnames);
    for (int k = 0; k < in.spec.nchannels; ++k)
        EXPECT_EQ(out.spec.channelformat(k), in.spec.channelformat(k))
            << in.spec.channelnames[size_t(k)];
    EXPECT_EQ(out.spec.x, in.spec.x);
    EXPECT_EQ(out.spec.y, in.spec.y);
    EXPECT_EQ(out.spec.full_x, in.spec.full_x);
    EXPECT_EQ(out.spec.full_y, in.spec.full_y);
    EXPECT_EQ(out.spec.full_width, in.spec.full_width);
    EXPECT_EQ(out.spec.full_height, in.spec.full_height);
    for (const OIIO::ParamValue& p : in.spec.extra_attribs) {
        const std::string name = p.name().string();
        if (name.rfind("oiio:", 0) == 0) continue;  // how the reader saw the file
        const OIIO::ParamValue* kept = out.spec.find_attribute(name);
        if (!kept) {
            ADD_FAILURE() << "metadata " << name << " was dropped";
            continue;
        }
        EXPECT_EQ(kept->get_string(), p.get_string()) << name;
    }
}

TEST(ExactValues, UntouchedValuesStayBitForBitAndChangedOnesTakeTheChannelsFormat) {
    for (const FileCase& file : Files()) {
        ScratchDir dir;
        const std::string input = dir / (std::string("in.") + file.extension);
        // The EXR frames' data window sits inside a larger display window.
        const TestWindow window = std::string(file.extension) == "exr"
                                      ? TestWindow{5, 3, 0, 0, kWidth + 10, kHeight + 6}
                                      : TestWindow{};
        WriteTestImage(input, file.make(), file.metadata, window);
        FrameInputs inputs{input, "", "", "", "", ""};
        std::vector<std::string> idArgs;
        if (file.sidecars) {
            WriteTestImage(dir / "ob.png", Ids(TypeDesc::UINT16, ObjectId));
            WriteTestImage(dir / "fx.png", Ids(TypeDesc::UINT8, EffectsId));
            inputs.objectIdsPath = dir / "ob.png";
            inputs.effectsIdsPath = dir / "fx.png";
            idArgs = {"--object-ids", dir / "ob.png", "--effects-ids", dir / "fx.png"};
        }
        const RawImage in = ReadRawImage(input);
        for (const RuleCase& rule : kRules)
            for (const RuleCase& write : kWrites) {
                SCOPED_TRACE(std::string(file.name) + ", " + rule.name + ", writing " + write.name);
                std::vector<std::string> options = rule.options;
                options.insert(options.end(), write.options.begin(), write.options.end());
                const std::string output = dir / (std::string("out.") + file.extension);
                std::vector<std::string> args{"apply", input, "-o", output, "--quiet"};
                args.insert(args.end(), idArgs.begin(), idArgs.end());
                args.insert(args.end(), options.begin(), options.end());
                const RunResult run = RunSelvane(args);
                ASSERT_EQ(run.status, 0) << run.err;

                Reference ref;
                ASSERT_TRUE(RunInProcess(inputs, options, ref));
                const RawImage out = ReadRawImage(output);
                CheckFileKept(in, out);
                Tally tally;
                // EXR stores colour premultiplied by alpha.
                CheckValues(in, out, ref, std::string(file.extension) == "exr", tally);
                EXPECT_EQ(tally.failures, 0);
                // Each case must select some pixels and leave others, and its write
                // must show somewhere (IDs go to no PNG or TIFF colour file).
                EXPECT_GT(tally.selected, 0u);
                EXPECT_GT(tally.unselected, 0u);
                if (!file.sidecars || std::string(write.name) != "IDs") {
                    EXPECT_GT(tally.changed, 0u);
                }
            }
    }
}

TEST(ExactValues, AnIdPassKeepsItsFormatUnlessItCannotHoldTheNewIds) {
    // Half holds every whole number only up to 2048: object ID 4242 needs float,
    // material-effects ID 7 does not.
    ScratchDir dir;
    TestImage in = MakeImage(6, 2, {"R", "G", "B", "IndexOB", "IndexMA"}, TypeDesc::HALF);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 2; ++y) {
            in.At(x, y, 3) = x < 3 ? 1 : 2048;
            in.At(x, y, 4) = 3;
        }
    WriteTestImage(dir / "in.exr", in);
    const RunResult run = RunSelvane(
        {"apply", dir / "in.exr", "-o", dir / "out.exr", "--source-mode", "object-channel",
         "--source-object-id", "1", "--input-mode", "entire-source", "--write-object-id", "on",
         "--object-id-value", "4242", "--write-effects-id", "on", "--effects-id-value", "7"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TestImage out = ReadTestImage(dir / "out.exr");
    // EXR keeps its channels sorted by name, so the file's order is not the list's.
    EXPECT_EQ(out.names, ReadTestImage(dir / "in.exr").names);
    const int ob = out.Channel("IndexOB"), ma = out.Channel("IndexMA");
    ASSERT_TRUE(ob >= 0 && ma >= 0);
    EXPECT_EQ(out.types[size_t(ob)], TypeDesc::FLOAT);
    EXPECT_EQ(out.types[size_t(ma)], TypeDesc::HALF);
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(out.At(x, y, ob), x < 3 ? 4242 : 2048) << x;
            EXPECT_EQ(out.At(x, y, ma), x < 3 ? 7 : 3) << x;
        }
}

/// A subimage's spec and pixels as stored, for a file written and read back here.
struct Part {
    OIIO::ImageSpec spec;
    std::vector<unsigned char> data;
};

std::vector<Part> ReadParts(const std::string& path) {
    std::vector<Part> parts;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        ADD_FAILURE() << OIIO::geterror();
        return parts;
    }
    for (int k = 0; in->seek_subimage(k, 0); ++k) {
        Part p{in->spec(), std::vector<unsigned char>(size_t(in->spec().image_bytes()))};
        EXPECT_TRUE(in->read_image(k, 0, 0, p.spec.nchannels, TypeDesc::UNKNOWN, p.data.data()));
        parts.push_back(std::move(p));
    }
    return parts;
}

TEST(ExactValues, TheOtherPartsOfAMultipartFileGoOutAsTheyCame) {
    ScratchDir dir;
    const std::string path = dir / "in.exr";
    std::vector<Part> in(2);
    in[0].spec = OIIO::ImageSpec(8, 4, 4, TypeDesc::FLOAT);
    in[0].spec.attribute("oiio:subimagename", "beauty");
    in[1].spec = OIIO::ImageSpec(5, 3, 2, TypeDesc::HALF);
    in[1].spec.channelnames = {"N.X", "Z"};
    in[1].spec.channelformats = {TypeDesc::HALF, TypeDesc::FLOAT};
    in[1].spec.full_width = 8;  // every part shares the display window
    in[1].spec.full_height = 4;
    in[1].spec.attribute("oiio:subimagename", "extra");
    in[1].spec.attribute("compression", "piz");
    for (Part& p : in) {
        p.data.resize(size_t(p.spec.image_bytes()));
        for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = uint8_t(Noise(uint32_t(i), 200));
    }
    {
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out && out->supports("multiimage"));
        OIIO::ImageSpec specs[2] = {in[0].spec, in[1].spec};
        ASSERT_TRUE(out->open(path, 2, specs)) << out->geterror();
        ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, in[0].data.data()));
        ASSERT_TRUE(out->open(path, in[1].spec, OIIO::ImageOutput::AppendSubimage));
        ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, in[1].data.data()));
        ASSERT_TRUE(out->close());
    }
    const RunResult run =
        RunSelvane({"apply", path, "-o", dir / "out.exr", "--source-mode", "entire-image",
                    "--input-mode", "entire-source", "--write-color", "on"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Part> out = ReadParts(dir / "out.exr");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].spec.get_string_attribute("oiio:subimagename"), "beauty");
    const Part& kept = out[1];
    const Part stored = ReadParts(path)[1];
    EXPECT_EQ(kept.spec.get_string_attribute("oiio:subimagename"), "extra");
    EXPECT_EQ(kept.spec.channelnames, stored.spec.channelnames);
    EXPECT_EQ(kept.spec.channelformats, stored.spec.channelformats);
    EXPECT_EQ(kept.spec.width, 5);
    EXPECT_EQ(kept.spec.get_string_attribute("compression"), "piz");
    EXPECT_TRUE(kept.data == stored.data);
}

TEST(ExactValues, CompressionIsTheInputsUnlessAsked) {
    ScratchDir dir;
    WriteTestImage(dir / "in.exr", Multilayer(TypeDesc::HALF), {{"compression", "piz"}});
    const std::vector<std::string> paint{"--source-mode", "entire-image",  "--input-mode",
                                         "entire-source", "--write-color", "on"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"apply", dir / "in.exr", "-o", dir / "out.exr"};
        args.insert(args.end(), paint.begin(), paint.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return RunSelvane(args);
    };
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(ReadAttribute(dir / "out.exr", "compression"), "piz");
    RunResult asked = run({"--compression", "zips"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(ReadAttribute(dir / "out.exr", "compression"), "zips");

    asked = run({"--compression", "squash"});
    EXPECT_EQ(asked.status, 2);
    EXPECT_NE(asked.err.find("piz"), std::string::npos) << asked.err;
    asked = RunSelvane({"apply", dir / "in.exr", "-o", dir / "out.png", "--compression", "zip"});
    EXPECT_EQ(asked.status, 2);
    EXPECT_NE(asked.err.find("not an EXR"), std::string::npos) << asked.err;
}

}  // namespace

namespace {

/// A frame with colour in `colour`, a depth, a pass and object IDs in `passes`:
/// object 2 covers the left half, so a run on it leaves the right alone.
TestImage FrameOfObjects(TypeDesc colour, TypeDesc passes) {
    TestImage image =
        MakeImage(kWidth, kHeight, {"R", "G", "B", "A", "Z", "N.X", "IndexOB"}, passes);
    for (int c = 0; c < 4; ++c) image.types[size_t(c)] = colour;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t seed = uint32_t(y * kWidth + x);
            for (int c = 0; c < 6; ++c)
                image.At(x, y, c) = double(Noise(seed * 7 + uint32_t(c), 4000)) / 1999.0;
            image.At(x, y, 6) = x < kWidth / 2 ? 2 : 1;
        }
    return image;
}

}  // namespace

// Encoding again with a lossy compression taken from the input would change the
// values the run left alone and the ones it wrote: the output takes a lossless
// one instead, and says so, unless the compression is asked for.
TEST(ExactValues, ALossyInputCompressionGivesWayToALosslessOneUnlessAsked) {
    struct Case {
        const char* stored;
        TypeDesc colour, passes;
        std::vector<std::string> options;
        const char* written;  ///< the output's compression
        const char* note;     ///< in the run's notes, or null for none
    };
    const TypeDesc half = TypeDesc::HALF, real = TypeDesc::FLOAT;
    const std::vector<Case> cases{
        {"pxr24", real, real, {}, "piz", "--compression pxr24 keeps it"},
        {"pxr24", half, real, {}, "piz", "lossy pxr24"},  // a float depth is enough
        {"b44", half, half, {}, "piz", "not "},
        {"b44a", half, real, {}, "piz", "lossy b44a"},
        {"dwaa", half, half, {}, "piz", "--compression dwaa:45 keeps it"},
        {"dwab", real, real, {}, "piz", "lossy dwab"},
        // Lossy for the other channel format only: the values come back as stored.
        {"pxr24", half, half, {}, "pxr24", nullptr},
        {"pxr24", half, TypeDesc::UINT32, {}, "pxr24", nullptr},
        {"b44", real, real, {}, "b44", nullptr},
        {"zip", half, real, {}, "zip", nullptr},
        {"dwaa", half, half, {"--compression", "dwaa:45"}, "dwaa", nullptr},
        {"pxr24", real, real, {"--compression", "piz"}, "piz", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " " + c.colour.c_str() + " " + c.passes.c_str() +
                     (c.options.empty() ? "" : " " + c.options.back()));
        ScratchDir dir;
        WriteTestImage(dir / "in.exr", FrameOfObjects(c.colour, c.passes),
                       {{"compression", c.stored}});
        ASSERT_EQ(ReadAttribute(dir / "in.exr", "compression"), c.stored);
        // The same values as the input reads back, stored losslessly: what the
        // output must hold, value for value.
        const RawImage stored = ReadRawImage(dir / "in.exr");
        {
            OIIO::ImageSpec spec = stored.spec;
            spec.attribute("compression", "zip");
            auto out = OIIO::ImageOutput::create(dir / "ref.exr");
            ASSERT_TRUE(out && out->open(dir / "ref.exr", spec));
            ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, stored.data.data()));
            ASSERT_TRUE(out->close());
        }
        auto run = [&](const std::string& input, const std::string& output) {
            std::vector<std::string> args{
                "apply",         input, "-o",           output, "--source-object-id", "2",
                "--write-color", "on",  "--color-mode", "user", "--user-color",       "0.5,0.25,2"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            return RunSelvane(args);
        };
        const RunResult lossy = run(dir / "in.exr", dir / "out.exr");
        const RunResult exact = run(dir / "ref.exr", dir / "ref-out.exr");
        ASSERT_EQ(lossy.status, 0) << lossy.err;
        ASSERT_EQ(exact.status, 0) << exact.err;
        EXPECT_EQ(ReadAttribute(dir / "out.exr", "compression"), c.written);
        if (c.note) {
            EXPECT_NE(lossy.err.find("writing piz compression"), std::string::npos) << lossy.err;
            EXPECT_NE(lossy.err.find(c.note), std::string::npos) << lossy.err;
        } else {
            EXPECT_EQ(lossy.err.find("compression"), std::string::npos) << lossy.err;
        }
        if (std::string(c.written) == "dwaa") continue;  // asked for, so values change
        const RawImage out = ReadRawImage(dir / "out.exr");
        const RawImage want = ReadRawImage(dir / "ref-out.exr");
        EXPECT_TRUE(out.data == want.data) << "values differ from a lossless input's";
    }
}

// A TIFF says whether its colour is multiplied by alpha; the output says what the
// input said, its values as stored either way, so no reader takes them otherwise.
TEST(ExactValues, ATiffSaysWhatItsInputSaidOfAlpha) {
    for (const bool premultiplied : {true, false}) {
        SCOPED_TRACE(premultiplied ? "premultiplied" : "straight");
        ScratchDir dir;
        OIIO::ImageSpec spec(8, 4, 4, TypeDesc::UINT16);
        if (!premultiplied) spec.attribute("oiio:UnassociatedAlpha", 1);
        std::vector<uint16_t> stored(8 * 4 * 4);
        for (size_t i = 0; i < stored.size(); ++i)
            stored[i] = uint16_t(i % 4 == 3 ? 32768 : Noise(uint32_t(i), 30000));
        {
            auto out = OIIO::ImageOutput::create(dir / "in.tif");
            ASSERT_TRUE(out && out->open(dir / "in.tif", spec));
            ASSERT_TRUE(out->write_image(TypeDesc::UINT16, stored.data()));
            ASSERT_TRUE(out->close());
        }
        const RunResult run =
            RunSelvane({"apply", dir / "in.tif", "-o", dir / "out.tif", "--source-mode",
                        "entire-image", "--input-mode", "entire-source", "--write-color", "on",
                        "--color-mode", "user", "--user-color", "0.5,0.25,1", "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const char* file : {"in.tif", "out.tif"}) {
            auto in = OIIO::ImageInput::open(dir / file);
            ASSERT_TRUE(in) << file;
            EXPECT_EQ(in->spec().get_int_attribute("tiff:UnassociatedAlpha"), premultiplied ? 0 : 1)
                << file;
        }
        const RawImage out = ReadRawImage(dir / "out.tif");
        for (size_t i = 0; i < 8 * 4; ++i) {
            uint16_t a = 0;
            std::memcpy(&a, out.Value(3, i), 2);
            EXPECT_EQ(a, 32768) << "alpha as stored at " << i;
        }
    }
}
