// An EXR output laid out as its input copies the chunks the run left alone as
// stored and encodes the rest: the file must be the one a full encode writes,
// pixel for pixel and attribute for attribute.

#include <OpenEXR/openexr.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frames/frame_loader.h"
#include "frames/frame_output.h"
#include "frames/raw_chunk_writer.h"
#include "json_check.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

// Neither size is a multiple of 16: 75 rows make four chunks of 16 and one of 11, and 37 columns
// make two tiles of 16 and one of 5. The cut-off chunks at the edges are thus part of most cases.
constexpr int kWidth = 37;
constexpr int kHeight = 75;

/// A frame of a renderer's shape: half colour, float depth and object IDs (or
/// `ids`), a half pass beside. Object 2 covers rows [top, bottom) of a box in
/// the middle, columns 6 to 29.
TestImage Frame(int top, int bottom, int width = kWidth, int height = kHeight,
                TypeDesc ids = TypeDesc::FLOAT) {
    TestImage image =
        MakeImage(width, height, {"R", "G", "B", "A", "Z", "IndexOB", "N.X"}, TypeDesc::HALF);
    image.types[4] = TypeDesc::FLOAT;
    image.types[5] = ids;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Values depend on the position alone, never on `top` or `bottom`. Two frames of one
            // size therefore differ in nothing but their IDs, which the tests that replace an
            // input under a loaded frame build on.
            const uint32_t seed = uint32_t(y * width + x);
            for (int c : {0, 1, 2, 6})
                image.At(x, y, c) = double(Noise(seed * 7 + uint32_t(c), 2000)) / 997.0;
            image.At(x, y, 3) = 0.25 + double(Noise(seed, 700)) / 1000.0;
            image.At(x, y, 4) = 1.0 + double(Noise(seed + 99, 100000)) / 3.0;
            image.At(x, y, 5) = y >= top && y < bottom && x > 5 && x < 30 ? 2 : 1;
        }
    return image;
}

// Selects object 2 and writes colour alone, so a chunk without a pixel of object 2 has nothing to
// change and may be copied.
const std::vector<std::string> kPaint{"--source-object-id", "2",    "--write-color", "on",
                                      "--color-mode",       "user", "--user-color",  "0.5,0.25,2"};

struct Written {
    RunResult run;
    JsonValue cost;
};

/// Runs apply on `input`, by default letting stored chunks be copied, or with
/// every chunk encoded.
Written Apply(const std::string& input, const std::string& output, std::vector<std::string> options,
              bool encodeEvery) {
    std::vector<std::string> args{"apply", input, "-o", output, "--json"};
    args.insert(args.end(), options.begin(), options.end());
    RunSetup setup;
    // Set to 0 rather than left out, so that a value in the environment the tests run in cannot
    // decide which way the run goes.
    setup.environment.push_back(std::string(EncodeEveryChunkVariable) +
                                (encodeEvery ? "=1" : "=0"));
    Written w;
    w.run = RunSelvane(args, setup);
    const std::vector<JsonValue> lines = JsonLines(w.run.out);
    // The cost is read from the last line of the output. A run that printed no JSON leaves it
    // empty, and the callers check the exit status before they use it.
    if (!lines.empty()) w.cost = lines.back()["cost"];
    return w;
}

/// The two files hold the same header, attribute for attribute, and the same
/// pixels, bit for bit.
void ExpectSameFile(const std::string& a, const std::string& b) {
    const RawImage x = ReadRawImage(a);
    const RawImage y = ReadRawImage(b);
    EXPECT_EQ(x.spec.channelnames, y.spec.channelnames);
    // Stops at the smaller count: the names have been compared above, and a mismatch there must
    // not lead to reading past the shorter list.
    for (int c = 0; c < x.spec.nchannels && c < y.spec.nchannels; ++c)
        EXPECT_EQ(x.spec.channelformat(c), y.spec.channelformat(c)) << c;
    EXPECT_EQ(x.spec.x, y.spec.x);
    EXPECT_EQ(x.spec.y, y.spec.y);
    EXPECT_EQ(x.spec.width, y.spec.width);
    EXPECT_EQ(x.spec.height, y.spec.height);
    EXPECT_EQ(x.spec.full_x, y.spec.full_x);
    EXPECT_EQ(x.spec.full_y, y.spec.full_y);
    EXPECT_EQ(x.spec.full_width, y.spec.full_width);
    EXPECT_EQ(x.spec.full_height, y.spec.full_height);
    // Equal counts together with the lookup of each attribute of `x` in `y` make the two sets the
    // same; the lookup alone would miss an attribute that only `y` has.
    EXPECT_EQ(x.spec.extra_attribs.size(), y.spec.extra_attribs.size());
    for (const OIIO::ParamValue& p : x.spec.extra_attribs) {
        const OIIO::ParamValue* q = y.spec.find_attribute(p.name().string());
        if (!q) {
            ADD_FAILURE() << p.name().string() << " is in one file only";
            // `q` is null here, and the comparisons below would read through it.
            continue;
        }
        EXPECT_EQ(p.type(), q->type()) << p.name().string();
        EXPECT_EQ(p.get_string(), q->get_string()) << p.name().string();
    }
    // EXPECT_TRUE rather than EXPECT_EQ, which would print both buffers on a failure.
    EXPECT_TRUE(x.data == y.data) << "pixels differ";
}

size_t Count(const JsonValue& cost, const char* name) { return size_t(cost[name].number); }

/// The order each part of an EXR file stores its rows in, as its header says.
std::vector<int> LineOrders(const std::string& path) {
    std::vector<int> orders;
    exr_context_t file = nullptr;
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    int parts = 0;
    // The count is asked for only once the file is open. On a failure the list comes back empty
    // and so does not match the orders a caller expects.
    if (exr_start_read(&file, path.c_str(), &init) != EXR_ERR_SUCCESS ||
        exr_get_count(file, &parts) != EXR_ERR_SUCCESS) {
        ADD_FAILURE() << "cannot read the header of " << path;
        return orders;
    }
    for (int k = 0; k < parts; ++k) {
        // Starts as a value that is no line order, so a failed query cannot pass for one.
        exr_lineorder_t order = EXR_LINEORDER_LAST_TYPE;
        EXPECT_EQ(exr_get_lineorder(file, k, &order), EXR_ERR_SUCCESS);
        orders.push_back(int(order));
    }
    exr_finish(&file);
    return orders;
}

