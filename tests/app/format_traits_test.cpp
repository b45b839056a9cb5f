// The format table against the library that writes the files: what a row says a
// format keeps or holds exactly must be what its writer does.

#include "files/format_traits.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <vector>

#include "frames/image_writer.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

std::vector<std::string> WrittenFormats() {
    std::vector<std::string> formats;
    const std::string list = OIIO::get_string_attribute("output_format_list");
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = list.find(',', start);
        formats.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return formats;
}

TEST(FormatTraits, TilesLevelsAndPagesAreKeptWhereTheWriterTakesThem) {
    for (const std::string& format : WrittenFormats()) {
        auto out = OIIO::ImageOutput::create(format);
        if (!out) continue;
        const FormatTraits& row = TraitsOf(format);
        EXPECT_EQ(row.tiles, out->supports("tiles") != 0) << format;
        EXPECT_EQ(row.levels, out->supports("mipmap") != 0) << format;
        // A writer may take pages it cannot write (see below).
        if (row.pages) {
            EXPECT_TRUE(out->supports("multiimage")) << format;
        }
        EXPECT_EQ(row.name == format, &row != &TraitsOf("")) << format;
    }
}

/// The first file extension OpenImageIO gives `format`.
std::string ExtensionOf(const std::string& format);

/// Subimages, and levels of each, as the reader gives back a file.
std::vector<int> LevelsOf(const std::string& path) {
    std::vector<int> levels;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        OIIO::geterror();
        return levels;
    }
    for (int s = 0; in->seek_subimage(s, 0); ++s) {
        int m = 1;
        while (in->seek_subimage(s, m)) ++m;
        levels.push_back(m);
    }
    return levels;
}

// Pages a row says an output keeps come back through the format's own reader, and
// so do a texture's levels written as pages: a writer that takes pages but loses
// them gets a row without, so the run refuses such a file rather than write it
// broken.
TEST(FormatTraits, PagesAndLevelsARowKeepsComeBackFromItsReader) {
    ScratchDir dir;
    for (const FormatTraits& row : FormatTable()) {
        auto out = OIIO::ImageOutput::create(row.name);
        // The null format writes nothing, and the terminal's has no reader.
        if (!out || row.name == "null" || !OIIO::ImageInput::create(row.name)) continue;
        SCOPED_TRACE(row.name);
        const std::string path = dir / ("kept." + ExtensionOf(row.name));
        const std::vector<unsigned char> pixels(16 * 16 * 3, 100);
        auto write = [&](const std::vector<OIIO::ImageSpec>& specs, bool asLevels) {
            out = OIIO::ImageOutput::create(row.name);
            const bool opened = asLevels ? out->open(path, specs[0])
                                         : out->open(path, int(specs.size()), specs.data());
            ASSERT_TRUE(opened) << out->geterror();
            bool written = out->write_image(TypeDesc::UINT8, pixels.data());
            for (size_t k = 1; k < specs.size() && written; ++k)
                written = out->open(path, specs[k], OIIO::ImageOutput::AppendSubimage) &&
                          out->write_image(TypeDesc::UINT8, pixels.data());
            EXPECT_TRUE(out->close() && written) << out->geterror();
        };
        if (out->supports("multiimage")) {
            const OIIO::ImageSpec page(16, 16, 3, TypeDesc::UINT8);
            write({page, page}, false);
            EXPECT_EQ(row.pages, LevelsOf(path) == (std::vector<int>{1, 1})) << "two pages";
        }
        // Levels a writer takes as levels are the frame layout tests' to check.
        if (row.levelsAsPages) {
            std::vector<OIIO::ImageSpec> levels;
            for (int size = 16; size >= 1; size /= 2) {
                OIIO::ImageSpec level(size, size, 3, TypeDesc::FLOAT);
                level.tile_width = level.tile_height = 16;
                level.attribute("textureformat", "Plain Texture");
                levels.push_back(level);
            }
            write(levels, true);
            EXPECT_EQ(LevelsOf(path), (std::vector<int>{5})) << "a texture's levels";
        }
    }
}

std::string ExtensionOf(const std::string& format) {
    const std::string list = OIIO::get_string_attribute("extension_list");
    const size_t at = list.find(format + ":");
    if (at == std::string::npos) return format;
    const size_t start = at + format.size() + 1;
    return list.substr(start, list.find_first_of(",;", start) - start);
}

