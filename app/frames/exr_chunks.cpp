/*
 * Connects OpenEXR's core interface to an `ExrStream` through callbacks, and decodes single chunks
 * into memory the caller lays out. The two chunk functions look up a chunk's info, turn its file
 * position into a row and column offset from the targets, and hand both to `ChunkDecoder::Decode`.
 * The decoder sets its pipeline up on the first chunk and moves it along for later ones, until a
 * failure resets it. Tiled parts need a grid from `SingleLevelTiles` first, since tile positions
 * and edge sizes are computed from it.
 */
#include "frames/exr_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/format_traits.h"

namespace {

/// The library's messages go nowhere: each call's result says what failed, and
/// the context is still locked while they are made.
void Quiet(exr_const_context_t, exr_result_t, const char*) {}

int64_t ReadStream(exr_const_context_t, void* data, void* buffer, uint64_t size, uint64_t offset,
                   exr_stream_error_func_ptr_t) {
    ExrStream& s = *static_cast<ExrStream*>(data);
    // A read at or past the end gives 0 bytes, and one that crosses it is cut short. The test also
    // keeps the subtraction below from wrapping round.
    if (offset >= s.size) return 0;
    const uint64_t n = std::min(size, s.size - offset);
    if (s.memory) {
        std::memcpy(buffer, s.memory->data() + offset, n);
        return int64_t(n);
    }
    uint64_t done = 0;
    while (done < n) {
        const ssize_t got =
            pread(s.fd, static_cast<char*>(buffer) + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // An error or an early end after some bytes returns the count so far; -1 is kept for a
        // read that got nothing.
        if (got <= 0) return done > 0 ? int64_t(done) : -1;
        done += uint64_t(got);
    }
    return int64_t(done);
}

int64_t StreamSize(exr_const_context_t, void* data) {
    return int64_t(static_cast<ExrStream*>(data)->size);
}

int64_t WriteStream(exr_const_context_t, void* data, const void* buffer, uint64_t size,
                    uint64_t offset, exr_stream_error_func_ptr_t) {
    // Writes go to `fd` even when `memory` is set; that buffer serves reads only.
    ExrStream& s = *static_cast<ExrStream*>(data);
    uint64_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(s.fd, static_cast<const char*>(buffer) + done, size - done,
                                   off_t(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk instead of
            // looping for ever.
            s.Note(std::string("a write failed: ") + std::strerror(put < 0 ? errno : ENOSPC));
            return -1;
        }
        done += uint64_t(put);
    }
    return int64_t(done);
}

}  // namespace

ExrStream::~ExrStream() {
    // The context goes first, because its callbacks use the descriptor for as long as it lives.
    if (context) exr_finish(&context);
    if (fd >= 0) ::close(fd);
}

void ExrStream::Note(const std::string& what) {
    // Writers on several threads may fail together; the lock lets one message in, and later ones,
    // often mere consequences, do not replace it.
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = what;
}

exr_context_initializer_t ExrInitializer(ExrStream& s) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = Quiet;
    // The context keeps this pointer and passes it to each callback, so `s` must stay at its
    // address and outlive the context.
    init.user_data = &s;
    init.read_fn = ReadStream;
    init.size_fn = StreamSize;
    init.write_fn = WriteStream;
    return init;
}