/// `from` written again as `to`, its header changed by `reshape`.
void Rewrite(const std::string& from, const std::string& to,
             const std::function<void(OIIO::ImageSpec&)>& reshape) {
    // The pixels are written just as they were read, so `reshape` may change how the file is laid
    // out, such as its tiles, but not its size, its channels or their types.
    const RawImage raw = ReadRawImage(from);
    OIIO::ImageSpec spec = raw.spec;
    reshape(spec);
    auto out = OIIO::ImageOutput::create(to);
    ASSERT_TRUE(out && out->open(to, spec)) << OIIO::geterror();
    // TypeDesc::UNKNOWN says the buffer is already in the channels' own formats, so nothing is
    // converted and the bits stay the same.
    ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, raw.data.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

/// Tiles of a size, or none (0): a file's own, or one to store a frame in.
struct Tiles {
    int width = 0, height = 0;
};

/// Writes `image` as WriteTestImage does, in tiles of `tiles` when it has a size.
void WriteFrame(const std::string& path, const TestImage& image,
                const std::vector<std::pair<std::string, std::string>>& metadata,
                const TestWindow& window = {}, Tiles tiles = {}) {
    if (tiles.width == 0) return WriteTestImage(path, image, metadata, window);
    // Tiled files take a detour through a file of rows, so both layouts start from the same pixels
    // and metadata.
    const std::string scanlines = path + ".scanlines.exr";
    WriteTestImage(scanlines, image, metadata, window);
    Rewrite(scanlines, path, [&](OIIO::ImageSpec& spec) {
        spec.tile_width = tiles.width;
        spec.tile_height = tiles.height;
    });
    // Has to go: some tests list the folder afterwards and expect in.exr alone.
    std::remove(scanlines.c_str());
}

/// The tile size a file stores, or none.
Tiles TilesOf(const std::string& path) {
    // OpenImageIO gives a tile size of 0 for a file of rows, which is what Tiles uses for none.
    const RawImage raw = ReadRawImage(path);
    return {raw.spec.tile_width, raw.spec.tile_height};
}

/// A frame, a run on it, and what its output copies and encodes.
struct CopyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> metadata;
    int top, bottom;  ///< rows of object 2
    TestWindow window;
    std::vector<std::string> options;
    // Whether at least one chunk is copied, and whether at least one is encoded. Both are true
    // where the selection covers a part of the file.
    bool someCopied, someEncoded;
    // From here on the members have defaults, so the cases stored in rows can leave them out.
    Tiles tiles = {};
    // Zero means that the number is not checked, not that none is encoded.
    size_t encoded = 0;  ///< the chunks encoded, where the case counts them
    int width = kWidth, height = kHeight;
    TypeDesc ids = TypeDesc::FLOAT;
};

// Selects every pixel, so there is no untouched chunk left to copy.
const std::vector<std::string> kPaintWhole{
    "--source-mode", "entire-image", "--input-mode", "entire-source", "--write-color", "on",
    "--color-mode",  "user",         "--user-color", "#336699"};
// The data window starts at -3 and 7 instead of zero. Rows and tiles then have to be found by the
// file's coordinates; code that took a buffer row for a file row would be off by the window's
// origin.
const TestWindow kOffset{-3, 7, 0, 0, kWidth + 9, kHeight + 20};
const std::vector<std::pair<std::string, std::string>> kZip{{"compression", "zip"}};

/// Frames stored in blocks of rows.
std::vector<CopyCase> RowCases() {
    // In the first case rows 20 to 39 meet the chunks of rows 16 to 31 and 32 to 47, so two of the
    // five are encoded and three copied. With piz, rows 40 to 49 lie inside the second chunk of
    // 32. Where top and bottom are both 0, no pixel belongs to object 2.
    return {
        {"zip, 16 rows a chunk", {{"compression", "zip"}}, 20, 40, {}, kPaint, true, true},
        {"piz, 32 rows a chunk", {{"compression", "piz"}}, 40, 50, {}, kPaint, true, true},
        {"rle, a row a chunk", {{"compression", "rle"}}, 10, 12, {}, kPaint, true, true},
        {"zips", {{"compression", "zips"}}, 0, 1, {}, kPaint, true, true},
        {"uncompressed", {{"compression", "none"}}, 70, 75, {}, kPaint, true, true},
        {"a data window inside a larger display",
         {{"compression", "zip"}, {"Owner", "sh010"}},
         60,
         75,
         kOffset,
         kPaint,
         true,
         true},
        // Renderers name attributes beyond the 31 bytes of older files.
        {"a long attribute name",
         {{"compression", "zip"}, {"cycles.ViewLayer.synchronization_time", "1.5"}},
         30,
         33,
         {},
         kPaint,
         true,
         true},
        {"nothing selected", {{"compression", "zip"}}, 0, 0, {}, kPaint, true, false},
        {"the whole image written", {{"compression", "zip"}}, 0, 0, {}, kPaintWhole, false, true},
    };
}

/// Frames stored in tiles.
std::vector<CopyCase> TileCases() {
    // The number after the tile size is the count of tiles encoded. Rows 20 to 39 meet two rows of
    // 16 x 16 tiles and columns 6 to 29 meet two columns, which makes 4. With tiles 8 wide and 32
    // high, the columns meet four and rows 50 to 74 meet two, which makes 8. The whole image is 3
    // x 5 = 15 tiles.
    return {
        // Tiles are touched by their rectangle: of the rows of tiles holding
        // object 2, the column of tiles right of it is copied.
        {"kZip, 16 x 16 tiles past the window's edges",
         kZip,
         20,
         40,
         {},
         kPaint,
         true,
         true,
         {16, 16},
         4},
        {"kZip, 16 x 16 tiles dividing the window",
         kZip,
         20,
         40,
         {},
         kPaint,
         true,
         true,
         {16, 16},
         4,
         32,
         64},
        {"piz, 8 x 32 tiles, half IDs",
         {{"compression", "piz"}},
         50,
         75,
         {},
         kPaint,
         true,
         true,
         {8, 32},
         8,
         kWidth,
         kHeight,
         TypeDesc::HALF},
        {"rle, tiles wider than the window, 32-bit IDs",
         {{"compression", "rle"}},
         0,
         3,
         {},
         kPaint,
         true,
         true,
         {64, 4},
         1,
         kWidth,
         kHeight,
         TypeDesc::UINT32},
        {"tiles of a data window inside a larger display",
         kZip,
         60,
         75,
         kOffset,
         kPaint,
         true,
         true,
         {16, 16},
         4},
        {"tiles, nothing selected", kZip, 0, 0, {}, kPaint, true, false, {16, 16}},
        {"tiles, the whole image written", kZip, 0, 0, {}, kPaintWhole, false, true, {16, 16}, 15},
    };
}

}  // namespace

