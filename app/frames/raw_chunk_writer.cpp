#include "frames/raw_chunk_writer.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/parallel.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "frames/core_share.h"
#include "frames/exr_chunks.h"
#include "frames/exr_zip.h"

namespace {

bool SameChannels(const OIIO::ImageSpec& a, const OIIO::ImageSpec& b) {
    if (a.nchannels != b.nchannels || a.channelnames != b.channelnames) return false;
    for (int c = 0; c < a.nchannels; ++c)
        if (a.channelformat(c) != b.channelformat(c)) return false;
    return true;
}

/// The header OpenImageIO writes for `specs` (one a part), as its first bytes would
/// be on disk. A single part is written to memory; OpenImageIO writes several
/// parts only to a named file, so those go to `path`, the output's own
/// temporary, which is written again from its start afterwards.
bool HeaderFor(const std::vector<OIIO::ImageSpec>& specs, const std::string& path,
               std::vector<unsigned char>& bytes) {
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create("openexr");
    if (!out) return false;
    bool opened = false;
    if (specs.size() == 1) {
        OIIO::Filesystem::IOVecOutput proxy(bytes);
        OIIO::ImageSpec through = specs[0];
        OIIO::Filesystem::IOProxy* p = &proxy;
        through.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &p);
        opened = out->open("header.exr", through);
        // The header is written by the open; the pixels never follow.
        out.reset();
    } else {
        opened = out->open(path, int(specs.size()), specs.data());
        out.reset();
        if (opened) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            opened = fd >= 0;
            if (opened) {
                const uint64_t size = StampOf(fd).size;
                bytes.resize(size_t(size));
                opened = size > 0 && pread(fd, bytes.data(), bytes.size(), 0) == ssize_t(size);
                ::close(fd);
            }
        }
    }
    OIIO::geterror();
    return opened && !bytes.empty();
}

bool SameChannelList(exr_const_context_t a, exr_const_context_t b, int part) {
    const exr_attr_chlist_t* x = nullptr;
    const exr_attr_chlist_t* y = nullptr;
    if (exr_get_channels(a, part, &x) != EXR_ERR_SUCCESS ||
        exr_get_channels(b, part, &y) != EXR_ERR_SUCCESS || !x || !y ||
        x->num_channels != y->num_channels)
        return false;
    for (int c = 0; c < x->num_channels; ++c) {
        const exr_attr_chlist_entry_t& p = x->entries[c];
        const exr_attr_chlist_entry_t& q = y->entries[c];
        if (p.name.length != q.name.length ||
            std::memcmp(p.name.str, q.name.str, size_t(p.name.length)) != 0 ||
            p.pixel_type != q.pixel_type || p.x_sampling != 1 || p.y_sampling != 1 ||
            q.x_sampling != 1 || q.y_sampling != 1)
            return false;
    }
    return true;
}

/// True when both are scanlines, or both tiles of one size in one level.
bool SameStorage(exr_const_context_t a, exr_const_context_t b, int part) {
    exr_storage_t sa, sb;
    if (exr_get_storage(a, part, &sa) != EXR_ERR_SUCCESS ||
        exr_get_storage(b, part, &sb) != EXR_ERR_SUCCESS || sa != sb)
        return false;
    if (sa == EXR_STORAGE_SCANLINE) return true;
    TileGrid ta, tb;
    return SingleLevelTiles(a, part, ta) && SingleLevelTiles(b, part, tb) && ta.width == tb.width &&
           ta.height == tb.height;
}

/// True when the chunks of `part` of `a` are those of `b`: scanlines in both or
/// tiles of one size, the same channels, compression and data window.
bool SameChunks(exr_const_context_t a, exr_const_context_t b, int part) {
    exr_compression_t ca, cb;
    exr_attr_box2i_t wa, wb;
    return SameStorage(a, b, part) && exr_get_compression(a, part, &ca) == EXR_ERR_SUCCESS &&
           exr_get_compression(b, part, &cb) == EXR_ERR_SUCCESS && ca == cb &&
           exr_get_data_window(a, part, &wa) == EXR_ERR_SUCCESS &&
           exr_get_data_window(b, part, &wb) == EXR_ERR_SUCCESS && wa.min.x == wb.min.x &&
           wa.min.y == wb.min.y && wa.max.x == wb.max.x && wa.max.y == wb.max.y &&
           SameChannelList(a, b, part);
}

