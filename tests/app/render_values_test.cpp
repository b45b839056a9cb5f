// selvane apply on what renderers really write: HDR and tiny colour values, a
// material index and an object index beyond the host's channels, partly
// transparent pixels. Every written value is the one asked for, every other value
// keeps its bits, and IDs outside the host's range are kept and selectable.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "json_check.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

constexpr int kW = 8, kH = 6;
enum Channel { R, G, B, A, MA, OB };

/// The frame: object 2 on the left (x < 3) with HDR red and a green a 16-bit view
/// rounds to 0; white pixels on row 0 for the default colour rule; material 300
/// on rows 1 and 4 and object 70000 on row 5; partly transparent pixels
/// (alpha 0.5 and 0.25) at x >= 6.
TestImage Render() {
    TestImage image =
        MakeImage(kW, kH,
                  {"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                   "ViewLayer.Combined.A", "ViewLayer.IndexMA.X", "ViewLayer.IndexOB.X"},
                  TypeDesc::FLOAT);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool white = y == 0 && x >= 3 && x < 6;
            const double alpha = x < 6 ? 1.0 : y % 2 ? 0.5 : 0.25;
            image.At(x, y, R) = white ? 1.0 : x < 3 ? 1.07 : 0.3 * alpha;
            image.At(x, y, G) = white ? 1.0 : x < 3 ? 1e-6 : 0.1 * alpha;
            image.At(x, y, B) = white ? 1.0 : 0.5 * alpha;
            image.At(x, y, A) = alpha;
            image.At(x, y, MA) = y == 1 || y == 4 ? 300 : x % 2 ? 3 : 1;
            image.At(x, y, OB) = y == 5 ? 70000 : x < 3 ? 2 : 5;
        }
    // One white pixel holds material 300 too, so a default run writes over it.
    image.At(4, 1, R) = image.At(4, 1, G) = image.At(4, 1, B) = 1.0;
    return image;
}

/// What a case expects at each pixel: whether it is written, and the value of
/// each written channel there (NaN for a channel left alone).
struct Expect {
    std::function<bool(const TestImage& in, int x, int y)> selected;
    std::function<double(const TestImage& in, int x, int y, int c)> written;
    double tolerance = 0;  ///< for colours converted by the colour configuration
};