TEST(StoredChunks, CopyingTheUntouchedChunksWritesTheFileAFullEncodeWrites) {
    std::vector<CopyCase> cases = RowCases();
    for (const CopyCase& c : TileCases()) cases.push_back(c);
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no file of an earlier case can be read by mistake.
        ScratchDir dir;
        WriteFrame(dir / "in.exr", Frame(c.top, c.bottom, c.width, c.height, c.ids), c.metadata,
                   c.window, c.tiles);
        // The two runs share the input and the options; they differ in nothing but whether stored
        // chunks may be copied.
        const Written copied = Apply(dir / "in.exr", dir / "copied.exr", c.options, false);
        const Written full = Apply(dir / "in.exr", dir / "full.exr", c.options, true);
        ASSERT_EQ(copied.run.status, 0) << copied.run.err;
        ASSERT_EQ(full.run.status, 0) << full.run.err;
        ExpectSameFile(dir / "copied.exr", dir / "full.exr");
        EXPECT_EQ(Count(full.cost, "chunks_copied"), 0u);
        // A chunk is either copied or encoded: the two counts have to add up to what the full
        // encode made, with none left out and none counted twice.
        EXPECT_EQ(Count(copied.cost, "chunks_copied") + Count(copied.cost, "chunks_encoded"),
                  Count(full.cost, "chunks_encoded"));
        EXPECT_EQ(Count(copied.cost, "chunks_copied") > 0, c.someCopied);
        EXPECT_EQ(Count(copied.cost, "chunks_encoded") > 0, c.someEncoded);
        if (c.encoded > 0) {
            EXPECT_EQ(Count(copied.cost, "chunks_encoded"), c.encoded);
        }
        EXPECT_EQ(TilesOf(dir / "copied.exr").width, c.tiles.width) << "tiled stays tiled";
        EXPECT_EQ(TilesOf(dir / "copied.exr").height, c.tiles.height);
        // Unchanged values come out as stored on both paths. (A tiled output's
        // header also says it has one level, which the input's writer left out.)
        if (c.someEncoded) continue;
        // Where nothing was encoded, the output of a file in rows has to match the input itself,
        // header included.
        if (c.tiles.width == 0) ExpectSameFile(dir / "in.exr", dir / "copied.exr");
        EXPECT_TRUE(ReadRawImage(dir / "in.exr").data == ReadRawImage(dir / "copied.exr").data);
    }
}