/// Copies every tile of `part` of `in` to `out` as stored, in the file's order.
bool CopyTiles(ExrStream& in, ExrStream& out, int part, size_t& copied) {
    TileGrid grid;
    if (!SingleLevelTiles(out.context, part, grid)) return false;
    std::vector<unsigned char> bytes;
    for (int64_t k = 0; k < grid.Count(); ++k) {
        const int tileX = int(k % grid.across), tileY = int(k / grid.across);
        exr_chunk_info_t info;
        if (exr_read_tile_chunk_info(in.context, part, tileX, tileY, 0, 0, &info) !=
                EXR_ERR_SUCCESS ||
            info.packed_size == 0 || info.packed_size > in.size)
            return false;
        bytes.resize(size_t(info.packed_size));
        if (exr_read_chunk(in.context, part, &info, bytes.data()) != EXR_ERR_SUCCESS ||
            exr_write_tile_chunk(out.context, part, tileX, tileY, 0, 0, bytes.data(),
                                 bytes.size()) != EXR_ERR_SUCCESS)
            return false;
        ++copied;
    }
    return true;
}

/// Copies every chunk of `part` of `in` to `out` as stored, in the file's order.
bool CopyPart(ExrStream& in, ExrStream& out, int part, size_t& copied) {
    exr_storage_t storage;
    if (exr_get_storage(out.context, part, &storage) != EXR_ERR_SUCCESS) return false;
    if (storage == EXR_STORAGE_TILED) return CopyTiles(in, out, part, copied);
    int count = 0, lines = 0;
    exr_attr_box2i_t window;
    if (exr_get_chunk_count(out.context, part, &count) != EXR_ERR_SUCCESS ||
        exr_get_scanlines_per_chunk(out.context, part, &lines) != EXR_ERR_SUCCESS ||
        exr_get_data_window(out.context, part, &window) != EXR_ERR_SUCCESS || lines <= 0)
        return false;
    exr_lineorder_t order = EXR_LINEORDER_INCREASING_Y;
    if (exr_get_lineorder(out.context, part, &order) != EXR_ERR_SUCCESS) return false;
    std::vector<unsigned char> bytes;
    for (int k = 0; k < count; ++k) {
        const int index = order == EXR_LINEORDER_DECREASING_Y ? count - 1 - k : k;
        const int y = window.min.y + index * lines;
        exr_chunk_info_t info;
        if (exr_read_scanline_chunk_info(in.context, part, y, &info) != EXR_ERR_SUCCESS ||
            info.packed_size == 0 || info.packed_size > in.size)
            return false;
        bytes.resize(size_t(info.packed_size));
        if (exr_read_chunk(in.context, part, &info, bytes.data()) != EXR_ERR_SUCCESS ||
            exr_write_scanline_chunk(out.context, part, y, bytes.data(), bytes.size()) !=
                EXR_ERR_SUCCESS)
            return false;
        ++copied;
    }
    return true;
}

/// The parts of `model`, each with its name, storage and every attribute.
bool AddParts(exr_context_t out, exr_const_context_t model, int parts) {
    for (int k = 0; k < parts; ++k) {
        const char* name = nullptr;
        if (parts > 1 && exr_get_name(model, k, &name) != EXR_ERR_SUCCESS) return false;
        int added = -1;
        exr_storage_t storage;
        if (exr_get_storage(model, k, &storage) != EXR_ERR_SUCCESS ||
            exr_add_part(out, name, storage, &added) != EXR_ERR_SUCCESS || added != k ||
            exr_copy_unset_attributes(out, k, model, k) != EXR_ERR_SUCCESS)
            return false;
    }
    return true;
}

/// One chunk on its way out (every column of its rows, or a tile): the bytes
/// that go to the file, stored or freshly encoded. A batch's chunks keep their
/// bytes' storage from batch to batch.
struct Chunk {
    int x = 0, y = 0;  ///< its first pixel, in file coordinates
    int columns = 0, rows = 0;
    int tileX = -1, tileY = -1;  ///< a tile's place in the grid; -1 for rows
    PixelBytes bytes;
    bool copied = false;
    std::string failure;
};

/// Where an encode pipeline's chunk goes, and the codec that deflates a ZIP
/// part's chunks: the pipeline's user data while it runs.
struct EncodeTarget {
    PixelBytes* bytes = nullptr;
    ZipCodec* codec = nullptr;
};

/// A ZIP part's chunk deflated by the worker's codec straight into the
/// chunk's bytes, which the pipeline then points at without owning them.
exr_result_t DeflateInto(exr_encode_pipeline_t* pipeline) {
    const EncodeTarget& target = *static_cast<EncodeTarget*>(pipeline->encoding_user_data);
    const size_t size = size_t(pipeline->packed_bytes);
    if (!pipeline->packed_buffer || size == 0) return EXR_ERR_INVALID_ARGUMENT;
    // Called from inside the library: nothing may be thrown through it.
    try {
        target.bytes->resize(size);
    } catch (const std::bad_alloc&) {
        return EXR_ERR_OUT_OF_MEMORY;
    }
    size_t stored = 0;
    const exr_result_t rv =
        target.codec->Deflate(static_cast<const uint8_t*>(pipeline->packed_buffer), size,
                              target.bytes->data(), size, stored);
    if (rv != EXR_ERR_SUCCESS) return rv;
    target.bytes->resize(stored);
    pipeline->compressed_buffer = target.bytes->data();
    pipeline->compressed_bytes = stored;
    pipeline->compressed_alloc_size = 0;
    return EXR_ERR_SUCCESS;
}

