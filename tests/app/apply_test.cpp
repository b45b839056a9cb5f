// selvane apply end to end on files the tests write: exact round trips, ID sidecars,
// multilayer EXR channels, and every input error with its status and message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "engine/settings_table.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

/// 16-bit RGBA noise with every kind of alpha, colour above alpha included, so
/// any association with alpha on the way in or out shows.
TestImage NoiseRgba16(int w, int h, uint32_t seed) {
    TestImage image = MakeImage(w, h, {"R", "G", "B", "A"}, TypeDesc::UINT16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                image.At(x, y, c) = Noise(seed + uint32_t((y * w + x) * 4 + c), 65536);
    image.At(0, 0, 3) = 0;
    image.At(1, 0, 3) = 1;
    image.At(2, 0, 3) = 65535;
    return image;
}

TestImage Grey(int w, int h, TypeDesc type, const std::function<double(int, int)>& value) {
    TestImage image = MakeImage(w, h, {"Y"}, type);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.At(x, y, 0) = value(x, y);
    return image;
}

/// The tint of one channel as the output writer makes it.
double Tinted(double c, float amount) {
    const float v = float(c + 0.5 + double(amount) * double(655.35f));
    return v > 65535.0f ? 65535.0 : v < 0.0f ? 0.0 : std::trunc(double(v));
}

uint16_t To16(double real) {
    if (!(real > 0)) return 0;
    if (real >= 1) return 65535;
    return uint16_t(std::floor(real * 65535.0 + 0.5));
}

/// Counts mismatches and reports the first few with where they are.
struct Mismatches {
    int count = 0;
    void Check(double got, double expected, const char* what, int x, int y) {
        if (got == expected) return;
        if (++count <= 5)
            ADD_FAILURE() << what << " at (" << x << ", " << y << "): " << got << ", expected "
                          << expected;
    }
};

TEST(ApplyRoundTrip, SixteenBitPngAndTiffWithNothingSelectedComeBackBitForBit) {
    for (const char* format : {"png", "tif"})
        for (bool alpha : {true, false}) {
            SCOPED_TRACE(std::string(format) + (alpha ? " RGBA" : " RGB"));
            const std::string inputName = std::string("in.") + format,
                              outputName = std::string("out.") + format;
            ScratchDir dir;
            TestImage in = NoiseRgba16(37, 23, alpha ? 1 : 2);
            if (!alpha) {
                TestImage rgb = MakeImage(in.width, in.height, {"R", "G", "B"}, TypeDesc::UINT16);
                for (int y = 0; y < in.height; ++y)
                    for (int x = 0; x < in.width; ++x)
                        for (int c = 0; c < 3; ++c) rgb.At(x, y, c) = in.At(x, y, c);
                in = rgb;
            }
            WriteTestImage(dir / inputName, in);
            // Effects IDs that never equal the source ID: nothing is selected, though a
            // selected pixel would be tinted and tagged.
            const TestImage ids = Grey(in.width, in.height, TypeDesc::UINT8,
                                       [](int x, int y) { return double((x * 7 + y) % 200 + 2); });
            WriteTestImage(dir / "fx.png", ids);
            const RunResult run = RunSelvane(
                {"apply", dir / inputName, "-o", dir / outputName, "--effects-ids", dir / "fx.png",
                 "--input-mode", "entire-source", "--write-color", "on", "--color-mode", "tint",
                 "--out-effects-ids", dir / "fx-out.png", "--mask", dir / "mask.png"});
            ASSERT_EQ(run.status, 0) << run.err;
            const TestImage out = ReadTestImage(dir / outputName);
            EXPECT_EQ(out.names, in.names);
            EXPECT_EQ(out.types, in.types);
            EXPECT_TRUE(out.values == in.values) << "pixel values changed on the way through";
            const TestImage idsOut = ReadTestImage(dir / "fx-out.png");
            EXPECT_EQ(idsOut.types, std::vector<TypeDesc>{TypeDesc::UINT8});
            EXPECT_TRUE(idsOut.values == ids.values);
            const TestImage mask = ReadTestImage(dir / "mask.png");
            EXPECT_TRUE(std::all_of(mask.values.begin(), mask.values.end(),
                                    [](double v) { return v == 0; }));
        }
}

TEST(ApplyRoundTrip, TiffOutputsOfSrgbFramesOpen) {
    // A PNG reads as sRGB, and so does a TIFF that says so: the TIFF written from
    // either tags its colour space too, and must open with every value in place.
    for (const char* input : {"in.png", "in.tif"}) {
        SCOPED_TRACE(input);
        ScratchDir dir;
        const TestImage in = NoiseRgba16(9, 5, 3);
        WriteTestImage(dir / input, in, {{"oiio:ColorSpace", "sRGB"}});
        const RunResult run =
            RunSelvane({"apply", dir / input, "-o", dir / "out.tif", "--source-mode",
                        "entire-image", "--input-mode", "entire-source", "--write-alpha", "on",
                        "--alpha-mode", "user", "--user-alpha", "0", "--mask", dir / "mask.tif"});
        ASSERT_EQ(run.status, 0) << run.err;
        TestImage want = in;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) want.At(x, y, 3) = 0;
        const TestImage out = ReadTestImage(dir / "out.tif");
        EXPECT_EQ(out.names, want.names);
        EXPECT_TRUE(out.values == want.values) << "values changed on the way through";
        EXPECT_EQ(ReadTestImage(dir / "mask.tif").values,
                  std::vector<double>(size_t(in.width) * size_t(in.height), 255));
    }
}