TEST(StoredChunks, AHeaderThatDiffersFromTheInputsIsEncodedWhole) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> metadata;
        std::vector<std::string> options;
        bool withIds;
        Tiles tiles = {};
    };
    // The image of these cases has no ID channel, so writing one adds a channel to the header, and
    // the stored chunks no longer hold what the output needs.
    const std::vector<std::string> newIds{
        "--source-mode",     "entire-image", "--input-mode",      "entire-source",
        "--write-object-id", "on",           "--object-id-value", "7"};
    // The paint options on a zip input, with the output asked for in piz: the stored bytes would
    // not suit the new header.
    std::vector<std::string> piz = kPaint;
    piz.insert(piz.end(), {"--compression", "piz"});
    const std::vector<Case> cases{
        {"--compression asks for another", {{"compression", "zip"}}, piz, true},
        // Lossy compression would not give back what today's writer stores.
        {"a lossy compression", {{"compression", "b44"}}, kPaint, true},
        {"rows stored bottom first",
         {{"compression", "zip"}, {"openexr:lineOrder", "decreasingY"}},
         kPaint,
         true},
        {"a new ID channel", {{"compression", "zip"}}, newIds, false},
        {"tiles, --compression asks for another", {{"compression", "zip"}}, piz, true, {16, 16}},
        {"tiles, a new ID channel", {{"compression", "zip"}}, newIds, false, {16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Object 2 leaves some chunks untouched, so in the cases that paint it a count of 0 copied
        // comes from the header and not from the selection.
        TestImage image = Frame(20, 40);
        if (!c.withIds) {
            image = MakeImage(kWidth, kHeight, {"R", "G", "B", "A"}, TypeDesc::HALF);
            for (size_t i = 0; i < image.values.size(); ++i)
                image.values[i] = double(Noise(uint32_t(i), 1000)) / 1000.0;
        }
        WriteFrame(dir / "in.exr", image, c.metadata, {}, c.tiles);
        const Written copied = Apply(dir / "in.exr", dir / "copied.exr", c.options, false);
        const Written full = Apply(dir / "in.exr", dir / "full.exr", c.options, true);
        ASSERT_EQ(copied.run.status, 0) << copied.run.err;
        ASSERT_EQ(full.run.status, 0) << full.run.err;
        EXPECT_EQ(Count(copied.cost, "chunks_copied"), 0u);
        // Keeps the 0 above from passing on a run that counted no chunks at all.
        EXPECT_GT(Count(copied.cost, "chunks_encoded"), 0u);
        ExpectSameFile(dir / "copied.exr", dir / "full.exr");
        // Encoding everything is no reason to change the layout: a tiled input still gives tiles
        // of its size.
        EXPECT_EQ(TilesOf(dir / "copied.exr").width, c.tiles.width);
    }
}

namespace {

/// Colour written into a selection of one pixel, at the top left of `loaded`.
WrittenPixels PaintTopLeftPixel(LoadedFrame& loaded, std::vector<uint8_t>& selected) {
    // `selected` belongs to the caller, because the result keeps a pointer to it: it has to live,
    // and stay as it is, until the frame has been written.
    selected.assign(loaded.frame.PixelCount(), 0);
    selected[0] = 1;
    loaded.frame.pixels[0].r = 12345;
    // Colour alone is marked as written, so the first chunk is the only one with a change in it.
    WrittenParts colour;
    colour.colour = true;
    return WrittenPixels{&selected, colour};
}

}  // namespace

TEST(StoredChunks, AnInputChangedSinceItWasReadIsNeverCopiedFrom) {
    // Chunks copied from a file rendered again meanwhile would mix two frames.
    for (const Tiles tiles : {Tiles{}, Tiles{16, 16}}) {
        SCOPED_TRACE(tiles.width ? "tiles" : "rows");
        ScratchDir dir;
        const std::vector<std::pair<std::string, std::string>> zip{{"compression", "zip"}};
        WriteFrame(dir / "in.exr", Frame(20, 40), zip, {}, tiles);
        FrameInputs inputs{dir / "in.exr", "", "", "", "", ""};
        LoadedFrame loaded;
        std::string error;
        ASSERT_TRUE(LoadFrame(inputs, loaded, error)) << error;
        std::vector<uint8_t> selected;
        const WrittenPixels written = PaintTopLeftPixel(loaded, selected);
        ChunkCounts chunks;
        ASSERT_TRUE(WriteFrameOutput(dir / "before.exr", "before.exr", loaded, loaded.frame,
                                     written, FrameOutputOptions{}, error, &chunks))
            << error;
        // Shows that this input can be copied from at all; without it, the 0 after the change
        // would prove nothing.
        EXPECT_GT(chunks.copied, 0u) << "the unchanged file is copied from";

        // Same path, size, layout and metadata, with other IDs: nothing but the file having been
        // rewritten tells the two apart.
        WriteFrame(dir / "in.exr", Frame(50, 60), zip, {}, tiles);
        ASSERT_TRUE(WriteFrameOutput(dir / "after.exr", "after.exr", loaded, loaded.frame, written,
                                     FrameOutputOptions{}, error, &chunks))
            << error;
        // `chunks` still holds the counts of the first write, so a 0 here also needs
        // WriteFrameOutput to set the counts anew rather than add to them.
        EXPECT_EQ(chunks.copied, 0u);
        EXPECT_GT(chunks.encoded, 0u);
        // The second output is made from what was loaded before the change, so it shows the old
        // frame, the same as the first output.
        EXPECT_TRUE(ReadRawImage(dir / "after.exr").data == ReadRawImage(dir / "before.exr").data);
        EXPECT_EQ(TilesOf(dir / "after.exr").width, tiles.width);
    }
}

TEST(StoredChunks, AFailedWriteLeavesNoOutput) {
    // Past 4 KB every write fails, as on a full disk; the stored chunks alone
    // are larger.
    ScratchDir dir;
    // Uncompressed, a pixel takes 18 bytes: five half channels and two float ones. The 37 x 75
    // pixels come to 49950 bytes, far above the limit.
    WriteTestImage(dir / "in.exr", Frame(20, 40), {{"compression", "none"}});
    std::vector<std::string> args{"apply", dir / "in.exr", "-o", dir / "out.exr", "--quiet"};
    args.insert(args.end(), kPaint.begin(), kPaint.end());
    RunSetup setup;
    // The limit is set on the run alone, not on the test's own process. Going past it raises
    // SIGXFSZ, which ends a process that neither ignores nor handles it; the status of 2 below
    // therefore also shows an error reported instead of a death by signal.
    setup.wrapper = {"prlimit", "--fsize=4096"};
    // Copying stays allowed, so the failure meets the writer that copies chunks.
    setup.environment.push_back(std::string(EncodeEveryChunkVariable) + "=0");
    const RunResult run = RunSelvane(args, setup);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("out.exr"), std::string::npos) << run.err;
    // Neither out.exr nor a temporary under another name may remain.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.exr"});
}