/// An sRGB-encoded display value as scene-linear, by the standard's curve.
double Linear(int byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

/// The 16-bit value a real becomes in the filter's view.
double Quantised(double v) { return std::floor(v * 65535.0 + 0.5) / 65535.0; }

TEST(RenderValues, WrittenValuesAreExactAndEveryOtherValueKeepsItsBits) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Expect expect;
    };
    const auto objectTwo = [](const TestImage& in, int x, int y) { return in.At(x, y, OB) == 2; };
    const auto objectFive = [](const TestImage& in, int x, int y) { return in.At(x, y, OB) == 5; };
    const std::vector<Case> cases = {
        {"#2040C0 lands as that sRGB colour's linear values, premultiplied by alpha",
         {"--source-mode", "object-channel", "--source-object-id", "5", "--input-mode",
          "entire-source", "--write-color", "on", "--color-mode", "user", "--user-color", "#2040C0",
          "--write-effects-id", "off"},
         {objectFive,
          [](const TestImage& in, int x, int y, int c) {
              const int bytes[3] = {0x20, 0x40, 0xC0};
              return c <= B ? Linear(bytes[c]) * in.At(x, y, A) : std::nan("");
          },
          1.0 / 65535.0}},  // the 16-bit view's step
        {"the colour rule compares the colour as seen, divided by alpha",
         {"--source-mode", "entire-image", "--input-mode", "color", "--input-color", "0.3,0.1,0.5",
          "--tolerance", "1", "--write-alpha", "on", "--alpha-mode", "user", "--user-alpha", "100",
          "--write-effects-id", "off"},
         {[](const TestImage& in, int x, int y) { return x >= 3 && in.At(x, y, G) != 1.0; },
          [](const TestImage&, int, int, int c) { return c == A ? 1.0 : std::nan(""); }}},
        {"colour and alpha written together: colour premultiplied by the new alpha",
         {"--source-mode",      "object-channel",
          "--source-object-id", "5",
          "--input-mode",       "entire-source",
          "--write-color",      "on",
          "--color-mode",       "user",
          "--user-color",       "1.0,0.5,0",
          "--write-alpha",      "on",
          "--alpha-mode",       "user",
          "--user-alpha",       "50",
          "--write-effects-id", "off"},
         {objectFive,
          [](const TestImage&, int, int, int c) {
              const double a = float(32767 / 65535.0);
              return c == A   ? a
                     : c == R ? double(float(1.0 * (32767 / 65535.0)))
                     : c == G ? double(float(Quantised(0.5) * (32767 / 65535.0)))
                     : c == B ? 0.0
                              : std::nan("");
          }}},
        {"object 2 painted pure red: 1.07 and 1e-6 are written over",
         {"--source-mode", "object-channel", "--source-object-id", "2", "--input-mode",
          "entire-source", "--write-color", "on", "--color-mode", "user", "--user-color", "1.0,0,0",
          "--write-effects-id", "off"},
         {objectTwo, [](const TestImage&, int, int,
                        int c) { return c == R             ? 1.0
                                        : c == G || c == B ? 0.0
                                                           : std::nan(""); }}},
        {"alpha written as 1 over an alpha of 1 stays 1, colour untouched",
         {"--source-mode", "object-channel", "--source-object-id", "2", "--input-mode",
          "entire-source", "--write-alpha", "on", "--alpha-mode", "user", "--user-alpha", "100",
          "--write-effects-id", "off"},
         {objectTwo,
          [](const TestImage&, int, int, int c) { return c == A ? 1.0 : std::nan(""); }}},
        {"material 300 selected by its ID, object ID written",
         {"--source-mode", "effects-channel", "--source-effects-id", "300", "--input-mode",
          "entire-source", "--write-effects-id", "off", "--write-object-id", "on",
          "--object-id-value", "9"},
         {[](const TestImage& in, int x, int y) { return in.At(x, y, MA) == 300; },
          [](const TestImage&, int, int, int c) { return c == OB ? 9.0 : std::nan(""); }}},
        {"a list and a range across the host's range",
         {"--source-mode", "effects-channel", "--source-effects-id", "3,299-301", "--input-mode",
          "entire-source", "--write-effects-id", "on", "--effects-id-value", "7"},
         {[](const TestImage& in, int x, int y) {
              return in.At(x, y, MA) == 300 || in.At(x, y, MA) == 3;
          },
          [](const TestImage&, int, int, int c) { return c == MA ? 7.0 : std::nan(""); }}},
        {"object 70000 selected and given a material ID",
         {"--source-mode", "object-channel", "--source-object-id", "70000", "--input-mode",
          "entire-source", "--write-effects-id", "on", "--effects-id-value", "12"},
         {[](const TestImage& in, int x, int y) { return in.At(x, y, OB) == 70000; },
          [](const TestImage&, int, int, int c) { return c == MA ? 12.0 : std::nan(""); }}},
        {"object 5 selected where objects 70000 are beside it",
         {"--source-mode", "object-channel", "--source-object-id", "5", "--input-mode",
          "entire-source", "--write-effects-id", "off", "--write-object-id", "on",
          "--object-id-value", "6"},
         {[](const TestImage& in, int x, int y) { return in.At(x, y, OB) == 5; },
          [](const TestImage&, int, int, int c) { return c == OB ? 6.0 : std::nan(""); }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriteTestImage(dir / "in.exr", Render());
        const TestImage in = ReadTestImage(dir / "in.exr");  // as stored, in float
        std::vector<std::string> args{"apply",  dir / "in.exr", "-o",    dir / "out.exr",
                                      "--mask", dir / "m.png",  "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const TestImage out = ReadTestImage(dir / "out.exr");
        const TestImage mask = ReadTestImage(dir / "m.png");
        ASSERT_EQ(out.names, in.names);
        // The report names the layer and channels colour and alpha went into.
        const std::vector<JsonValue> report = JsonLines(run.out);
        ASSERT_EQ(report.size(), 1u) << run.out;
        std::vector<std::string> colourChannels;
        for (const JsonValue& v : report[0]["colour_channels"].items)
            colourChannels.push_back(v.text);
        const bool colour = c.expect.written(in, 0, 0, R) == c.expect.written(in, 0, 0, R);
        const bool alpha = c.expect.written(in, 0, 0, A) == c.expect.written(in, 0, 0, A);
        std::vector<std::string> expectedChannels;
        if (colour) expectedChannels = {in.names[R], in.names[G], in.names[B]};
        if (alpha) expectedChannels.push_back(in.names[A]);
        EXPECT_EQ(colourChannels, expectedChannels);
        EXPECT_EQ(report[0]["colour_layer"].text, "ViewLayer.Combined");
        int selected = 0, failures = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool inside = c.expect.selected(in, x, y);
                selected += inside;
                EXPECT_EQ(mask.At(x, y, 0) > 0, inside) << "selection at " << x << "," << y;
                for (int k = 0; k < in.Channels(); ++k) {
                    const double w = inside ? c.expect.written(in, x, y, k) : std::nan("");
                    const double expected = std::isnan(w) ? in.At(x, y, k) : w;
                    const double off = std::fabs(out.At(x, y, k) - expected);
                    if (!(off <= (std::isnan(w) ? 0.0 : c.expect.tolerance)) && ++failures <= 8)
                        ADD_FAILURE() << in.names[size_t(k)] << " at " << x << "," << y << ": "
                                      << out.At(x, y, k) << ", expected " << expected;
                }
            }
        EXPECT_GT(selected, 0);
        EXPECT_LT(selected, kW * kH);
        // Written colour never exceeds its alpha, so nothing glows in a comp.
        if (colour)
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int k : {R, G, B})
                        if (c.expect.selected(in, x, y)) {
                            EXPECT_LE(out.At(x, y, k), out.At(x, y, A)) << x << "," << y;
                        }
    }
}