TEST(ApplyRoundTrip, OutputNamedAsTheInputReplacesIt) {
    ScratchDir dir;
    TestImage in = NoiseRgba16(8, 8, 3);
    WriteTestImage(dir / "frame.png", in);
    const RunResult run = RunSelvane(
        {"apply", dir / "frame.png", "-o", dir / "frame.png", "--source-mode", "entire-image",
         "--input-mode", "entire-source", "--write-color", "on", "--user-color", "0,0,0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TestImage out = ReadTestImage(dir / "frame.png");
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out.At(5, 5, c), 0);
    EXPECT_EQ(out.At(5, 5, 3), in.At(5, 5, 3)) << "alpha is kept";
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"frame.png"});
}

TEST(ApplySidecars, PngAndTiffWithIdImagesSelectTagAndTintTheRegion) {
    ScratchDir dir;
    const int w = 24, h = 16;
    const TestImage in = NoiseRgba16(w, h, 4);
    WriteTestImage(dir / "in.tif", in);
    // Effects ID 1 in a band, others elsewhere; object IDs across the whole 16-bit range.
    const TestImage fx = Grey(w, h, TypeDesc::UINT8, [](int x, int y) {
        return x >= 5 && x < 15 ? 1.0 : double((x + y) % 3 * 2);
    });
    const TestImage objects = Grey(w, h, TypeDesc::UINT16, [](int x, int y) {
        return double(Noise(uint32_t(x * 31 + y), 65536));
    });
    WriteTestImage(dir / "fx.png", fx);
    WriteTestImage(dir / "ob.tif", objects);

    const RunResult run = RunSelvane({"apply",
                                      dir / "in.tif",
                                      "-o",
                                      dir / "out.png",
                                      "--effects-ids",
                                      dir / "fx.png",
                                      "--object-ids",
                                      dir / "ob.tif",
                                      "--input-mode",
                                      "entire-source",
                                      "--write-color",
                                      "on",
                                      "--color-mode",
                                      "tint",
                                      "--tint-amount",
                                      "30",
                                      "--write-object-id",
                                      "on",
                                      "--object-id-value",
                                      "4242",
                                      "--out-object-ids",
                                      dir / "ob-out.png",
                                      "--out-effects-ids",
                                      dir / "fx-out.tif",
                                      "--write-effects-id",
                                      "on",
                                      "--mask",
                                      dir / "mask.png",
                                      "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;

    const TestImage out = ReadTestImage(dir / "out.png");
    const TestImage obOut = ReadTestImage(dir / "ob-out.png");
    const TestImage fxOut = ReadTestImage(dir / "fx-out.tif");
    const TestImage mask = ReadTestImage(dir / "mask.png");
    ASSERT_EQ(out.types, std::vector<TypeDesc>(4, TypeDesc::UINT16));
    EXPECT_EQ(obOut.types, std::vector<TypeDesc>{TypeDesc::UINT16});
    EXPECT_EQ(fxOut.types, std::vector<TypeDesc>{TypeDesc::UINT8});
    EXPECT_EQ(mask.types, std::vector<TypeDesc>{TypeDesc::UINT8});
    Mismatches m;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool selected = fx.At(x, y, 0) == 1;
            for (int c = 0; c < 3; ++c)
                m.Check(out.At(x, y, c), selected ? Tinted(in.At(x, y, c), 30.0f) : in.At(x, y, c),
                        "colour", x, y);
            m.Check(out.At(x, y, 3), in.At(x, y, 3), "alpha", x, y);
            m.Check(obOut.At(x, y, 0), selected ? 4242 : objects.At(x, y, 0), "object ID", x, y);
            m.Check(fxOut.At(x, y, 0), selected ? 255 : fx.At(x, y, 0), "effects ID", x, y);
            m.Check(mask.At(x, y, 0), selected ? 255 : 0, "mask", x, y);
        }
    EXPECT_EQ(m.count, 0);
}

/// A frame as a renderer writes a multilayer EXR: half colour, float depth and
/// float index passes.
TestImage MultilayerFrame(int w, int h) {
    TestImage image;
    image.width = w;
    image.height = h;
    image.names = {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                   "ViewLayer.Combined.A", "ViewLayer.Depth.Z",    "ViewLayer.IndexOB.X",
                   "ViewLayer.IndexMA.X"};
    image.types = {TypeDesc::HALF,  TypeDesc::HALF,  TypeDesc::HALF, TypeDesc::HALF,
                   TypeDesc::FLOAT, TypeDesc::FLOAT, TypeDesc::FLOAT};
    image.values.assign(size_t(w) * size_t(h) * image.names.size(), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c)
                image.At(x, y, c) = (Noise(uint32_t(x * 3 + y * 97 + c), 1400) - 100) / 1000.0;
            image.At(x, y, 3) = (x % 5) / 4.0;
            image.At(x, y, 4) = 10.0 + x * 0.25 + y;
            image.At(x, y, 5) = double((x / 4) % 3);    // object index
            image.At(x, y, 6) = y < h / 2 ? 1.0 : 2.0;  // material index
        }
    return image;
}