TEST(StoredChunks, TheOtherPartsOfAMultipartFileAreCopiedAsStored) {
    // Parts of scanlines, and parts of tiles of two sizes.
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "rows");
        ScratchDir dir;
        const std::string path = dir / "in.exr";
        {
            // The filtered part as a renderer writes it, and a pass in a part of its own.
            WriteTestImage(dir / "first.exr", Frame(20, 40), {{"compression", "zip"}});
            const RawImage first = ReadRawImage(dir / "first.exr");
            OIIO::ImageSpec specs[2] = {first.spec,
                                        OIIO::ImageSpec(kWidth, kHeight, 2, TypeDesc::HALF)};
            // The parts of a multipart EXR file need names of their own, each different from the
            // others.
            specs[0].attribute("oiio:subimagename", "beauty");
            // Half and float side by side, 2 + 4 = 6 bytes a pixel, in a compression other than
            // the first part's: whatever was worked out for the first part does not fit this one.
            specs[1].channelnames = {"N.X", "Z"};
            specs[1].channelformats = {TypeDesc::HALF, TypeDesc::FLOAT};
            specs[1].attribute("oiio:subimagename", "extra");
            specs[1].attribute("compression", "piz");
            if (tiled) {
                // Two tile sizes, so the second part's chunks cannot be found with the first
                // part's grid.
                specs[0].tile_width = specs[0].tile_height = 16;
                specs[1].tile_width = specs[1].tile_height = 8;
            }
            // Sized by the channels' own formats: half and float.
            std::vector<unsigned char> extra(specs[1].image_bytes(true));
            for (size_t i = 0; i < extra.size(); ++i) extra[i] = uint8_t(Noise(uint32_t(i), 200));
            auto out = OIIO::ImageOutput::create(path);
            // All the headers of a multipart EXR file come before its pixels, so the first open
            // has to be given both specs; the second part is then reached by appending.
            ASSERT_TRUE(out->open(path, 2, specs)) << out->geterror();
            ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, first.data.data()));
            ASSERT_TRUE(out->open(path, specs[1], OIIO::ImageOutput::AppendSubimage));
            ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, extra.data()));
            ASSERT_TRUE(out->close());
        }
        const Written copied = Apply(path, dir / "copied.exr", kPaint, false);
        const Written full = Apply(path, dir / "full.exr", kPaint, true);
        ASSERT_EQ(copied.run.status, 0) << copied.run.err;
        ASSERT_EQ(full.run.status, 0) << full.run.err;
        ExpectSameFile(dir / "copied.exr", dir / "full.exr");
        // The second part's chunks count as well: the input holds it, and the run does not paint
        // it.
        EXPECT_GT(Count(copied.cost, "chunks_copied"), 0u) << copied.run.err;
        EXPECT_GT(Count(copied.cost, "chunks_encoded"), 0u);
        EXPECT_EQ(Count(copied.cost, "chunks_copied") + Count(copied.cost, "chunks_encoded"),
                  Count(full.cost, "chunks_encoded"));
        // The second part, header and pixels, on both paths.
        std::vector<OIIO::ImageSpec> second;
        std::vector<std::vector<unsigned char>> pixels;
        for (const std::string& file : {dir / "copied.exr", dir / "full.exr"}) {
            auto in = OIIO::ImageInput::open(file);
            // Read directly from the second part, in its own formats, so its stored bits can be
            // compared.
            ASSERT_TRUE(in && in->seek_subimage(1, 0)) << file;
            second.push_back(in->spec());
            pixels.emplace_back(second.back().image_bytes(true));
            ASSERT_TRUE(in->read_image(1, 0, 0, second.back().nchannels, TypeDesc::UNKNOWN,
                                       pixels.back().data()));
        }
        EXPECT_EQ(second[0].channelnames, second[1].channelnames);
        EXPECT_EQ(second[0].channelformats, second[1].channelformats);
        // Comparing the two outputs would not show a name lost on both paths, so the name is
        // checked against the input's.
        EXPECT_EQ(second[0].get_string_attribute("oiio:subimagename"), "extra");
        EXPECT_EQ(second[0].extra_attribs.size(), second[1].extra_attribs.size());
        for (const OIIO::ParamValue& p : second[0].extra_attribs) {
            const OIIO::ParamValue* q = second[1].find_attribute(p.name().string());
            ASSERT_TRUE(q) << p.name().string();
            EXPECT_EQ(p.get_string(), q->get_string()) << p.name().string();
        }
        EXPECT_TRUE(pixels[0] == pixels[1]);
    }
}

// Rows stored bottom first stay so, in every part, whether the untouched chunks may
// be copied or every chunk is encoded.
TEST(StoredChunks, RowsStoredBottomFirstStaySoOnBothPaths) {
    for (const int parts : {1, 2}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        ScratchDir dir;
        const std::string path = dir / "in.exr";
        WriteTestImage(dir / "first.exr", Frame(20, 40), {{"compression", "zip"}});
        const RawImage first = ReadRawImage(dir / "first.exr");
        std::vector<OIIO::ImageSpec> specs{first.spec,
                                           OIIO::ImageSpec(kWidth, kHeight, 1, TypeDesc::HALF)};
        // With one part this drops the second spec, so the same steps build both kinds of file.
        specs.resize(size_t(parts));
        for (size_t k = 0; k < specs.size(); ++k) {
            specs[k].attribute("openexr:lineOrder", "decreasingY");
            specs[k].attribute("oiio:subimagename", k == 0 ? "beauty" : "extra");
        }
        // One half channel is 2 bytes a pixel. The repeated byte makes each value 0x3c3c, an
        // ordinary number a little above 1.
        const std::vector<unsigned char> extra(size_t(kWidth) * kHeight * 2, 0x3c);
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out->open(path, parts, specs.data())) << out->geterror();
        ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, first.data.data()));
        if (parts == 2) {
            ASSERT_TRUE(out->open(path, specs[1], OIIO::ImageOutput::AppendSubimage));
            ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, extra.data()));
        }
        ASSERT_TRUE(out->close());
        const std::vector<int> stored = LineOrders(path);
        // Makes sure that the input really is stored bottom first in each part. If the writer had
        // ignored the attribute, the checks below would compare files in the usual order.
        ASSERT_EQ(stored, std::vector<int>(size_t(parts), int(EXR_LINEORDER_DECREASING_Y)));

        const Written copied = Apply(path, dir / "copied.exr", kPaint, false);
        const Written full = Apply(path, dir / "full.exr", kPaint, true);
        ASSERT_EQ(copied.run.status, 0) << copied.run.err;
        ASSERT_EQ(full.run.status, 0) << full.run.err;
        // Checked on its own and for each part, against the order read from the input.
        EXPECT_EQ(LineOrders(dir / "copied.exr"), stored);
        EXPECT_EQ(LineOrders(dir / "full.exr"), stored);
        ExpectSameFile(dir / "copied.exr", dir / "full.exr");
    }
}

