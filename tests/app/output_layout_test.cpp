// Files of several pages, parts or MIP levels, and tiled files: the output holds
// every one of them, the filtered one as the filter left it and the others as
// stored, laid out as the input was.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "run_selvane.h"
#include "test_images.h"

namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

/// One subimage of a file the test writes: its size, channels, format, tiles
/// and how many MIP levels (1 for none).
struct Layer {
    int width, height;
    std::vector<std::string> channels;
    TypeDesc type;
    int tileWidth = 0, tileHeight = 0;
    int levels = 1;
};

OIIO::ImageSpec SpecOf(const Layer& layer, int level) {
    OIIO::ImageSpec spec(std::max(1, layer.width >> level), std::max(1, layer.height >> level),
                         int(layer.channels.size()), layer.type);
    spec.channelnames = layer.channels;
    spec.tile_width = layer.tileWidth;
    spec.tile_height = layer.tileHeight;
    if (layer.levels > 1) spec.attribute("textureformat", "Plain Texture");
    return spec;
}

/// Values that differ from pixel to pixel, subimage to subimage and level to level.
std::vector<unsigned char> Pixels(const OIIO::ImageSpec& spec, uint32_t seed) {
    std::vector<float> values(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = float(Noise(seed * 7919u + uint32_t(k), 1000)) / 1000.0f;
    std::vector<unsigned char> stored(spec.image_bytes());
    EXPECT_TRUE(OIIO::convert_pixel_values(TypeDesc::FLOAT, values.data(), spec.format,
                                           stored.data(), int(values.size())));
    return stored;
}

void WriteLayers(const std::string& path, const std::vector<Layer>& layers) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    // A TIFF texture's levels are pages after the first, which its reader gives
    // back as levels.
    const auto levelMode = out->supports("mipmap") ? OIIO::ImageOutput::AppendMIPLevel
                                                   : OIIO::ImageOutput::AppendSubimage;
    std::vector<OIIO::ImageSpec> specs;
    for (const Layer& layer : layers) specs.push_back(SpecOf(layer, 0));
    ASSERT_TRUE(out->open(path, int(specs.size()), specs.data())) << out->geterror();
    for (size_t s = 0; s < layers.size(); ++s)
        for (int m = 0; m < layers[s].levels; ++m) {
            const OIIO::ImageSpec spec = SpecOf(layers[s], m);
            if (s > 0 || m > 0) {
                ASSERT_TRUE(
                    out->open(path, spec, m > 0 ? levelMode : OIIO::ImageOutput::AppendSubimage))
                    << out->geterror();
            }
            const std::vector<unsigned char> pixels = Pixels(spec, uint32_t(s * 16 + size_t(m)));
            ASSERT_TRUE(out->write_image(spec.format, pixels.data())) << out->geterror();
        }
    ASSERT_TRUE(out->close()) << out->geterror();
}

/// Every subimage and level of a file as stored.
struct Stored {
    OIIO::ImageSpec spec;
    std::vector<unsigned char> data;
};
std::vector<std::vector<Stored>> ReadLayers(const std::string& path) {
    std::vector<std::vector<Stored>> file;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path << ": " << OIIO::geterror();
        return file;
    }
    for (int s = 0; in->seek_subimage(s, 0); ++s) {
        file.emplace_back();
        for (int m = 0; in->seek_subimage(s, m); ++m) {
            Stored level{in->spec(), {}};
            level.data.resize(level.spec.image_bytes());
            EXPECT_TRUE(
                in->read_image(s, m, 0, level.spec.nchannels, TypeDesc::UNKNOWN, level.data.data()))
                << in->geterror();
            file.back().push_back(std::move(level));
        }
    }
    return file;
}

/// The bytes of channel `name` at every pixel, or empty when the level lacks it.
std::vector<unsigned char> ChannelBytes(const Stored& level, const std::string& name) {
    const OIIO::ImageSpec& spec = level.spec;
    size_t offset = 0, stride = 0, size = 0;
    for (int c = 0; c < spec.nchannels; ++c) {
        if (spec.channelnames[size_t(c)] == name) {
            offset = stride;
            size = spec.channelformat(c).size();
        }
        stride += spec.channelformat(c).size();
    }
    std::vector<unsigned char> bytes;
    if (size == 0) return bytes;
    for (size_t i = 0; i < size_t(spec.width) * size_t(spec.height); ++i)
        bytes.insert(bytes.end(), level.data.begin() + long(i * stride + offset),
                     level.data.begin() + long(i * stride + offset + size));
    return bytes;
}

