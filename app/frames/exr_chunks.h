#pragma once
/// EXR files chunk by chunk through the library's core interface: a context over
/// a file or a buffer, and the decoding of one chunk (a block of rows or a tile)
/// into the channels asked for.

#include <OpenEXR/openexr.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frames/exr_zip.h"

/// One core-API context, with what its stream and error callbacks need.
struct ExrStream {
    const std::vector<unsigned char>* memory = nullptr;  ///< read from memory, else from fd
    int fd = -1;
    uint64_t size = 0;
    std::mutex mutex;
    std::string failure;  ///< the first failed write
    exr_context_t context = nullptr;

    ExrStream() = default;
    ExrStream(const ExrStream&) = delete;
    ExrStream& operator=(const ExrStream&) = delete;
    ~ExrStream();
    void Note(const std::string& what);
};

/// Callbacks reading from the stream's buffer or file and writing to its file,
/// with the library's own messages silenced: each call's result says what failed.
exr_context_initializer_t ExrInitializer(ExrStream& s);

/// Opens `path` for reading into `s`; false when it is no EXR the library reads.
bool OpenExrForReading(const std::string& path, ExrStream& s);

/// Where one channel of a chunk goes: `base` is pixel (0, first row of the
/// data window) of that channel, and pixels lie `pixelStride` bytes apart, rows
/// `lineStride` bytes apart.
struct ChannelTarget {
    std::string name;
    unsigned char* base = nullptr;
    size_t pixelStride = 0;
    size_t lineStride = 0;
};

/// Decodes chunks of one part, one after another on one thread, through one
/// pipeline: its buffers are allocated for the first chunk and reused for the
/// rest, so a worker maps and faults them in once a pass, not once a chunk.
class ChunkDecoder {
  public:
    ChunkDecoder(exr_const_context_t context, int part) : context_(context), part_(part) {}
    ChunkDecoder(const ChunkDecoder&) = delete;
    ChunkDecoder& operator=(const ChunkDecoder&) = delete;
    ~ChunkDecoder() { Reset(); }

    exr_const_context_t Context() const { return context_; }
    int Part() const { return part_; }

    /// Decodes the chunk `info` describes, its first pixel `row` rows below and
    /// `column` columns right of each target's base. Channels are matched by
    /// name on the first call, and every later call must name the same ones in
    /// the same order. False with `error` set.
    bool Decode(const exr_chunk_info_t& info, size_t row, size_t column,
                const std::vector<ChannelTarget>& targets, std::string& error);

  private:
    bool Start(const exr_chunk_info_t& info, const std::vector<ChannelTarget>& targets,
               std::string& error);
    void Reset();

    exr_const_context_t context_;
    int part_;
    exr_decode_pipeline_t decoder_{};
    bool started_ = false;
    bool zip_ = false;  ///< the part's chunks inflate through `codec_`
    ZipCodec codec_;
    std::vector<int> match_;  ///< each channel's target, -1 for one left packed
};

/// Decodes the scanline chunk of `part` holding row `y` (file coordinates),
/// unpacking only the channels in `targets` and leaving every other one packed.
/// Channels are matched by name; one named that the part lacks fails the decode.
/// False with `error` set.
bool DecodeScanlineChunk(exr_const_context_t context, int part, int y, int firstY,
                         const std::vector<ChannelTarget>& targets, std::string& error);
/// The same through `decoder`, which a worker keeps from chunk to chunk.
bool DecodeScanlineChunk(ChunkDecoder& decoder, int y, int firstY,
                         const std::vector<ChannelTarget>& targets, std::string& error);

/// The tiles of a part stored in one level: their size, and how many lie across
/// and down its data window, whose first pixel is (`x`, `y`). The tiles at the
/// right and bottom edges hold only what is left of the window.
struct TileGrid {
    int x = 0, y = 0;
    int64_t windowWidth = 0, windowHeight = 0;
    int width = 0, height = 0;
    int64_t across = 0, down = 0;
    int64_t Count() const { return across * down; }
    int Columns(int64_t tileX) const {
        return int(std::min<int64_t>(width, windowWidth - tileX * width));
    }
    int Rows(int64_t tileY) const {
        return int(std::min<int64_t>(height, windowHeight - tileY * height));
    }
};

/// Fills `grid` when `part` is tiled in one level (no MIP or RIP levels) and the
/// library counts its chunks as the grid's tiles; false otherwise.
bool SingleLevelTiles(exr_const_context_t context, int part, TileGrid& grid);

/// Decodes tile (`tileX`, `tileY`) of `part`, laid out as `grid`, unpacking only
/// the channels in `targets`, whose `base` here is pixel (`originX`, `originY`)
/// in file coordinates, which the tile's pixels lie at or right of and below.
/// False with `error` set, as DecodeScanlineChunk.
bool DecodeTileChunk(exr_const_context_t context, int part, const TileGrid& grid, int64_t tileX,
                     int64_t tileY, int originX, int originY,
                     const std::vector<ChannelTarget>& targets, std::string& error);
/// The same through `decoder`, which a worker keeps from tile to tile.
bool DecodeTileChunk(ChunkDecoder& decoder, const TileGrid& grid, int64_t tileX, int64_t tileY,
                     int originX, int originY, const std::vector<ChannelTarget>& targets,
                     std::string& error);

/// True when every channel of `part` has one sample a pixel each way.
bool FullySampled(exr_const_context_t context, int part);

/// Compressions that give back exactly what was encoded: a chunk of one decodes
/// to the values today's writer would store, whichever encoder wrote it.
bool LosslessExrCompression(const OIIO::ImageSpec& spec);