namespace {

/// A frame of Frame()'s shape with IDs and a pass of its own in 32-bit integers.
TestImage WholeNumberFrame() {
    TestImage image = Frame(20, 40);
    // 32-bit integers now stand among half and float channels, so a channel's place in a stored
    // row depends on the sizes of those before it.
    image.types[5] = image.types[6] = TypeDesc::UINT32;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image.At(x, y, 6) = double(Noise(uint32_t(x + y), 4000000));
    return image;
}

LoadedFrame Load(const std::string& path, bool chosenOnly) {
    FrameInputs inputs{path, "", "", "", "", ""};
    // When set, the loader may leave the channels it did not choose in the file, to be fetched
    // when the output is written; `colourFile.partial` tells whether it did.
    inputs.chosenChannelsOnly = chosenOnly;
    LoadedFrame loaded;
    std::string error;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
    // failure the caller goes on with whatever `loaded` holds.
    EXPECT_TRUE(LoadFrame(inputs, loaded, error)) << error;
    return loaded;
}

/// Paints object 2 of `part` (`paint` sets a pixel's value from its index) and
/// writes it to copied.exr with stored chunks copied and to full.exr with every
/// chunk encoded, expecting the two files to be the same.
template <typename Paint>
void WriteCopiedAndFull(const ScratchDir& dir, LoadedFrame& part, Paint&& paint,
                        ChunkCounts& copied, ChunkCounts& full) {
    std::vector<uint8_t> selected(part.frame.PixelCount(), 0);
    // The frame is painted once, before the loop, so both writes start from the same pixels. It is
    // changed in place: a caller who needs the frame as read has to load it again.
    for (size_t i = 0; i < selected.size(); ++i)
        if (part.frame.objects[i] == 2) {
            selected[i] = 1;
            paint(part.frame.pixels[i], i);
        }
    WrittenParts colour;
    colour.colour = true;
    // Points to `selected`, which therefore has to outlive both writes below.
    const WrittenPixels written{&selected, colour};
    std::string error;
    // WriteFrameOutput runs in this process, so the variable is set here and not in a child's
    // environment. It has to be read at each write: a value remembered from the first one would
    // make both files by copying, and their comparison would say nothing.
    for (const char* every : {"0", "1"}) {
        ::setenv(EncodeEveryChunkVariable, every, 1);
        const std::string name = every[0] == '0' ? "copied.exr" : "full.exr";
        EXPECT_TRUE(WriteFrameOutput(dir / name, name, part, part.frame, written,
                                     FrameOutputOptions{}, error,
                                     every[0] == '0' ? &copied : &full))
            << error;
    }
    ::unsetenv(EncodeEveryChunkVariable);
    // in.exr has to stay unchanged until both writes are done, since a frame read in part still
    // needs it.
    ExpectSameFile(dir / "copied.exr", dir / "full.exr");
}

}  // namespace