exr_result_t KeepEncoded(exr_encode_pipeline_t* pipeline) {
    PixelBytes* bytes = static_cast<EncodeTarget*>(pipeline->encoding_user_data)->bytes;
    const auto* from = static_cast<const unsigned char*>(pipeline->compressed_buffer);
    if (!from || pipeline->compressed_bytes == 0) return EXR_ERR_INVALID_ARGUMENT;
    // Deflated in place already.
    if (from == bytes->data() && pipeline->compressed_bytes == bytes->size())
        return EXR_ERR_SUCCESS;
    // Called from inside the library: nothing may be thrown through it.
    try {
        bytes->assign(from, from + pipeline->compressed_bytes);
    } catch (const std::bad_alloc&) {
        return EXR_ERR_OUT_OF_MEMORY;
    }
    return EXR_ERR_SUCCESS;
}

exr_result_t NoWait(exr_encode_pipeline_t*) { return EXR_ERR_SUCCESS; }

/// Encodes chunks of the first part, one after another on one thread, through
/// one pipeline whose buffers are allocated for the first chunk and reused.
class ChunkEncoder {
  public:
    explicit ChunkEncoder(exr_const_context_t out) : out_(out) {}
    ChunkEncoder(const ChunkEncoder&) = delete;
    ChunkEncoder& operator=(const ChunkEncoder&) = delete;
    ~ChunkEncoder() { Reset(); }

    /// Encodes the chunk `info` into `bytes` from `pixels`: every channel of
    /// `spec` interleaved at `offsets`, pixels `stride` bytes apart and rows
    /// `line` bytes apart. False with `failure` set.
    bool Encode(const exr_chunk_info_t& info, const OIIO::ImageSpec& spec,
                const std::vector<size_t>& offsets, size_t stride, size_t line,
                unsigned char* pixels, PixelBytes& bytes, std::string& failure) {
        exr_result_t rv =
            started_ ? exr_encoding_update(out_, 0, &info, &encoder_) : Start(info, spec, failure);
        if (rv == EXR_ERR_SUCCESS) {
            for (int c = 0; c < encoder_.channel_count; ++c) {
                exr_coding_channel_info_t& ch = encoder_.channels[c];
                ch.encode_from_ptr = pixels + offsets[channelOf_[size_t(c)]];
                ch.user_pixel_stride = int32_t(stride);
                ch.user_line_stride = int32_t(line);
            }
            rv = exr_encoding_choose_default_routines(out_, 0, &encoder_);
        }
        if (rv == EXR_ERR_SUCCESS) {
            // The chunk is kept, to be written in the file's order afterwards.
            encoder_.yield_until_ready_fn = NoWait;
            encoder_.write_fn = KeepEncoded;
            if (zip_ && encoder_.compress_fn) encoder_.compress_fn = DeflateInto;
            target_ = EncodeTarget{&bytes, &codec_};
            encoder_.encoding_user_data = &target_;
            rv = exr_encoding_run(out_, 0, &encoder_);
        }
        if (rv == EXR_ERR_SUCCESS) return true;
        // A failed run may leave the pipeline part way: the next chunk starts afresh.
        Reset();
        if (failure.empty()) failure = exr_get_error_code_as_string(rv);
        return false;
    }

  private:
    exr_result_t Start(const exr_chunk_info_t& info, const OIIO::ImageSpec& spec,
                       std::string& failure) {
        const exr_result_t rv = exr_encoding_initialize(out_, 0, &info, &encoder_);
        if (rv != EXR_ERR_SUCCESS) {
            encoder_ = exr_encode_pipeline_t{};
            return rv;
        }
        started_ = true;
        exr_compression_t compression = EXR_COMPRESSION_NONE;
        exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
        zip_ = exr_get_compression(out_, 0, &compression) == EXR_ERR_SUCCESS &&
               exr_get_storage(out_, 0, &storage) == EXR_ERR_SUCCESS &&
               (storage == EXR_STORAGE_SCANLINE || storage == EXR_STORAGE_TILED) &&
               ZipCodec::Handles(compression);
        const std::vector<std::string>& names = spec.channelnames;
        channelOf_.clear();
        for (int c = 0; c < encoder_.channel_count; ++c) {
            exr_coding_channel_info_t& ch = encoder_.channels[c];
            const auto it = std::find(names.begin(), names.end(), ch.channel_name);
            if (it == names.end()) {
                failure = std::string("no channel ") + ch.channel_name;
                return EXR_ERR_INVALID_ARGUMENT;
            }
            channelOf_.push_back(size_t(it - names.begin()));
            ch.user_bytes_per_element = ch.bytes_per_element;
            ch.user_data_type = ch.data_type;
        }
        return EXR_ERR_SUCCESS;
    }