bool OpenExrForReading(const std::string& path, ExrStream& s) {
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular-file test below
    // then turns such a path away. On failure the descriptor stays in `s`, whose destructor closes
    // it.
    s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (s.fd < 0 || fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Must be set before `exr_start_read`, whose first reads already go through the callbacks and
    // are bounded by it.
    s.size = uint64_t(st.st_size);
    const exr_context_initializer_t init = ExrInitializer(s);
    return exr_start_read(&s.context, path.c_str(), &init) == EXR_ERR_SUCCESS;
}

bool FullySampled(exr_const_context_t context, int part) {
    const exr_attr_chlist_t* list = nullptr;
    if (exr_get_channels(context, part, &list) != EXR_ERR_SUCCESS || !list) return false;
    for (int c = 0; c < list->num_channels; ++c)
        if (list->entries[c].x_sampling != 1 || list->entries[c].y_sampling != 1) return false;
    return true;
}

void ChunkDecoder::Reset() {
    // Only an initialised pipeline is destroyed. Clearing the state as well makes the next
    // `Decode` go through `Start` and match the channels again.
    if (started_) exr_decoding_destroy(context_, &decoder_);
    decoder_ = exr_decode_pipeline_t{};
    started_ = false;
    match_.clear();
}

bool ChunkDecoder::Start(const exr_chunk_info_t& info, const std::vector<ChannelTarget>& targets,
                         std::string& error) {
    const exr_result_t rv = exr_decoding_initialize(context_, part_, &info, &decoder_);
    if (rv != EXR_ERR_SUCCESS) {
        decoder_ = exr_decode_pipeline_t{};
        error = exr_get_error_code_as_string(rv);
        return false;
    }
    started_ = true;
    // Flat ZIP parts inflate through the worker's own codec; any other
    // compression, and deep parts, keep the library's routines.
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
    zip_ = exr_get_compression(context_, part_, &compression) == EXR_ERR_SUCCESS &&
           exr_get_storage(context_, part_, &storage) == EXR_ERR_SUCCESS &&
           (storage == EXR_STORAGE_SCANLINE || storage == EXR_STORAGE_TILED) &&
           ZipCodec::Handles(compression);
    size_t matched = 0;
    // Maps file channels to targets: a file with A, B, G, R and targets B, G, R gives -1, 0, 1, 2,
    // with 3 matched.
    match_.assign(size_t(std::max<int16_t>(0, decoder_.channel_count)), -1);
    for (int c = 0; c < decoder_.channel_count; ++c) {
        exr_coding_channel_info_t& ch = decoder_.channels[c];
        for (size_t t = 0; t < targets.size(); ++t) {
            if (targets[t].name != ch.channel_name) continue;
            match_[size_t(c)] = int(t);
            // Asks for the file's own sample type, so nothing is converted and a target's strides
            // must suit that type.
            ch.user_bytes_per_element = ch.bytes_per_element;
            ch.user_data_type = ch.data_type;
            ++matched;
            break;
        }
    }
    if (matched != targets.size()) {
        Reset();
        error = "a channel is missing from the file";
        return false;
    }
    return true;
}

bool ChunkDecoder::Decode(const exr_chunk_info_t& info, size_t row, size_t column,
                          const std::vector<ChannelTarget>& targets, std::string& error) {
    exr_result_t rv = EXR_ERR_SUCCESS;
    if (!started_) {
        if (!Start(info, targets, error)) return false;
    } else {
        // Moves the pipeline to this chunk, its buffers kept; the last chunk
        // and the edge tiles may be smaller.
        rv = exr_decoding_update(context_, part_, &info, &decoder_);
    }
    if (rv == EXR_ERR_SUCCESS) {
        for (int c = 0; c < decoder_.channel_count; ++c) {
            exr_coding_channel_info_t& ch = decoder_.channels[c];
            const int t = match_[size_t(c)];
            // A null pointer leaves the channel packed. It is set afresh each time because the
            // pipeline still holds the last chunk's pointers.
            ch.decode_to_ptr = nullptr;
            if (t < 0) continue;
            const ChannelTarget& target = targets[size_t(t)];
            ch.decode_to_ptr = target.base + row * target.lineStride + column * target.pixelStride;
            ch.user_pixel_stride = int32_t(target.pixelStride);
            ch.user_line_stride = int32_t(target.lineStride);
        }
        // Chosen again for each chunk: the routines follow where its pixels go.
        rv = exr_decoding_choose_default_routines(context_, part_, &decoder_);
    }
    if (rv == EXR_ERR_SUCCESS && zip_ && decoder_.decompress_fn) {
        // Has to follow the choice of default routines, which would put the library's own function
        // back. The hook goes in only where the library picked a decompressor.
        decoder_.decompress_fn = ZipCodec::DecompressHook;
        decoder_.decoding_user_data = &codec_;
    }
    if (rv == EXR_ERR_SUCCESS) rv = exr_decoding_run(context_, part_, &decoder_);
    if (rv != EXR_ERR_SUCCESS) {
        // A failed run may leave the pipeline part way: the next chunk starts afresh.
        Reset();
        error = exr_get_error_code_as_string(rv);
        return false;
    }
    return true;
}

bool DecodeScanlineChunk(ChunkDecoder& decoder, int y, int firstY,
                         const std::vector<ChannelTarget>& targets, std::string& error) {
    exr_chunk_info_t info;
    const exr_result_t rv =
        exr_read_scanline_chunk_info(decoder.Context(), decoder.Part(), y, &info);
    if (rv != EXR_ERR_SUCCESS) {
        error = exr_get_error_code_as_string(rv);
        return false;
    }
    // `y` may be any row of the chunk; the offset comes from the chunk's first row. With 16-row
    // chunks and a window starting at 0, row 37 lies in the chunk starting at 32, so with `firstY`
    // 0 it is written from row 32.
    return decoder.Decode(info, size_t(info.start_y - firstY), 0, targets, error);
}

bool DecodeScanlineChunk(exr_const_context_t context, int part, int y, int firstY,
                         const std::vector<ChannelTarget>& targets, std::string& error) {
    // This pipeline lasts for one chunk, so its buffers are allocated and freed on each call.
    ChunkDecoder decoder(context, part);
    return DecodeScanlineChunk(decoder, y, firstY, targets, error);
}

bool SingleLevelTiles(exr_const_context_t context, int part, TileGrid& grid) {
    exr_storage_t storage;
    uint32_t width = 0, height = 0;
    exr_tile_level_mode_t levels;
    exr_tile_round_mode_t round;
    int32_t levelsX = 0, levelsY = 0;
    exr_attr_box2i_t window;
    int chunks = 0;
    // The tests run in order and stop at the first failure, so no value is used before the call
    // that fills it has succeeded. The size limits let the tile sides fit the grid's int fields.
    if (exr_get_storage(context, part, &storage) != EXR_ERR_SUCCESS ||
        storage != EXR_STORAGE_TILED ||
        exr_get_tile_descriptor(context, part, &width, &height, &levels, &round) !=
            EXR_ERR_SUCCESS ||
        levels != EXR_TILE_ONE_LEVEL ||
        exr_get_tile_levels(context, part, &levelsX, &levelsY) != EXR_ERR_SUCCESS || levelsX != 1 ||
        levelsY != 1 || exr_get_data_window(context, part, &window) != EXR_ERR_SUCCESS ||
        exr_get_chunk_count(context, part, &chunks) != EXR_ERR_SUCCESS || width == 0 ||
        height == 0 || width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
        return false;
    grid.x = window.min.x;
    grid.y = window.min.y;
    // Widened before subtracting, as the span between two int corners can exceed an int.
    grid.windowWidth = int64_t(window.max.x) - window.min.x + 1;
    grid.windowHeight = int64_t(window.max.y) - window.min.y + 1;
    grid.width = int(width);
    grid.height = int(height);
    if (grid.windowWidth <= 0 || grid.windowHeight <= 0) return false;
    // Rounded up to count partial edge tiles: 1920 x 1080 in tiles of 64 gives 30 across and 17
    // down, the last row holding 1080 - 16 * 64 = 56 rows.
    grid.across = (grid.windowWidth + grid.width - 1) / grid.width;
    grid.down = (grid.windowHeight + grid.height - 1) / grid.height;
    // On a mismatch `grid` is already filled in, so callers must go by the result and not by its
    // contents.
    return grid.Count() == chunks;
}

bool DecodeTileChunk(ChunkDecoder& decoder, const TileGrid& grid, int64_t tileX, int64_t tileY,
                     int originX, int originY, const std::vector<ChannelTarget>& targets,
                     std::string& error) {
    exr_chunk_info_t info;
    const exr_result_t rv = exr_read_tile_chunk_info(decoder.Context(), decoder.Part(), int(tileX),
                                                     int(tileY), 0, 0, &info);
    if (rv != EXR_ERR_SUCCESS) {
        error = exr_get_error_code_as_string(rv);
        return false;
    }
    // File coordinates relative to the targets' origin: with the window and the origin both at x =
    // -10, tile 2 of width 64 starts at column 128. A negative result must be refused before the
    // casts to size_t below.
    const int64_t left = grid.x + tileX * grid.width - originX;
    const int64_t top = grid.y + tileY * grid.height - originY;
    // The decoder writes the rectangle the chunk info gives: it must be the
    // tile's own, clipped to the window, or it would write past the targets.
    if (left < 0 || top < 0 || info.width != grid.Columns(tileX) ||
        info.height != grid.Rows(tileY)) {
        error = "a tile does not lie where the header puts it";
        return false;
    }
    return decoder.Decode(info, size_t(top), size_t(left), targets, error);
}

bool DecodeTileChunk(exr_const_context_t context, int part, const TileGrid& grid, int64_t tileX,
                     int64_t tileY, int originX, int originY,
                     const std::vector<ChannelTarget>& targets, std::string& error) {
    ChunkDecoder decoder(context, part);
    return DecodeTileChunk(decoder, grid, tileX, tileY, originX, originY, targets, error);
}

bool LosslessExrCompression(const OIIO::ImageSpec& spec) {
    // The format row knows which compressions change values; only those that
    // change none, whatever a channel's type, give back chunks worth copying.
    const FormatCompression* c =
        TraitsOf("openexr").Compression(spec.get_string_attribute("compression", "zip"));
    return c && !c->changesHalf && !c->changesFloat;
}