TEST(StoredChunks, AFrameReadInPartHoldsWhatAWholeReadHolds) {
    struct Case {
        const char* name;
        TestImage image;
        std::vector<std::pair<std::string, std::string>> metadata;
        Tiles tiles = {};
    };
    const std::vector<Case> cases{
        {"half colour, float IDs, 75 rows in 16-row chunks",
         Frame(20, 40),
         {{"compression", "zip"}}},
        {"32-bit integer IDs and pass", WholeNumberFrame(), {{"compression", "piz"}}},
        {"rows of one a chunk", Frame(3, 9), {{"compression", "rle"}}},
        {"16 x 16 tiles past the window's edges",
         Frame(20, 40),
         {{"compression", "zip"}},
         {16, 16}},
        {"32-bit integer IDs and pass in 8 x 32 tiles",
         WholeNumberFrame(),
         {{"compression", "piz"}},
         {8, 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFrame(dir / "in.exr", c.image, c.metadata, {}, c.tiles);
        const LoadedFrame whole = Load(dir / "in.exr", false);
        const LoadedFrame part = Load(dir / "in.exr", true);
        ASSERT_FALSE(whole.colourFile.partial);
        // Without this the test could compare two whole reads and pass.
        ASSERT_TRUE(part.colourFile.partial);
        ASSERT_EQ(part.objectChannel, whole.objectChannel);
        // The depth and the extra pass stay in the file.
        const std::vector<std::string>& names = part.colourFile.ChannelNames();
        // The channel list still names all the channels of the file; Holds tells which of them
        // have values in memory. The depth and N.X are not used by the filter here, so they have
        // none.
        for (int k = 0; k < part.colourFile.spec.nchannels; ++k)
            EXPECT_EQ(part.colourFile.Holds(k),
                      names[size_t(k)] != "Z" && names[size_t(k)] != "N.X")
                << names[size_t(k)];
        const ColourChannels& rgba = part.colour;
        for (int k : {rgba.r, rgba.g, rgba.b, rgba.a, part.objectChannel}) {
            // Compared in the channel's stored type, so 32-bit integers are not rounded by way of
            // a float.
            const size_t size = part.colourFile.ChannelType(k).size();
            size_t differ = 0;
            // Differences are counted and checked once a channel: one line on a failure instead of
            // up to 2775.
            for (size_t i = 0; i < part.colourFile.PixelCount(); ++i)
                differ += std::memcmp(part.colourFile.Value(k, i), whole.colourFile.Value(k, i),
                                      size) != 0;
            EXPECT_EQ(differ, 0u) << names[size_t(k)];
        }
        // The frame built from the channels is compared too, since a correct buffer could still be
        // unpacked from the wrong place.
        EXPECT_TRUE(std::memcmp(part.frame.pixels.data(), whole.frame.pixels.data(),
                                whole.frame.PixelCount() * sizeof(BMM_Color_64)) == 0);
        EXPECT_EQ(part.frame.objects, whole.frame.objects);
    }
}

namespace {

/// `from` written again as `to` in 16 x 16 tiles with MIP levels down to one
/// pixel, the smaller levels zero.
void WriteMipMapped(const std::string& from, const std::string& to) {
    const RawImage raw = ReadRawImage(from);
    OIIO::ImageSpec spec = raw.spec;
    spec.tile_width = spec.tile_height = 16;
    // OpenImageIO's EXR writer lays out MIP levels when this attribute is set. Without it the file
    // has one level, and the opens below that append levels fail.
    spec.attribute("textureformat", "Plain Texture");
    auto out = OIIO::ImageOutput::create(to);
    ASSERT_TRUE(out && out->open(to, spec)) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, raw.data.data())) << out->geterror();
    // Halved with the remainder dropped, and never below 1: 37 x 75 is followed by 18 x 37, 9 x
    // 18, 4 x 9, 2 x 4, 1 x 2 and 1 x 1. The width reaches 1 first and has to stay there while the
    // height goes on.
    while (spec.width > 1 || spec.height > 1) {
        // The display size follows the data size, so each level is a full image of its own.
        spec.width = spec.full_width = std::max(1, spec.width / 2);
        spec.height = spec.full_height = std::max(1, spec.height / 2);
        ASSERT_TRUE(out->open(to, spec, OIIO::ImageOutput::AppendMIPLevel)) << out->geterror();
        const std::vector<unsigned char> zeros(spec.image_bytes(true));
        ASSERT_TRUE(out->write_image(TypeDesc::UNKNOWN, zeros.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close());
}

}  // namespace

TEST(StoredChunks, FilesTheChunkReadCannotTakeAreReadWhole) {
    ScratchDir dir;
    // Serves as the source of the MIP-mapped file and is not itself among the files checked.
    WriteTestImage(dir / "zip.exr", Frame(20, 40), {{"compression", "zip"}});
    WriteTestImage(dir / "lossy.exr", Frame(20, 40), {{"compression", "b44"}});
    WriteTestImage(dir / "bottom-first.exr", Frame(20, 40),
                   {{"compression", "zip"}, {"openexr:lineOrder", "decreasingY"}});
    WriteTestImage(dir / "frame.tif",
                   MakeImage(kWidth, kHeight, {"R", "G", "B", "A"}, TypeDesc::FLOAT), {});
    WriteMipMapped(dir / "zip.exr", dir / "mip-mapped.exr");
    // Lossy compression, another format, more than one level and rows from the bottom up: each is
    // a reason of its own to fall back to reading the whole file.
    for (const char* name : {"lossy.exr", "frame.tif", "mip-mapped.exr", "bottom-first.exr"}) {
        SCOPED_TRACE(name);
        const LoadedFrame part = Load(dir / name, true);
        const LoadedFrame whole = Load(dir / name, false);
        // A partial read was asked for and not given. The fallback is no error: Load has already
        // checked that the frame was read.
        EXPECT_FALSE(part.colourFile.partial);
        EXPECT_TRUE(part.colourFile.data == whole.colourFile.data);
    }
}

TEST(StoredChunks, AnInputChangedUnderAFrameReadInPartFailsItsOutput) {
    // The channels left in the file are gone with it: writing them from the new
    // file would mix two frames.
    for (const Tiles tiles : {Tiles{}, Tiles{16, 16}}) {
        SCOPED_TRACE(tiles.width ? "tiles" : "rows");
        ScratchDir dir;
        const std::vector<std::pair<std::string, std::string>> zip{{"compression", "zip"}};
        WriteFrame(dir / "in.exr", Frame(20, 40), zip, {}, tiles);
        LoadedFrame loaded = Load(dir / "in.exr", true);
        // If the frame had been read whole, the output could be made from memory and the failure
        // expected below would not come.
        ASSERT_TRUE(loaded.colourFile.partial);
        std::vector<uint8_t> selected;
        const WrittenPixels written = PaintTopLeftPixel(loaded, selected);
        // As in the test of a whole read, the new file has the same layout and size and differs in
        // its IDs.
        WriteFrame(dir / "in.exr", Frame(50, 60), zip, {}, tiles);
        std::string error;
        // There the output could still be made from memory; here the depth and N.X were never
        // read, and the only file that could give them is no longer the same one.
        EXPECT_FALSE(WriteFrameOutput(dir / "out.exr", "out.exr", loaded, loaded.frame, written,
                                      FrameOutputOptions{}, error));
        EXPECT_NE(error.find("in.exr changed while its frame was made"), std::string::npos)
            << error;
        // The failed write leaves nothing behind, under the output's name or another.
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.exr"});
    }
}

namespace {

/// Of the first part's chunks, how many are stored as they unpack (the
/// compression did not pay) and how many compressed.
std::pair<int, int> RawAndCompressedChunks(const std::string& path) {
    std::pair<int, int> counts{0, 0};
    exr_context_t file = nullptr;
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    int chunks = 0, lines = 0;
    exr_attr_box2i_t window;
    // Each query runs only if the ones before it succeeded, so `chunks`, `lines` and `window` are
    // used below only when all of them were filled in.
    if (exr_start_read(&file, path.c_str(), &init) != EXR_ERR_SUCCESS ||
        exr_get_chunk_count(file, 0, &chunks) != EXR_ERR_SUCCESS ||
        exr_get_scanlines_per_chunk(file, 0, &lines) != EXR_ERR_SUCCESS ||
        exr_get_data_window(file, 0, &window) != EXR_ERR_SUCCESS) {
        ADD_FAILURE() << "cannot read the header of " << path;
        return counts;
    }
    for (int k = 0; k < chunks; ++k) {
        exr_chunk_info_t info;
        // A chunk is asked for by a row in the file's coordinates, which start at the data
        // window's top and not at zero.
        EXPECT_EQ(exr_read_scanline_chunk_info(file, 0, window.min.y + k * lines, &info),
                  EXR_ERR_SUCCESS);
        // EXR keeps a chunk as it is when compressing does not make it smaller, so equal sizes
        // mark one that was stored unpacked.
        ++(info.packed_size == info.unpacked_size ? counts.first : counts.second);
    }
    exr_finish(&file);
    return counts;
}

/// Sets OpenImageIO's threads for a scope.
struct LibraryThreads {
    // `before` is read while the members are set up, ahead of the body that changes the value.
    explicit LibraryThreads(int n) : before(OIIO::get_int_attribute("threads", 0)) {
        OIIO::attribute("threads", n);
    }
    // A destructor, so the setting is put back also when an ASSERT leaves the test early.
    ~LibraryThreads() { OIIO::attribute("threads", before); }
    int before;
};

}  // namespace

TEST(StoredChunks, WorkersCarryingAPipelineFromChunkToChunkGiveEachChunkItsOwnPixels) {
    // Each worker keeps its buffers from chunk to chunk: a chunk stored as it
    // unpacks among deflated ones, and the shorter last chunk, must come out as
    // if each were decoded and encoded alone.
    constexpr int width = 37, height = 150;
    TestImage image =
        MakeImage(width, height, {"R", "G", "B", "A", "IndexOB", "Z"}, TypeDesc::FLOAT);
    image.types[4] = TypeDesc::HALF;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Chunks of noise in every bit do not deflate; the rest does.
            const int chunk = y / 16;
            // 150 rows make ten chunks, the last of 6 rows. Chunks 1 and 3 are noisy between
            // neighbours that deflate, and chunk 9 is both noisy and short, so a buffer or a size
            // kept from the chunk before would show.
            const bool noisy = chunk == 1 || chunk == 3 || chunk == 9;
            const uint32_t seed = uint32_t(y * width + x) * 8;
            for (int c : {0, 1, 2, 3, 5}) {
                // Two draws of 16 bits are joined, one for each half of the float, so that no part
                // of it is regular enough to compress.
                uint32_t bits = Noise(seed + uint32_t(c), 1u << 16) << 16 |
                                Noise(seed + uint32_t(c) + 7919, 1u << 16);
                // An exponent of all ones means infinity or NaN. Clearing its top bit leaves an
                // ordinary number: 0x7fc00000 becomes 0x3fc00000, which is 1.5.
                if ((bits & 0x7f800000u) == 0x7f800000u) bits &= 0xbfffffffu;  // no NaN
                float f;
                std::memcpy(&f, &bits, sizeof f);
                // The quiet chunks hold the same ramp in each row, which deflates well.
                image.At(x, y, c) = noisy ? double(f) : 0.5 + 0.001 * x;
            }
            const bool object = y >= 10 && y < 100 && x > 5 && x < 30;
            // In a noisy chunk the object keeps the columns 9, 18 and 27, and the random IDs start
            // at 3, so none of them is object 2 by chance. Elsewhere the object fills its box.
            image.At(x, y, 4) =
                noisy ? (object && x % 9 == 0 ? 2 : 3 + Noise(seed, 2040)) : (object ? 2 : 1);
        }
    ScratchDir dir;
    WriteTestImage(dir / "in.exr", image, {{"compression", "zip"}});
    const std::pair<int, int> stored = RawAndCompressedChunks(dir / "in.exr");
    // Checks that the file has both kinds of chunk, since the test depends on their following one
    // another.
    ASSERT_GT(stored.first, 1) << "the noisy chunks are stored as they unpack";
    ASSERT_GT(stored.second, 1);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // Set before the loads, so it holds for reading as well as for writing. With one thread,
        // the same buffers can meet all the chunks in turn.
        const LibraryThreads scope(threads);
        const LoadedFrame whole = Load(dir / "in.exr", false);
        LoadedFrame part = Load(dir / "in.exr", true);
        ASSERT_TRUE(part.colourFile.partial);
        for (int k = 0; k < part.colourFile.spec.nchannels; ++k) {
            // A channel left in the file has no values here to compare.
            if (!part.colourFile.Holds(k)) continue;
            size_t differ = 0;
            for (size_t i = 0; i < part.colourFile.PixelCount(); ++i)
                differ += std::memcmp(part.colourFile.Value(k, i), whole.colourFile.Value(k, i),
                                      part.colourFile.ChannelType(k).size()) != 0;
            EXPECT_EQ(differ, 0u) << part.colourFile.ChannelNames()[size_t(k)];
        }
        ChunkCounts copied, full;
        WriteCopiedAndFull(
            dir, part, [](BMM_Color_64& p, size_t i) { p.g = uint16_t(i * 13); }, copied, full);
        // The object's rows 10 to 99 meet chunks 0 to 6, which are the seven encoded; 7, 8 and 9
        // are copied, the noisy short one among them.
        EXPECT_EQ(copied.copied, 3u) << "the chunks below the object";
        EXPECT_EQ(copied.encoded, 7u);
    }
}