    void Reset() {
        if (started_) exr_encoding_destroy(out_, &encoder_);
        encoder_ = exr_encode_pipeline_t{};
        started_ = false;
    }

    exr_const_context_t out_;
    exr_encode_pipeline_t encoder_{};
    bool started_ = false;
    bool zip_ = false;  ///< the part's chunks deflate through `codec_`
    ZipCodec codec_;
    EncodeTarget target_;
    std::vector<size_t> channelOf_;  ///< each encoded channel's index in the header
};

/// What one worker keeps for a whole part: its pipelines, and the buffer it
/// fills a chunk's output pixels in, grown to the largest chunk it has made.
struct ChunkWorker {
    ChunkWorker(exr_const_context_t in, exr_const_context_t out) : decoder(in, 0), encoder(out) {}
    ChunkDecoder decoder;
    ChunkEncoder encoder;
    PixelBytes pixels;
    std::vector<ChannelTarget> targets;  ///< every channel, into `pixels`
};

/// The filtered part's layout as the output's header gives it.
struct PartLayout {
    int chunks = 0;
    int lines = 0;  ///< rows a chunk of scanlines
    bool tiled = false;
    TileGrid grid;  ///< when tiled
    exr_lineorder_t order = EXR_LINEORDER_INCREASING_Y;
    int firstX = 0, lastX = 0;
    int firstY = 0, lastY = 0;
};

/// Makes each chunk's bytes: copied as stored when the run left it so, else
/// encoded from the stored pixels with the written channels filled in.
class ChunkMaker {
  public:
    ChunkMaker(const ImageFile& input, const ChangedPixels& changed, const PartLayout& layout,
               ExrStream& in, ExrStream& out)
        : input_(input), changed_(changed), layout_(layout), in_(in), out_(out) {
        offsets_ = InterleavedOffsets(input.spec, stride_);
        width_ = size_t(input.Width());
        for (int c = 0; c < input.spec.nchannels; ++c)
            targets_.push_back({input.spec.channelnames[size_t(c)], nullptr, stride_, 0});
    }

    ExrStream& In() const { return in_; }
    ExrStream& Out() const { return out_; }

    void Make(Chunk& chunk, ChunkWorker& worker) {
        const size_t top = size_t(chunk.y - input_.spec.y);
        const size_t left = size_t(chunk.x - input_.spec.x);
        const size_t rows = size_t(chunk.rows), columns = size_t(chunk.columns);
        if (changed_.touched(top, rows, left, columns)) {
            if (!Stored(chunk, top, left, worker)) return;
            unsigned char* pixels = worker.pixels.data();
            for (size_t r = 0; r < rows; ++r) {
                const size_t first = (top + r) * width_ + left;
                changed_.fill(first, first + columns, pixels + r * columns * stride_);
            }
            if (!AsStored(pixels, chunk, top, left)) {
                Encode(chunk, worker);
                return;
            }
        }
        Copy(chunk);
    }

  private:
    /// The chunk's stored pixels, every channel, in the worker's buffer: from the
    /// input when it holds them all, else decoded from the file.
    bool Stored(Chunk& chunk, size_t top, size_t left, ChunkWorker& worker) {
        const size_t rows = size_t(chunk.rows), columns = size_t(chunk.columns);
        const size_t line = columns * stride_;
        // Grown, never shrunk: the last rows and the edge tiles are smaller.
        if (worker.pixels.size() < rows * line) worker.pixels.resize(rows * line);
        unsigned char* pixels = worker.pixels.data();
        if (!input_.partial) {
            for (size_t r = 0; r < rows; ++r)
                std::memcpy(pixels + r * line,
                            input_.data.data() + ((top + r) * width_ + left) * stride_, line);
            return true;
        }
        // Pointed again each time: the buffer may have moved, and a tile's rows
        // are as long as its own width.
        std::vector<ChannelTarget>& targets = worker.targets;
        if (targets.empty()) targets = targets_;
        for (size_t c = 0; c < targets.size(); ++c) {
            targets[c].base = pixels + offsets_[c];
            targets[c].lineStride = line;
        }
        const bool decoded =
            chunk.tileX >= 0
                ? DecodeTileChunk(worker.decoder, layout_.grid, chunk.tileX, chunk.tileY, chunk.x,
                                  chunk.y, targets, chunk.failure)
                : DecodeScanlineChunk(worker.decoder, chunk.y, chunk.y, targets, chunk.failure);
        if (!decoded) {
            if (chunk.failure.empty()) chunk.failure = "the stored chunk cannot be decoded";
            return false;
        }
        return true;
    }