// A format said to hold IDs gives back every 16-bit ID the ID writer puts in it,
// and each channel format it is said to hold comes back as that format.
TEST(FormatTraits, FormatsHoldingIdsGiveBackEveryIdAndEachFormatTheyHold) {
    ScratchDir dir;
    std::vector<uint16_t> ids(65536);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = uint16_t(i);
    for (const FormatTraits& row : FormatTable()) {
        if (!row.holdsIdsExactly) continue;
        const std::string path = dir / ("ids." + ExtensionOf(row.name));
        std::string error;
        ASSERT_TRUE(WriteGreyImage(path, path, 256, 256, ids.data(), error)) << error;
        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in) << path;
        std::vector<uint32_t> back(ids.size());
        const TypeDesc type = row.idsAsFloat ? TypeDesc::FLOAT : TypeDesc::UINT16;
        std::vector<unsigned char> raw(back.size() * type.size());
        ASSERT_TRUE(in->read_image(0, 0, 0, 1, type, raw.data())) << path;
        size_t wrong = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            double v = 0;
            if (row.idsAsFloat)
                v = reinterpret_cast<const float*>(raw.data())[i];
            else
                v = reinterpret_cast<const uint16_t*>(raw.data())[i];
            wrong += v == double(i) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0u) << row.name;
        in->close();

        for (TypeDesc held : row.held) {
            const std::string one = dir / ("held." + ExtensionOf(row.name));
            const float reals[4] = {0.0f, 0.25f, 0.5f, 1.0f};
            std::vector<unsigned char> stored(4 * held.size()), back(stored.size());
            ASSERT_TRUE(OIIO::convert_pixel_values(TypeDesc::FLOAT, reals, held, stored.data(), 4));
            auto out = OIIO::ImageOutput::create(one);
            ASSERT_TRUE(out && out->open(one, OIIO::ImageSpec(2, 2, 1, held))) << one;
            ASSERT_TRUE(out->write_image(held, stored.data()));
            out->close();
            auto check = OIIO::ImageInput::open(one);
            ASSERT_TRUE(check && check->read_image(0, 0, 0, 1, held, back.data())) << one;
            EXPECT_EQ(back, stored) << row.name << " " << held;
        }
    }
}

// A 16-bit frame written out as PNM: the writer takes bytes only, so the colour
// the filter wrote is rounded from 16 bits, not stored as another value.
TEST(FormatTraits, ColourInAFormatOfBytesIsRoundedFromSixteenBits) {
    ScratchDir dir;
    const std::vector<uint16_t> frame = {100, 200, 300, 400, 500, 600};
    auto out = OIIO::ImageOutput::create(dir / "in.png");
    ASSERT_TRUE(out && out->open(dir / "in.png", OIIO::ImageSpec(2, 1, 3, TypeDesc::UINT16)));
    ASSERT_TRUE(out->write_image(TypeDesc::UINT16, frame.data()));
    out->close();
    const RunResult run =
        RunSelvane({"apply", dir / "in.png", "-o", dir / "out.ppm", "--source-mode", "entire-image",
                    "--input-mode", "entire-source", "--write-color", "on", "--color-mode", "user",
                    "--user-color", "1000,2000,3000", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto in = OIIO::ImageInput::open(dir / "out.ppm");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().format, TypeDesc::UINT8);
    std::vector<uint16_t> back(6);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, TypeDesc::UINT16, back.data()));
    EXPECT_EQ(back,
              (std::vector<uint16_t>{4 * 257, 8 * 257, 12 * 257, 4 * 257, 8 * 257, 12 * 257}));
}

// A row says whether its writer changes values: noise written and read back comes
// back as it went in exactly where the row says so. A run writing -o in such a
// format warns that the values it leaves alone change too.
TEST(FormatTraits, ARowSaysWhetherItsWriterChangesValues) {
    ScratchDir dir;
    std::vector<unsigned char> noise(16 * 16 * 4);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = i % 4 == 3 ? 255 : uint8_t(Noise(uint32_t(i), 256));
    for (const FormatTraits& row : FormatTable()) {
        auto out = OIIO::ImageOutput::create(row.name);
        if (!out || row.name == "null" || !OIIO::ImageInput::create(row.name)) continue;
        SCOPED_TRACE(row.name);
        const std::string path = dir / ("noise." + ExtensionOf(row.name));
        // With alpha where the writer takes it (ICO adds one), else without.
        int channels = 4;
        if (!out->open(path, OIIO::ImageSpec(16, 16, channels, TypeDesc::UINT8))) {
            out = OIIO::ImageOutput::create(row.name);
            channels = 3;
            ASSERT_TRUE(out->open(path, OIIO::ImageSpec(16, 16, channels, TypeDesc::UINT8)))
                << out->geterror();
        }
        ASSERT_TRUE(out->write_image(TypeDesc::UINT8, noise.data(), 4));
        ASSERT_TRUE(out->close());
        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in);
        std::vector<unsigned char> back(16 * 16 * 4, 255);
        ASSERT_TRUE(in->read_image(0, 0, 0, std::min(4, in->spec().nchannels), TypeDesc::UINT8,
                                   back.data(), 4));
        size_t changed = 0;
        for (size_t i = 0; i < noise.size(); ++i) changed += i % 4 != 3 && back[i] != noise[i];
        EXPECT_EQ(row.storesLossily, changed > 0) << changed << " values changed";
    }
    std::vector<uint16_t> frame(16 * 8 * 3, 20000);
    auto out = OIIO::ImageOutput::create(dir / "in.png");
    ASSERT_TRUE(out && out->open(dir / "in.png", OIIO::ImageSpec(16, 8, 3, TypeDesc::UINT16)));
    ASSERT_TRUE(out->write_image(TypeDesc::UINT16, frame.data()));
    out->close();
    for (const char* output : {"out.jpg", "out.png"}) {
        const RunResult run =
            RunSelvane({"apply", dir / "in.png", "-o", dir / output, "--source-mode",
                        "entire-image", "--input-mode", "entire-source", "--write-color", "on"});
        ASSERT_EQ(run.status, 0) << run.err;
        const bool warned =
            run.err.find("warning: " + (dir / output) +
                         ": the JPEG writer stores values lossily") != std::string::npos;
        EXPECT_EQ(warned, std::string(output) == "out.jpg") << run.err;
    }
}

}  // namespace