TEST(FrameGeometry, EveryPagePartAndLevelReachesTheOutputLaidOutAsStored) {
    const std::vector<std::string> rgba{"R", "G", "B", "A"};
    struct Case {
        const char* what;
        const char* input;
        std::vector<Layer> layers;
        bool inPlace;
    };
    const std::vector<Case> cases = {
        {"two-page TIFF",
         "in.tif",
         {{8, 6, {"R", "G", "B"}, TypeDesc::UINT16}, {8, 6, {"R", "G", "B"}, TypeDesc::UINT16}},
         false},
        {"two-page TIFF in place",
         "in.tif",
         {{8, 6, {"R", "G", "B"}, TypeDesc::UINT16}, {5, 4, {"R", "G", "B"}, TypeDesc::UINT8}},
         true},
        {"tiled MIP-mapped EXR", "in.exr", {{64, 48, rgba, TypeDesc::HALF, 16, 16, 7}}, false},
        // Tiles reaching past the edge, on the filtered page and another.
        {"tiled two-page TIFF",
         "in.tif",
         {{40, 24, rgba, TypeDesc::UINT16, 16, 16}, {21, 9, rgba, TypeDesc::UINT16, 16, 16}},
         false},
        {"MIP-mapped TIFF", "in.tif", {{64, 48, rgba, TypeDesc::UINT16, 16, 16, 7}}, false},
        {"MIP-mapped TIFF in place",
         "in.tif",
         {{32, 32, {"R", "G", "B"}, TypeDesc::UINT8, 16, 16, 6}},
         true},
        {"tiled single-level EXR", "in.exr", {{40, 24, rgba, TypeDesc::HALF, 32, 16}}, false},
        {"multi-part tiled EXR",
         "in.exr",
         {{16, 16, rgba, TypeDesc::FLOAT, 16, 16}, {16, 16, {"Z"}, TypeDesc::FLOAT, 8, 8}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string input = dir / c.input;
        WriteLayers(input, c.layers);
        const auto before = ReadLayers(input);
        const std::string output =
            c.inPlace ? input : dir / ("out" + fs::path(c.input).extension().string());
        const RunResult run = RunSelvane(
            {"apply", input, "-o", output, "--source-mode", "entire-image", "--input-mode",
             "entire-source", "--write-color", "on", "--user-color", "0,0,0", "--quiet"});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected{c.input};
        if (!c.inPlace) expected.push_back(fs::path(output).filename().string());
        EXPECT_EQ(dir.Files(), expected) << "no temporary is left";
        const auto after = ReadLayers(output);
        ASSERT_EQ(after.size(), before.size()) << "every page or part";
        for (size_t s = 0; s < before.size(); ++s) {
            ASSERT_EQ(after[s].size(), before[s].size()) << "every MIP level of subimage " << s;
            for (size_t m = 0; m < before[s].size(); ++m) {
                const Stored& was = before[s][m];
                const Stored& now = after[s][m];
                SCOPED_TRACE("subimage " + std::to_string(s) + ", level " + std::to_string(m));
                EXPECT_EQ(now.spec.width, was.spec.width);
                EXPECT_EQ(now.spec.height, was.spec.height);
                EXPECT_EQ(now.spec.tile_width, was.spec.tile_width) << "tiled stays tiled";
                EXPECT_EQ(now.spec.tile_height, was.spec.tile_height);
                for (const std::string& name : was.spec.channelnames) {
                    const std::vector<unsigned char> stored = ChannelBytes(was, name);
                    const std::vector<unsigned char> written = ChannelBytes(now, name);
                    if (s == 0 && m == 0 && name == "R") {
                        // The filter painted the first level black.
                        EXPECT_EQ(written, std::vector<unsigned char>(written.size(), 0));
                        EXPECT_NE(written, stored);
                    } else if (s > 0 || m > 0 || name == "A") {
                        EXPECT_EQ(written, stored) << name << " as stored";
                    }
                }
            }
        }
    }
}

// A FITS file of two images (header and data blocks of 2880 bytes each), which
// the FITS writer cannot write again: it would leave a file without its first.
// The run refuses it rather than write that.
TEST(FrameGeometry, PagesTheOutputsWriterWouldLoseAreRefused) {
    ScratchDir dir;
    const auto block = [](std::vector<std::string> cards) {
        cards.push_back("END");
        std::string text;
        for (const std::string& c : cards) text += c + std::string(80 - c.size(), ' ');
        return text + std::string((2880 - text.size() % 2880) % 2880, ' ');
    };
    const auto pixels = [](char value) { return std::string(12, value) + std::string(2868, '\0'); };
    const std::string size = "NAXIS   =                    2";
    const std::string first =
        block({"SIMPLE  =                    T", "BITPIX  =                    8", size,
               "NAXIS1  =                    4", "NAXIS2  =                    3",
               "EXTEND  =                    T"});
    const std::string second =
        block({"XTENSION= 'IMAGE   '", "BITPIX  =                    8", size,
               "NAXIS1  =                    4", "NAXIS2  =                    3",
               "PCOUNT  =                    0", "GCOUNT  =                    1"});
    const std::string input = dir / "in.fits";
    {
        std::ofstream file(input, std::ios::binary);
        file << first << pixels(10) << second << pixels(20);
    }
    ASSERT_EQ(ReadLayers(input).size(), 2u);
    const RunResult run =
        RunSelvane({"apply", input, "-o", dir / "out.fits", "--source-mode", "entire-image",
                    "--input-mode", "entire-source", "--write-color", "on"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("has 2 pages, which a FITS output cannot carry"), std::string::npos)
        << run.err;
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.fits"});
}

}  // namespace