    /// True when every written channel holds its stored values.
    bool AsStored(const unsigned char* pixels, const Chunk& chunk, size_t top, size_t left) const {
        const size_t columns = size_t(chunk.columns);
        for (int c : changed_.channels) {
            const size_t size = input_.ChannelType(c).size();
            const unsigned char* p = pixels + offsets_[size_t(c)];
            for (size_t r = 0; r < size_t(chunk.rows); ++r) {
                const unsigned char* q = input_.Value(c, (top + r) * width_ + left);
                for (size_t i = 0; i < columns; ++i, p += stride_, q += input_.stride)
                    if (std::memcmp(p, q, size) != 0) return false;
            }
        }
        return true;
    }

    /// The chunk's place in the input, as the library describes it.
    bool StoredInfo(const Chunk& chunk, exr_chunk_info_t& info) const {
        const exr_result_t rv =
            chunk.tileX >= 0
                ? exr_read_tile_chunk_info(in_.context, 0, chunk.tileX, chunk.tileY, 0, 0, &info)
                : exr_read_scanline_chunk_info(in_.context, 0, chunk.y, &info);
        return rv == EXR_ERR_SUCCESS;
    }

    void Copy(Chunk& chunk) {
        exr_chunk_info_t info;
        chunk.copied = true;
        if (!StoredInfo(chunk, info) || info.packed_size == 0 || info.packed_size > in_.size) {
            chunk.failure = "the stored chunk cannot be found";
            return;
        }
        chunk.bytes.resize(size_t(info.packed_size));
        if (exr_read_chunk(in_.context, 0, &info, chunk.bytes.data()) != EXR_ERR_SUCCESS)
            chunk.failure = "the stored chunk cannot be read";
    }

    void Encode(Chunk& chunk, ChunkWorker& worker) {
        exr_chunk_info_t info;
        // The output's chunks are the input's; the writer's own chunk info would
        // insist on being asked in the file's order.
        exr_result_t rv = StoredInfo(chunk, info) ? EXR_ERR_SUCCESS : EXR_ERR_INVALID_ARGUMENT;
        info.data_offset = 0;
        info.packed_size = 0;
        // The encoder reads the rectangle the info gives from the chunk's pixels.
        if (rv == EXR_ERR_SUCCESS && (info.width != chunk.columns || info.height != chunk.rows))
            rv = EXR_ERR_INVALID_ARGUMENT;
        if (rv != EXR_ERR_SUCCESS) {
            chunk.failure = exr_get_error_code_as_string(rv);
            return;
        }
        worker.encoder.Encode(info, input_.spec, offsets_, stride_, stride_ * size_t(chunk.columns),
                              worker.pixels.data(), chunk.bytes, chunk.failure);
    }

    const ImageFile& input_;
    const ChangedPixels& changed_;
    const PartLayout& layout_;
    ExrStream& in_;
    ExrStream& out_;
    std::vector<size_t> offsets_;
    std::vector<ChannelTarget> targets_;
    size_t stride_ = 0;
    size_t width_ = 0;
};

/// True when the input and the output headers can go chunk by chunk.
bool CanKeepChunks(const ImageFile& input, const std::vector<OIIO::ImageSpec>& specs) {
    if (EncodeEveryChunk() || input.formatName != "openexr" ||
        specs.size() != 1 + input.otherParts.size() || !input.levels.empty() ||
        !SameChannels(input.spec, specs[0]) || !input.stamp.known ||
        input.data.size() != input.PixelCount() * input.stride || input.PixelCount() == 0)
        return false;
    for (size_t k = 0; k < specs.size(); ++k) {
        const OIIO::ImageSpec& stored = k == 0 ? input.spec : input.otherParts[k - 1].spec;
        // Tiles are kept only as the input stores them; the headers' own check
        // of their size and levels follows.
        if (specs[k].tile_width != stored.tile_width ||
            specs[k].tile_height != stored.tile_height || !LosslessExrCompression(specs[k]) ||
            (k > 0 && (!input.otherParts[k - 1].levels.empty() || !SameChannels(stored, specs[k]))))
            return false;
    }
    return true;
}