TEST(ApplyExr, MultilayerChannelsAreFoundAndWrittenBackUnderTheirNames) {
    ScratchDir dir;
    const int w = 20, h = 10;
    WriteTestImage(dir / "in.exr", MultilayerFrame(w, h), {{"ImageDescription", "a test frame"}});
    // As stored, half colour quantised, channels in the file's order.
    const TestImage in = ReadTestImage(dir / "in.exr");
    // The source is material index 1 (the top half), found by its pass name.
    const RunResult run = RunSelvane(
        {"apply", dir / "in.exr", "-o", dir / "out.exr", "--input-mode", "entire-source",
         "--write-color", "on", "--user-color", "0,65535,0", "--write-object-id", "on",
         "--object-id-value", "9", "--write-effects-id", "on", "--mask", dir / "mask.png"});
    ASSERT_EQ(run.status, 0) << run.err;

    const TestImage out = ReadTestImage(dir / "out.exr");
    for (const std::string& name : in.names) EXPECT_GE(out.Channel(name), 0) << name;
    EXPECT_EQ(ReadAttribute(dir / "out.exr", "ImageDescription"), "a test frame");
    const int r = out.Channel("ViewLayer.Combined.R"), a = out.Channel("ViewLayer.Combined.A");
    EXPECT_EQ(in.types[size_t(in.Channel("ViewLayer.Combined.R"))], TypeDesc::HALF);
    const int z = out.Channel("ViewLayer.Depth.Z"), ob = out.Channel("ViewLayer.IndexOB.X");
    const int ma = out.Channel("ViewLayer.IndexMA.X");
    ASSERT_TRUE(r >= 0 && a >= 0 && z >= 0 && ob >= 0 && ma >= 0);
    EXPECT_EQ(out.types, in.types) << "every channel keeps its format";
    const TestImage mask = ReadTestImage(dir / "mask.png");
    Mismatches m;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool selected = y < h / 2;
            auto stored = [&](const char* name) { return in.At(x, y, in.Channel(name)); };
            m.Check(mask.At(x, y, 0), selected ? 255 : 0, "mask", x, y);
            for (int c = 0; c < 3; ++c) {
                const char* name[3] = {"ViewLayer.Combined.R", "ViewLayer.Combined.G",
                                       "ViewLayer.Combined.B"};
                // The painted value at every selected pixel, even where the 16 bits
                // the filter was handed held it already (HDR green painted 1),
                // premultiplied by the pixel's alpha as EXR stores colour.
                const double alpha = stored("ViewLayer.Combined.A");
                const double painted = c == 1 ? std::min(alpha, 1.0) : 0.0;
                m.Check(out.At(x, y, out.Channel(name[c])), selected ? painted : stored(name[c]),
                        "colour", x, y);
            }
            m.Check(out.At(x, y, a), stored("ViewLayer.Combined.A"), "alpha", x, y);
            m.Check(out.At(x, y, z), stored("ViewLayer.Depth.Z"), "depth", x, y);
            m.Check(out.At(x, y, ob), selected ? 9 : stored("ViewLayer.IndexOB.X"), "object index",
                    x, y);
            m.Check(out.At(x, y, ma), selected ? 255 : stored("ViewLayer.IndexMA.X"),
                    "material index", x, y);
        }
    EXPECT_EQ(m.count, 0);
}