TEST(StoredChunks, ManyChunksMadeSideBySideAreWrittenInTheFilesOrder) {
    // Bands of the object every 28 rows leave touched and untouched chunks
    // interleaved, many more than the chunks held in flight at once: each must
    // land in its place, whatever thread made it and whenever it finished.
    constexpr int width = 37, height = 200;
    TestImage image = MakeImage(width, height, {"R", "G", "B", "A", "IndexOB"}, TypeDesc::HALF);
    // Seven rows in each 28: 0 to 6, 28 to 34, 56 to 62 and so on, down to a last band cut off at
    // row 199.
    const auto inBand = [](int y) { return (y / 7) % 4 == 0; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t seed = uint32_t(y * width + x);
            for (int c = 0; c < 4; ++c)
                image.At(x, y, c) = double(Noise(seed * 5 + uint32_t(c), 1000)) / 999.0;
            image.At(x, y, 4) = inBand(y) && x > 5 && x < 30 ? 2 : 1;
        }
    struct Case {
        const char* name;
        const char* compression;
        int rows;  ///< a chunk's rows
        Tiles tiles;
    };
    const std::vector<Case> cases{
        {"zip, 16 rows a chunk", "zip", 16, {}},
        {"rle, a row a chunk", "rle", 1, {}},
        {"zip tiles of 8 x 8", "zip", 8, {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFrame(dir / "in.exr", image, {{"compression", c.compression}}, {}, c.tiles);
        // The counts are worked out here from the bands alone, apart from the code under test. For
        // 16 rows a chunk they give 13 chunks with 10 touched; for a row a chunk, 200 with 53; for
        // the tiles, 125 with 44.
        size_t touched = 0, chunks = 0;
        for (int top = 0; top < height; top += c.rows) {
            bool any = false;
            // Cut off at the image's height: with 16 rows a chunk, the last chunk holds rows 192
            // to 199.
            for (int y = top; y < std::min(height, top + c.rows); ++y) any = any || inBand(y);
            // 37 columns in tiles of 8 make (37 + 7) / 8 = 5 across, the last one 5 wide; a chunk
            // of rows spans the whole width and counts as one.
            const size_t across = c.tiles.width ? size_t(width + 7) / 8 : 1;
            // A band spans every tile of its rows: columns 6 to 29 meet 4 of 5.
            const size_t hit = c.tiles.width ? 4 : 1;
            chunks += across;
            touched += any ? hit : 0;
        }
        for (const int threads : {1, 2, 7}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const LibraryThreads scope(threads);
            // Loaded again for each thread count, because the helper paints the frame in place and
            // the read itself should run with that many threads.
            LoadedFrame part = Load(dir / "in.exr", true);
            ChunkCounts copied, full;
            WriteCopiedAndFull(
                dir, part, [](BMM_Color_64& p, size_t i) { p.r = uint16_t(i * 29); }, copied, full);
            // The counts may not depend on the number of threads. That each chunk also landed in
            // its place is checked inside the helper, which compares the copied file with the
            // fully encoded one.
            EXPECT_EQ(copied.encoded, touched);
            EXPECT_EQ(copied.copied, chunks - touched);
        }
    }
}