/// Opens the input as stored, only while it is the file the pixels were read
/// from, and checks its parts lay their chunks out as `model`'s do.
bool OpenStoredInput(const ImageFile& input, ExrStream& model, int parts, ExrStream& in) {
    in.fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in.fd < 0 || !(StampOf(in.fd) == input.stamp)) return false;
    in.size = input.stamp.size;
    const exr_context_initializer_t init = ExrInitializer(in);
    int count = 0;
    if (exr_start_read(&in.context, input.path.c_str(), &init) != EXR_ERR_SUCCESS ||
        exr_get_count(in.context, &count) != EXR_ERR_SUCCESS || count != parts)
        return false;
    for (int k = 0; k < parts; ++k) {
        // Written chunk by chunk here, a part stored bottom first does not read
        // back with today's reader: it is encoded whole.
        exr_lineorder_t order = EXR_LINEORDER_INCREASING_Y;
        if (!SameChunks(in.context, model.context, k) ||
            exr_get_lineorder(model.context, k, &order) != EXR_ERR_SUCCESS ||
            order != EXR_LINEORDER_INCREASING_Y)
            return false;
    }
    exr_attr_box2i_t window;
    return exr_get_data_window(in.context, 0, &window) == EXR_ERR_SUCCESS &&
           window.min.x == input.spec.x && window.min.y == input.spec.y &&
           int64_t(window.max.x) - window.min.x + 1 == input.spec.width &&
           int64_t(window.max.y) - window.min.y + 1 == input.spec.height;
}

/// The first part's layout, from the header `out` has written.
bool ReadLayout(exr_const_context_t out, PartLayout& layout) {
    exr_attr_box2i_t window;
    exr_storage_t storage;
    if (exr_get_chunk_count(out, 0, &layout.chunks) != EXR_ERR_SUCCESS ||
        exr_get_lineorder(out, 0, &layout.order) != EXR_ERR_SUCCESS ||
        exr_get_data_window(out, 0, &window) != EXR_ERR_SUCCESS ||
        exr_get_storage(out, 0, &storage) != EXR_ERR_SUCCESS || layout.chunks <= 0)
        return false;
    layout.firstX = window.min.x;
    layout.lastX = window.max.x;
    layout.firstY = window.min.y;
    layout.lastY = window.max.y;
    layout.tiled = storage == EXR_STORAGE_TILED;
    if (layout.tiled) return SingleLevelTiles(out, 0, layout.grid);
    return exr_get_scanlines_per_chunk(out, 0, &layout.lines) == EXR_ERR_SUCCESS &&
           layout.lines > 0;
}

/// Creates the output with `model`'s header and reads back the first part's layout.
ChunkWrite StartOutput(const std::string& path, const std::string& shownAs, ExrStream& model,
                       int parts, ExrStream& out, PartLayout& layout, std::string& error) {
    out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) {
        error = "cannot write " + shownAs + ": cannot create the file: " + std::strerror(errno);
        return ChunkWrite::Failed;
    }
    const exr_context_initializer_t init = ExrInitializer(out);
    if (exr_start_write(&out.context, path.c_str(), EXR_WRITE_FILE_DIRECTLY, &init) !=
            EXR_ERR_SUCCESS ||
        // Renderers' attribute names may be longer than 31 bytes, as today's
        // writer allows.
        exr_set_longname_support(out.context, 1) != EXR_ERR_SUCCESS ||
        !AddParts(out.context, model.context, parts) ||
        exr_write_header(out.context) != EXR_ERR_SUCCESS || !ReadLayout(out.context, layout)) {
        if (out.failure.empty()) return ChunkWrite::Declined;
        error = "cannot write " + shownAs + ": " + out.failure;
        return ChunkWrite::Failed;
    }
    return ChunkWrite::Written;
}

/// Gives `chunk` the place of the file's chunk `k` in its order: tiles row by
/// row of tiles, left to right, as the library's writer takes them. The
/// storage its bytes already have is kept.
void PlaceChunk(const PartLayout& layout, int k, Chunk& chunk) {
    const int index = layout.order == EXR_LINEORDER_DECREASING_Y ? layout.chunks - 1 - k : k;
    chunk.copied = false;
    chunk.failure.clear();
    if (layout.tiled) {
        const TileGrid& grid = layout.grid;
        chunk.tileX = int(index % grid.across);
        chunk.tileY = int(index / grid.across);
        chunk.x = int(grid.x + int64_t(chunk.tileX) * grid.width);
        chunk.y = int(grid.y + int64_t(chunk.tileY) * grid.height);
        chunk.columns = grid.Columns(chunk.tileX);
        chunk.rows = grid.Rows(chunk.tileY);
        return;
    }
    chunk.x = layout.firstX;
    chunk.columns = layout.lastX - layout.firstX + 1;
    chunk.y = layout.firstY + index * layout.lines;
    chunk.rows = std::min(layout.lines, layout.lastY - chunk.y + 1);
}

exr_result_t WriteChunk(ExrStream& out, const Chunk& chunk) {
    if (chunk.tileX >= 0)
        return exr_write_tile_chunk(out.context, 0, chunk.tileX, chunk.tileY, 0, 0,
                                    chunk.bytes.data(), chunk.bytes.size());
    return exr_write_scanline_chunk(out.context, 0, chunk.y, chunk.bytes.data(),
                                    chunk.bytes.size());
}