TEST(ApplyExr, RealColourIsClampedAndRoundedTo16Bits) {
    ScratchDir dir;
    TestImage in = MakeImage(6, 1, {"R", "G", "B"}, TypeDesc::FLOAT);
    const double reals[6] = {-0.5, 0.0, 0.6 / 65535, 1.4 / 65535, 0.5, 7.0};
    const double expected[6] = {0, 0, 1, 1, 32768, 65535};
    for (int x = 0; x < 6; ++x)
        for (int c = 0; c < 3; ++c) in.At(x, 0, c) = reals[x];
    WriteTestImage(dir / "in.exr", in);
    const RunResult run =
        RunSelvane({"apply", dir / "in.exr", "-o", dir / "out.png", "--source-mode", "entire-image",
                    "--input-mode", "alpha", "--alpha-min", "0", "--alpha-max", "0",
                    "--write-effects-id", "on"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TestImage out = ReadTestImage(dir / "out.png");
    ASSERT_EQ(out.Channels(), 3);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(out.At(x, 0, 0), expected[x]) << "real " << reals[x];
}

TEST(ApplyExr, LayersAndPassesAreChosenOrRefusedAsAmbiguous) {
    ScratchDir dir;
    auto frame = [&](const std::vector<std::string>& names, const std::string& file) {
        TestImage image = MakeImage(4, 4, names, TypeDesc::FLOAT);
        for (int c = 0; c < image.Channels(); ++c)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    // Pass channels hold whole numbers, as IDs must.
                    image.At(x, y, c) = names[size_t(c)].find("Index") != std::string::npos ? 3
                                        : names[size_t(c)].find("Composite") == 0           ? 0.25
                                                                                            : 0.75;
        WriteTestImage(dir / file, image);
    };
    // Whole-image selection painted black, so the output shows which layer was read
    // only through its alpha: Composite's 0.25, ViewLayer's 0.75.
    const std::vector<std::string> paint{
        "--source-mode",      "entire-image", "--input-mode", "entire-source",
        "--write-color",      "on",           "--user-color", "0,0,0",
        "--write-effects-id", "off"};
    auto alphaOf = [&](std::vector<std::string> args) {
        args.insert(args.end(), paint.begin(), paint.end());
        const RunResult run = RunSelvane(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return ReadTestImage(dir / "out.png").At(1, 1, 3);
    };
    frame({"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
           "ViewLayer.Combined.A", "Composite.Combined.R", "Composite.Combined.G",
           "Composite.Combined.B", "Composite.Combined.A"},
          "two.exr");
    EXPECT_EQ(alphaOf({"apply", dir / "two.exr", "-o", dir / "out.png"}), To16(0.25));
    EXPECT_EQ(
        alphaOf({"apply", dir / "two.exr", "-o", dir / "out.png", "--color-layer", "ViewLayer"}),
        To16(0.75));

    frame({"Left.Combined.R", "Left.Combined.G", "Left.Combined.B", "Right.Combined.R",
           "Right.Combined.G", "Right.Combined.B"},
          "stereo.exr");
    RunResult run = RunSelvane({"apply", dir / "stereo.exr", "-o", dir / "x.png", "--source-mode",
                                "entire-image", "--write-color", "on"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Left.Combined, Right.Combined"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--color-layer"), std::string::npos) << run.err;

    frame({"R", "G", "B", "A.IndexOB.X", "B.IndexOB.X"}, "passes.exr");
    run = RunSelvane({"apply", dir / "passes.exr", "-o", dir / "x.png", "--source-mode",
                      "object-channel", "--write-color", "on"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("A.IndexOB.X, B.IndexOB.X"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--object-channel"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir / "x.png"));
    run = RunSelvane({"apply", dir / "passes.exr", "-o", dir / "x.png", "--source-mode",
                      "object-channel", "--object-channel", "B.IndexOB.X", "--write-color", "on"});
    EXPECT_EQ(run.status, 0) << run.err;
    // A run that neither reads nor writes object IDs does not care which is which.
    run = RunSelvane({"apply", dir / "passes.exr", "-o", dir / "y.png", "--source-mode",
                      "entire-image", "--write-color", "on"});
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(ApplyExr, OutputNamedAsTheInputIsTheSameAsAFreshOutputOrNothing) {
    ScratchDir dir;
    WriteTestImage(dir / "frame.exr", MultilayerFrame(20, 10), {{"compression", "piz"}});
    const std::vector<std::string> paint{"--source-mode",      "object-channel",
                                         "--source-object-id", "1",
                                         "--input-mode",       "entire-source",
                                         "--write-color",      "on",
                                         "--color-mode",       "tint"};
    auto apply = [&](const std::string& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"apply", dir / "frame.exr", "-o", output};
        args.insert(args.end(), paint.begin(), paint.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return RunSelvane(args);
    };
    ASSERT_EQ(apply(dir / "fresh.exr").status, 0);
    const RawImage before = ReadRawImage(dir / "frame.exr");
    // A run that fails leaves the input as it was and no temporary file behind.
    RunResult failed = apply(dir / "frame.exr", {"--object-channel", "none"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_TRUE(ReadRawImage(dir / "frame.exr").data == before.data);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"frame.exr", "fresh.exr"}));

    ASSERT_EQ(apply(dir / "frame.exr").status, 0);
    const RawImage replaced = ReadRawImage(dir / "frame.exr"),
                   fresh = ReadRawImage(dir / "fresh.exr");
    EXPECT_TRUE(replaced.data == fresh.data);
    EXPECT_FALSE(replaced.data == before.data);
    EXPECT_EQ(replaced.spec.channelnames, before.spec.channelnames);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"frame.exr", "fresh.exr"}));
}

TEST(ApplyGrey, AGreyFrameStaysGreyUntilTheFilterGivesItColour) {
    struct Case {
        const char* what;
        std::vector<std::string> paint;
        std::vector<std::string> channels;
    };
    const std::vector<Case> cases = {
        {"grey written", {"--user-color", "30000,30000,30000"}, {"Y"}},
        {"red written", {"--user-color", "65535,0,0"}, {"R", "G", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const TestImage in =
            Grey(8, 4, TypeDesc::UINT16, [](int x, int y) { return double(x * 1000 + y); });
        WriteTestImage(dir / "in.png", in);
        std::vector<std::string> args{"apply",
                                      dir / "in.png",
                                      "-o",
                                      dir / "out.png",
                                      "--source-mode",
                                      "entire-image",
                                      "--input-mode",
                                      "entire-source",
                                      "--write-color",
                                      "on"};
        args.insert(args.end(), c.paint.begin(), c.paint.end());
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const TestImage out = ReadTestImage(dir / "out.png");
        EXPECT_EQ(out.names, c.channels);
        EXPECT_EQ(out.types, std::vector<TypeDesc>(c.channels.size(), TypeDesc::UINT16));
        const double painted[2][3] = {{30000, 30000, 30000}, {65535, 0, 0}};
        for (int k = 0; k < out.Channels(); ++k)
            EXPECT_EQ(out.At(3, 2, k), painted[c.channels.size() == 3][k]);
    }
}

TEST(ApplyNotes, ARuleThatReadsColourSaysHowManyPixelsItSawClamped) {
    ScratchDir dir;
    TestImage in = MakeImage(10, 4, {"R", "G", "B", "A"}, TypeDesc::HALF);
    int outside = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) {
            for (int c = 0; c < 4; ++c) in.At(x, y, c) = 0.5;
            if (x == 1) in.At(x, y, 0) = 1.5;  // HDR red
            if (x == 2) in.At(x, y, 3) = -0.25;
            if (x == 3 && y == 0) in.At(x, y, 1) = std::nan("");
            if (x == 4) in.At(x, y, 0) = in.At(x, y, 3) = 1.0;  // the top of the range
            // Colour is stored premultiplied: 0.4 at alpha 0.2 is 2 as the rules see it.
            if (x == 5) in.At(x, y, 0) = 0.4, in.At(x, y, 3) = 0.2;
            outside += x == 1 || x == 2 || x == 5 || (x == 3 && y == 0);
        }
    WriteTestImage(dir / "in.exr", in);
    const std::string note =
        std::to_string(outside) + " of 40 pixels hold colour or alpha outside 0..1";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool noted;
    };
    const std::vector<Case> cases = {
        {"colour rule", {"--input-mode", "color"}, true},
        {"alpha rule", {"--input-mode", "alpha"}, true},
        {"edge rule", {"--input-mode", "edge"}, true},
        {"quiet", {"--input-mode", "color", "--quiet"}, false},
        {"the source region as it is reads no colour", {"--input-mode", "entire-source"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{
            "apply",        dir / "in.exr",  "-o", dir / "out.exr", "--source-mode",
            "entire-image", "--write-color", "on"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find(note) != std::string::npos, c.noted) << run.err;
        size_t lines = 0;
        for (size_t at = 0; (at = run.err.find("outside 0..1", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, c.noted ? 1u : 0u) << "one line per frame: " << run.err;
    }
}

// ---- errors ------------------------------------------------------------------

struct ErrorCase {
    const char* what;
    std::function<void(const ScratchDir&)> prepare;
    std::vector<std::string> args;  ///< after "apply in.png -o out.png"; "@" stands for the folder
    int status;
    std::vector<std::string> says;  ///< parts of the message, "@" for the folder
};

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Block(int32_t version, size_t size = 116) {
    std::string bytes(size, '\0');
    std::memcpy(bytes.data(), &version, std::min(size, sizeof version));
    return bytes;
}

TEST(ApplyErrors, EachSaysWhatIsWrongExitsWithItsStatusAndWritesNothing) {
    const auto idsAt = [](const char* file, TypeDesc type, int w, int h, double bad, int bx,
                          int by) {
        return [=](const ScratchDir& d) {
            WriteTestImage(d / file, Grey(w, h, type, [=](int x, int y) {
                               return x == bx && y == by ? bad : 1.0;
                           }));
        };
    };
    const std::vector<ErrorCase> cases = {
        {"missing input",
         [](const ScratchDir& d) { std::remove((d / "in.png").c_str()); },
         {},
         2,
         {"@/in.png", "no such file"}},
        {"corrupt input",
         [](const ScratchDir& d) { WriteBytes(d / "in.png", "\x89PNG\r\n\x1a\nrubbish"); },
         {},
         2,
         {"cannot read @/in.png"}},
        {"ID image of another size",
         idsAt("fx.png", TypeDesc::UINT8, 10, 10, 1, 0, 0),
         {"--effects-ids", "@/fx.png"},
         2,
         {"@/fx.png", "10 x 10", "16 x 12"}},
        {"ID that is not a whole number",
         idsAt("fx.exr", TypeDesc::FLOAT, 16, 12, 1.5, 3, 2),
         {"--effects-ids", "@/fx.exr"},
         2,
         {"@/fx.exr", "channel Y", "1.5", "(3, 2)"}},
        {"effects ID above 255",
         idsAt("fx.png", TypeDesc::UINT16, 16, 12, 300, 5, 1),
         {"--effects-ids", "@/fx.png"},
         2,
         {"@/fx.png", "300", "(5, 1)", "0 to 255"}},
        {"negative object ID",
         idsAt("ob.exr", TypeDesc::FLOAT, 16, 12, -1, 0, 11),
         {"--object-ids", "@/ob.exr", "--source-mode", "object-channel"},
         2,
         {"@/ob.exr", "-1", "(0, 11)", "0 to 65535"}},
        {"settings block too short",
         [](const ScratchDir& d) { WriteBytes(d / "s.bin", Block(200, 115)); },
         {"--settings", "@/s.bin"},
         2,
         {"@/s.bin", "115 bytes", "116"}},
        {"settings block too long",
         [](const ScratchDir& d) { WriteBytes(d / "s.bin", Block(200, 232)); },
         {"--settings", "@/s.bin"},
         2,
         {"@/s.bin", "232 bytes", "116"}},
        {"settings block of a refused version",
         [](const ScratchDir& d) { WriteBytes(d / "s.bin", Block(201)); },
         {"--settings", "@/s.bin"},
         2,
         {"@/s.bin", "201", "100 and 200"}},
        {"settings file missing", nullptr, {"--settings", "@/none.bin"}, 2, {"@/none.bin"}},
        {"unknown mode name",
         nullptr,
         {"--source-mode", "sideways"},
         2,
         {"--source-mode", "sideways", "entire-image|effects-channel|object-channel"}},
        {"percentage out of range", nullptr, {"--tolerance", "101"}, 2, {"101", "0..100"}},
        {"flag that is neither on nor off", nullptr, {"--write-color", "maybe"}, 2, {"maybe"}},
        {"bad colour", nullptr, {"--user-color", "#12345"}, 2, {"#RRGGBB"}},
        {"source channel missing", nullptr, {}, 1, {"material-effects", "--effects-ids"}},
        {"output folder that cannot be made",
         nullptr,
         {"-o", "@/in.png/none/out.png"},
         2,
         {"@/in.png/none", "cannot make the folder"}},
        {"output folder made for a frame that fails",
         nullptr,
         {"-o", "@/none/deeper/out.png", "--source-mode", "effects-channel"},
         1,
         {"material-effects"}},
        {"output format unknown", nullptr, {"-o", "@/out.nothing"}, 2, {"@/out.nothing"}},
        {"two outputs on one file", nullptr, {"--mask", "@/out.png"}, 2, {"--mask", "same file"}},
        {"ID output with nothing to write",
         nullptr,
         {"--source-mode", "entire-image", "--out-object-ids", "@/ob-out.png"},
         2,
         {"--out-object-ids", "no object IDs"}},
        {"nothing to write",
         nullptr,
         {"--write-color", "off"},
         2,
         {"nothing to write",
          "--write-effects-id on, --write-object-id on, --write-color on or "
          "--write-alpha on",
          "--mask"}},
        {"a block that writes nothing",
         [](const ScratchDir& d) {
             FilterSettings s = TableDefaultSettings();
             s.writeEffectsId = 0;
             WriteBytes(d / "s.bin", std::string(reinterpret_cast<const char*>(&s), sizeof s));
         },
         {"--settings", "@/s.bin"},
         2,
         {"the settings in @/s.bin turn no output channel on", "--write-color on"}},
        {"frames for a single frame", nullptr, {"--frames", "1-3"}, 2, {"--frames", "'#'"}},
        {"unknown option", nullptr, {"--no-such-thing"}, 2, {"--no-such-thing"}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteTestImage(dir / "in.png", NoiseRgba16(16, 12, 5));
        if (c.prepare) c.prepare(dir);
        const std::vector<std::string> before = dir.Files();
        auto expand = [&](std::string s) {
            for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.Path());
            return s;
        };
        std::vector<std::string> args{"apply", dir / "in.png"};
        if (std::find(c.args.begin(), c.args.end(), "-o") == c.args.end())
            args.insert(args.end(), {"-o", dir / "out.png"});
        for (const std::string& a : c.args) args.push_back(expand(a));
        // Each case but those about what is written writes the material-effects ID,
        // so its own error is the one that stops it.
        if (std::none_of(c.args.begin(), c.args.end(), [](const std::string& a) {
                return a.rfind("--write-", 0) == 0 || a == "--settings";
            }))
            args.insert(args.end(), {"--write-effects-id", "on"});
        const RunResult run = RunSelvane(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const std::string& part : c.says)
            EXPECT_NE(run.err.find(expand(part)), std::string::npos)
                << "expected \"" << expand(part) << "\" in: " << run.err;
        EXPECT_EQ(dir.Files(), before) << "files were created or removed";
    }
}

}  // namespace