TEST(RenderValues, TheDefaultBlockRunsAndKeepsIdsItDoesNotWrite) {
    ScratchDir dir;
    WriteTestImage(dir / "in.exr", Render());
    const TestImage in = ReadTestImage(dir / "in.exr");
    // The stored defaults: the colour rule on white, material-effects ID 255 written.
    RunResult made = RunSelvane({"settings", "make", "-o", dir / "default.slv"});
    ASSERT_EQ(made.status, 0) << made.err;
    const RunResult run = RunSelvane({"apply", dir / "in.exr", "-o", dir / "out.exr", "--mask",
                                      dir / "m.png", "--settings", dir / "default.slv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TestImage out = ReadTestImage(dir / "out.exr");
    const TestImage mask = ReadTestImage(dir / "m.png");
    int written = 0, kept300 = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool white = in.At(x, y, R) == 1.0 && in.At(x, y, G) == 1.0;
            EXPECT_EQ(mask.At(x, y, 0) > 0, white) << x << "," << y;
            EXPECT_EQ(out.At(x, y, MA), white ? 255.0 : in.At(x, y, MA)) << x << "," << y;
            EXPECT_EQ(out.At(x, y, OB), in.At(x, y, OB)) << x << "," << y;
            written += white;
            kept300 += !white && out.At(x, y, MA) == 300;
        }
    EXPECT_EQ(written, 4);
    EXPECT_GT(kept300, 0);
}

TEST(RenderValues, DisplayColoursAndColoursPickedFromTheBeautyAreConvertedIntoTheFramesSpace) {
    ScratchDir dir;
    // The same picture twice: a PNG beauty as displayed, and the EXR's linear
    // values of it. Row 1 holds the colour to find.
    TestImage png = MakeImage(4, 3, {"R", "G", "B"}, TypeDesc::UINT8);
    TestImage exr = MakeImage(4, 3, {"R", "G", "B"}, TypeDesc::FLOAT);
    const int wanted[3] = {0x20, 0x40, 0xC0}, other[3] = {0xC0, 0x80, 0x10};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                const int byte = y == 1 ? wanted[c] : other[c] + x;
                png.At(x, y, c) = byte;
                exr.At(x, y, c) = Linear(byte);
            }
    WriteTestImage(dir / "beauty.png", png);
    WriteTestImage(dir / "frame.exr", exr);
    const RunResult picked = RunSelvane(
        {"apply", dir / "frame.exr", "--mask", dir / "m.png", "--source-mode", "entire-image",
         "--input-mode", "color", "--tolerance", "1", "--pick", "2,1", "--pick-file",
         dir / "beauty.png", "--write-effects-id", "off", "--write-alpha", "on"});
    ASSERT_EQ(picked.status, 0) << picked.err;
    EXPECT_NE(picked.err.find("converted the picked colour (sRGB) into the frame's linear"),
              std::string::npos)
        << picked.err;
    const TestImage mask = ReadTestImage(dir / "m.png");
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(mask.At(x, y, 0) > 0, y == 1) << x << "," << y;

    // The report gives the colour in both forms; --colour-space takes it as it is.
    struct Case {
        std::vector<std::string> extra;
        double blue;
        const char* says;
    };
    const Case cases[] = {
        {{},
         Linear(0xC0),
         "converted --user-color #2040C0 (display colour, sRGB) into the "
         "frame's linear: "},
        {{"--colour-space", "sRGB"}, 0xC0 / 255.0, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"apply",
                                      dir / "frame.exr",
                                      "-o",
                                      dir / "out.exr",
                                      "--source-mode",
                                      "entire-image",
                                      "--input-mode",
                                      "entire-source",
                                      "--write-color",
                                      "on",
                                      "--color-mode",
                                      "user",
                                      "--user-color",
                                      "#2040C0",
                                      "--write-effects-id",
                                      "off"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("--json");
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<JsonValue> report = JsonLines(run.out);
        ASSERT_EQ(report.size(), 1u) << run.out;
        const JsonValue& converted = report[0]["converted_colours"];
        if (c.says) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("(16-bit "), std::string::npos) << run.err;
            ASSERT_EQ(converted.items.size(), 1u) << run.out;
            const JsonValue& colour = converted.items[0];
            EXPECT_EQ(colour["given"].text, "--user-color #2040C0");
            EXPECT_EQ(colour["from"].text, "sRGB");
            EXPECT_EQ(colour["to"].text, "linear");
            EXPECT_NEAR(colour["reals"].items.at(2).number, Linear(0xC0), 1e-5);
            EXPECT_NEAR(colour["units"].items.at(2).number, Linear(0xC0) * 65535, 1.0);
        } else {
            EXPECT_EQ(run.err.find("converted"), std::string::npos) << run.err;
            EXPECT_TRUE(converted.items.empty()) << run.out;
        }
        EXPECT_NEAR(ReadTestImage(dir / "out.exr").At(0, 0, 2), c.blue, 1.0 / 65535) << run.err;
    }
    const RunResult unknown = RunSelvane({"apply", dir / "frame.exr", "-o", dir / "out.exr",
                                          "--user-color", "#2040C0", "--colour-space", "nope"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--colour-space nope: no such colour space"), std::string::npos)
        << unknown.err;
    EXPECT_NE(unknown.err.find("sRGB"), std::string::npos) << unknown.err;
}

TEST(RenderValues, IdsListsIndicesBeyondTheHostsChannelsAsStored) {
    ScratchDir dir;
    WriteTestImage(dir / "in.exr", Render());
    const RunResult text = RunSelvane({"ids", dir / "in.exr"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* part : {"300 ", "70000 ", "IDs above 255 do not fit the host's channel",
                             "IDs above 65535 do not fit"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << " in:\n" << text.out;
    EXPECT_EQ(text.out.find("cannot be read"), std::string::npos) << text.out;
    const RunResult json = RunSelvane({"ids", dir / "in.exr", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"id\":300,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"beyond_host_channel\":true"), std::string::npos) << json.out;
}

}  // namespace