/// Why a part's chunks stopped before the last was written.
enum class WindowStop { None, Declined, WriteFailed, OutOfMemory };

/// The first part's chunks in flight: workers make them side by side, each
/// taking the next chunk as it finishes one, while whoever finishes the next
/// chunk in the file's order writes it and every one ready after it. At most
/// two chunks a worker are held, made or waiting to be written, so memory stays
/// a few chunks a thread whatever the frame's size, and no core waits for a
/// batch to end. A worker waits only when it is that far ahead of the file,
/// and never while it holds a chunk not yet made.
class ChunkWindow {
  public:
    ChunkWindow(ChunkMaker& maker, const PartLayout& layout, int workers, ChunkCounts& counts)
        : maker_(maker), layout_(layout), counts_(counts), ahead_(2 * std::max(1, workers)) {
        slots_.resize(size_t(ahead_));
        ready_.reserve(slots_.size());
    }

    /// One worker: makes and writes chunks until none is left or the part stops.
    void Work() {
        try {
            ChunkWorker tools(maker_.In().context, maker_.Out().context);
            for (int k = Claim(); k >= 0; k = Claim()) {
                Chunk& chunk = slots_[size_t(k) % slots_.size()];
                PlaceChunk(layout_, k, chunk);
                maker_.Make(chunk, tools);
                Finish(k);
            }
        } catch (const std::bad_alloc&) {
            Stop(WindowStop::OutOfMemory);
        } catch (...) {
            // Nothing may leave a pool's thread; the output is then written whole.
            Stop(WindowStop::Declined);
        }
    }

    /// Once every worker has returned: why the part stopped, if it did.
    WindowStop Outcome() {
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_ == WindowStop::None && written_ < layout_.chunks) stop_ = WindowStop::Declined;
        return stop_;
    }

  private:
    /// The next chunk, once the window has room for it; -1 when none is left.
    int Claim() {
        std::unique_lock<std::mutex> hold(lock_);
        room_.wait(hold, [this] {
            return stop_ != WindowStop::None || next_ >= layout_.chunks ||
                   next_ < written_ + ahead_;
        });
        if (stop_ != WindowStop::None || next_ >= layout_.chunks) return -1;
        return next_++;
    }

    void Stop(WindowStop why) {
        std::lock_guard<std::mutex> hold(lock_);
        // Memory that ran out is what the user must hear of, as before.
        if (stop_ == WindowStop::None || why == WindowStop::OutOfMemory) stop_ = why;
        room_.notify_all();
    }

    /// Chunk `k` is made: written now, with those after it that are ready,
    /// unless another worker is writing, which then takes it in its turn.
    void Finish(int k) {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.push_back(k);
        if (writing_) return;
        writing_ = true;
        for (;;) {
            const auto next = std::find(ready_.begin(), ready_.end(), written_);
            if (stop_ != WindowStop::None || next == ready_.end()) break;
            ready_.erase(next);
            Chunk& chunk = slots_[size_t(written_) % slots_.size()];
            hold.unlock();
            const WindowStop result = Write(chunk);
            hold.lock();
            if (result != WindowStop::None) {
                if (stop_ == WindowStop::None) stop_ = result;
                break;
            }
            ++written_;
            room_.notify_all();
        }
        writing_ = false;
        room_.notify_all();
    }

    /// A failed chunk declines the whole part before anything wrong is kept.
    WindowStop Write(const Chunk& chunk) {
        if (!chunk.failure.empty()) return WindowStop::Declined;
        if (WriteChunk(maker_.Out(), chunk) != EXR_ERR_SUCCESS) return WindowStop::WriteFailed;
        ++(chunk.copied ? counts_.copied : counts_.encoded);
        return WindowStop::None;
    }

    ChunkMaker& maker_;
    const PartLayout& layout_;
    ChunkCounts& counts_;
    const int ahead_;  ///< chunks claimed past the last one written, at most
    std::mutex lock_;
    std::condition_variable room_;  ///< a chunk written, or a stop
    /// Chunk k is made in slot k % size: no two in flight share one.
    std::vector<Chunk> slots_;
    std::vector<int> ready_;  ///< made, not yet written
    int next_ = 0;            ///< the next chunk to make
    int written_ = 0;         ///< the chunks written, in the file's order
    bool writing_ = false;
    WindowStop stop_ = WindowStop::None;
};

/// The first part, through a window of chunks in flight (ChunkWindow), on the
/// frame's share of the cores as it stands when the part starts, as the read
/// takes it. Each worker keeps its pipelines and buffer for the whole part, and
/// each of the window's chunks its bytes' storage.
ChunkWrite WriteFirstPart(ChunkMaker& maker, const PartLayout& layout, ExrStream& out,
                          const std::string& shownAs, ChunkCounts& counts, std::string& error) {
    const ChunkThreads threads = ChunkThreadsNow();
    const int workers = std::max(1, std::min(threads.threads, layout.chunks));
    WindowStop stop = WindowStop::OutOfMemory;
    try {
        ChunkWindow window(maker, layout, workers, counts);
        OIIO::parallel_for(
            int64_t(0), int64_t(workers), [&](int64_t) { window.Work(); },
            OIIO::paropt(workers, OIIO::paropt::SplitDir::Y, 1).pool(threads.pool));
        stop = window.Outcome();
    } catch (const std::bad_alloc&) {
    }
    switch (stop) {
        case WindowStop::None:
            return ChunkWrite::Written;
        case WindowStop::Declined:
            return ChunkWrite::Declined;
        case WindowStop::WriteFailed:
            error = "cannot write " + shownAs + ": " +
                    (out.failure.empty() ? "a chunk cannot be written" : out.failure);
            return ChunkWrite::Failed;
        case WindowStop::OutOfMemory:
            break;
    }
    error = "not enough memory to write " + shownAs;
    return ChunkWrite::Failed;
}

/// The chunks' offsets go in last, then the file is closed.
ChunkWrite FinishOutput(ExrStream& out, const std::string& shownAs, std::string& error) {
    const exr_result_t finished = exr_finish(&out.context);
    out.context = nullptr;
    const int fd = out.fd;
    out.fd = -1;
    const bool closed = ::close(fd) == 0;
    if (finished == EXR_ERR_SUCCESS && out.failure.empty() && closed) return ChunkWrite::Written;
    error = "cannot write " + shownAs + ": " +
            (!out.failure.empty() ? out.failure
             : closed             ? std::string("the write failed")
                      : std::string("closing the file failed: ") + std::strerror(errno));
    return ChunkWrite::Failed;
}

}  // namespace

std::vector<size_t> InterleavedOffsets(const OIIO::ImageSpec& spec, size_t& stride) {
    std::vector<size_t> offsets;
    stride = 0;
    for (int c = 0; c < spec.nchannels; ++c) {
        offsets.push_back(stride);
        stride += spec.channelformat(c).size();
    }
    return offsets;
}

bool EncodeEveryChunk() {
    const char* every = std::getenv(EncodeEveryChunkVariable);
    return every && *every && std::strcmp(every, "0") != 0;
}

ChunkWrite WriteKeepingStoredChunks(const std::string& path, const std::string& shownAs,
                                    const ImageFile& input,
                                    const std::vector<OIIO::ImageSpec>& specs,
                                    const ChangedPixels& changed, ChunkCounts& counts,
                                    std::string& error) {
    counts = {};
    if (!CanKeepChunks(input, specs)) return ChunkWrite::Declined;
    // The header today's writer would write, read back to be written again.
    std::vector<unsigned char> header;
    if (!HeaderFor(specs, path, header)) return ChunkWrite::Declined;
    ExrStream model;
    model.memory = &header;
    model.size = header.size();
    const exr_context_initializer_t init = ExrInitializer(model);
    const int parts = int(specs.size());
    int modelParts = 0;
    ExrStream in, out;
    if (exr_start_read(&model.context, "header", &init) != EXR_ERR_SUCCESS ||
        exr_get_count(model.context, &modelParts) != EXR_ERR_SUCCESS || modelParts != parts ||
        !OpenStoredInput(input, model, parts, in))
        return ChunkWrite::Declined;
    PartLayout layout;
    ChunkWrite result = StartOutput(path, shownAs, model, parts, out, layout, error);
    if (result != ChunkWrite::Written) return result;
    ChunkMaker maker(input, changed, layout, in, out);
    result = WriteFirstPart(maker, layout, out, shownAs, counts, error);
    if (result != ChunkWrite::Written) return result;
    // The other parts are the input's as stored.
    for (int k = 1; k < parts; ++k)
        if (!CopyPart(in, out, k, counts.copied)) {
            if (out.failure.empty()) return ChunkWrite::Declined;
            error = "cannot write " + shownAs + ": " + out.failure;
            return ChunkWrite::Failed;
        }
    return FinishOutput(out, shownAs, error);
}

size_t StoredChunkCount(const std::string& path) {
    ExrStream file;
    int parts = 0;
    if (!OpenExrForReading(path, file) || exr_get_count(file.context, &parts) != EXR_ERR_SUCCESS)
        return 0;
    size_t total = 0;
    for (int p = 0; p < parts; ++p) {
        int count = 0;
        if (exr_get_chunk_count(file.context, p, &count) == EXR_ERR_SUCCESS && count > 0)
            total += size_t(count);
    }
    return total;
}
