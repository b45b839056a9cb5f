#include "frames/raw_chunk_writer.h"

#include <OpenEXR/openexr.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/parallel.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

/// Compressions that give back exactly what was encoded: a chunk of one decodes
/// to the values today's writer would store, whichever encoder wrote it.
bool LosslessCompression(const OIIO::ImageSpec& spec) {
    std::string name = spec.get_string_attribute("compression", "zip");
    name = name.substr(0, name.find(':'));
    for (const char* c : {"none", "rle", "zips", "zip", "piz"})
        if (name == c) return true;
    return false;
}

bool SameChannels(const OIIO::ImageSpec& a, const OIIO::ImageSpec& b) {
    if (a.nchannels != b.nchannels || a.channelnames != b.channelnames) return false;
    for (int c = 0; c < a.nchannels; ++c)
        if (a.channelformat(c) != b.channelformat(c)) return false;
    return true;
}

/// One core-API context, with what its stream and error callbacks need.
struct Stream {
    const std::vector<unsigned char>* memory = nullptr;  ///< read from memory, else from fd
    int fd = -1;
    uint64_t size = 0;
    std::mutex mutex;
    std::string failure;  ///< the first failed write
    exr_context_t context = nullptr;

    ~Stream() {
        if (context) exr_finish(&context);
        if (fd >= 0) ::close(fd);
    }
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure.empty()) failure = what;
    }
};

/// The library's messages go nowhere: each call's result says what failed, and
/// the context is still locked while they are made.
void Quiet(exr_const_context_t, exr_result_t, const char*) {}

int64_t ReadStream(exr_const_context_t, void* data, void* buffer, uint64_t size, uint64_t offset,
                   exr_stream_error_func_ptr_t) {
    Stream& s = *static_cast<Stream*>(data);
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
        if (got <= 0) return done > 0 ? int64_t(done) : -1;
        done += uint64_t(got);
    }
    return int64_t(done);
}

int64_t StreamSize(exr_const_context_t, void* data) {
    return int64_t(static_cast<Stream*>(data)->size);
}

int64_t WriteStream(exr_const_context_t, void* data, const void* buffer, uint64_t size,
                    uint64_t offset, exr_stream_error_func_ptr_t) {
    Stream& s = *static_cast<Stream*>(data);
    uint64_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(s.fd, static_cast<const char*>(buffer) + done, size - done,
                                   off_t(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            s.Note(std::string("a write failed: ") + std::strerror(put < 0 ? errno : ENOSPC));
            return -1;
        }
        done += uint64_t(put);
    }
    return int64_t(done);
}

exr_context_initializer_t Initializer(Stream& s) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = Quiet;
    init.user_data = &s;
    init.read_fn = ReadStream;
    init.size_fn = StreamSize;
    init.write_fn = WriteStream;
    return init;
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

/// True when the chunks of `part` of `a` are those of `b`: scanlines in both,
/// the same channels, compression and data window.
bool SameChunks(exr_const_context_t a, exr_const_context_t b, int part) {
    exr_storage_t sa, sb;
    exr_compression_t ca, cb;
    exr_attr_box2i_t wa, wb;
    return exr_get_storage(a, part, &sa) == EXR_ERR_SUCCESS &&
           exr_get_storage(b, part, &sb) == EXR_ERR_SUCCESS && sa == EXR_STORAGE_SCANLINE &&
           sb == sa && exr_get_compression(a, part, &ca) == EXR_ERR_SUCCESS &&
           exr_get_compression(b, part, &cb) == EXR_ERR_SUCCESS && ca == cb &&
           exr_get_data_window(a, part, &wa) == EXR_ERR_SUCCESS &&
           exr_get_data_window(b, part, &wb) == EXR_ERR_SUCCESS && wa.min.x == wb.min.x &&
           wa.min.y == wb.min.y && wa.max.x == wb.max.x && wa.max.y == wb.max.y &&
           SameChannelList(a, b, part);
}

/// Copies every chunk of `part` of `in` to `out` as stored, in the file's order.
bool CopyPart(Stream& in, Stream& out, int part, size_t& copied) {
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
        if (exr_add_part(out, name, EXR_STORAGE_SCANLINE, &added) != EXR_ERR_SUCCESS ||
            added != k || exr_copy_unset_attributes(out, k, model, k) != EXR_ERR_SUCCESS)
            return false;
    }
    return true;
}

/// One chunk on its way out: the output's pixels for its rows, then the bytes
/// that go to the file, stored or freshly encoded.
struct Chunk {
    int y = 0;
    int rows = 0;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> bytes;
    bool copied = false;
    std::string failure;
};

exr_result_t KeepEncoded(exr_encode_pipeline_t* pipeline) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(pipeline->encoding_user_data);
    const auto* from = static_cast<const unsigned char*>(pipeline->compressed_buffer);
    if (!from || pipeline->compressed_bytes == 0) return EXR_ERR_INVALID_ARGUMENT;
    bytes->assign(from, from + pipeline->compressed_bytes);
    return EXR_ERR_SUCCESS;
}

exr_result_t NoWait(exr_encode_pipeline_t*) { return EXR_ERR_SUCCESS; }

class ChunkCopier {
  public:
    ChunkCopier(const ImageFile& input, const FillPixels& fill, Stream& in, Stream& out)
        : input_(input), fill_(fill), in_(in), out_(out) {
        size_t offset = 0;
        for (int c = 0; c < input.spec.nchannels; ++c) {
            offsets_.push_back(offset);
            offset += input.ChannelType(c).size();
        }
        width_ = size_t(input.Width());
    }

    /// Makes the chunk's bytes: its pixels as filled, copied when they are the
    /// stored ones, else encoded.
    void Make(Chunk& chunk, int firstY) {
        const size_t stride = input_.stride;
        const size_t begin = size_t(chunk.y - firstY) * width_;
        const size_t count = size_t(chunk.rows) * width_;
        chunk.pixels.resize(count * stride);
        fill_(begin, begin + count, chunk.pixels.data());
        const unsigned char* stored = input_.data.data() + begin * stride;
        if (std::memcmp(chunk.pixels.data(), stored, count * stride) == 0) {
            chunk.pixels = {};
            exr_chunk_info_t info;
            if (exr_read_scanline_chunk_info(in_.context, 0, chunk.y, &info) != EXR_ERR_SUCCESS ||
                info.packed_size == 0 || info.packed_size > in_.size) {
                chunk.failure = "the stored chunk cannot be found";
                return;
            }
            chunk.bytes.resize(size_t(info.packed_size));
            if (exr_read_chunk(in_.context, 0, &info, chunk.bytes.data()) != EXR_ERR_SUCCESS)
                chunk.failure = "the stored chunk cannot be read";
            chunk.copied = true;
            return;
        }
        Encode(chunk);
        chunk.pixels = {};
    }

  private:
    void Encode(Chunk& chunk) {
        exr_chunk_info_t info;
        exr_encode_pipeline_t encoder{};
        // The output's chunks are the input's; the writer's own chunk info would
        // insist on being asked in the file's order.
        exr_result_t rv = exr_read_scanline_chunk_info(in_.context, 0, chunk.y, &info);
        info.data_offset = 0;
        info.packed_size = 0;
        if (rv == EXR_ERR_SUCCESS) rv = exr_encoding_initialize(out_.context, 0, &info, &encoder);
        if (rv != EXR_ERR_SUCCESS) {
            chunk.failure = exr_get_error_code_as_string(rv);
            return;
        }
        for (int c = 0; c < encoder.channel_count; ++c) {
            exr_coding_channel_info_t& ch = encoder.channels[c];
            const auto it = std::find(input_.spec.channelnames.begin(),
                                      input_.spec.channelnames.end(), ch.channel_name);
            if (it == input_.spec.channelnames.end()) {
                chunk.failure = std::string("no channel ") + ch.channel_name;
                exr_encoding_destroy(out_.context, &encoder);
                return;
            }
            const size_t k = size_t(it - input_.spec.channelnames.begin());
            ch.encode_from_ptr = chunk.pixels.data() + offsets_[k];
            ch.user_pixel_stride = int32_t(input_.stride);
            ch.user_line_stride = int32_t(input_.stride * width_);
            ch.user_bytes_per_element = ch.bytes_per_element;
            ch.user_data_type = ch.data_type;
        }
        rv = exr_encoding_choose_default_routines(out_.context, 0, &encoder);
        if (rv == EXR_ERR_SUCCESS) {
            // The chunk is kept, to be written in the file's order afterwards.
            encoder.yield_until_ready_fn = NoWait;
            encoder.write_fn = KeepEncoded;
            encoder.encoding_user_data = &chunk.bytes;
            rv = exr_encoding_run(out_.context, 0, &encoder);
        }
        exr_encoding_destroy(out_.context, &encoder);
        if (rv != EXR_ERR_SUCCESS) chunk.failure = exr_get_error_code_as_string(rv);
    }

    const ImageFile& input_;
    const FillPixels& fill_;
    Stream& in_;
    Stream& out_;
    std::vector<size_t> offsets_;
    size_t width_ = 0;
};

}  // namespace

ChunkWrite WriteKeepingStoredChunks(const std::string& path, const std::string& shownAs,
                                    const ImageFile& input,
                                    const std::vector<OIIO::ImageSpec>& specs,
                                    const FillPixels& fill, ChunkCounts& counts,
                                    std::string& error) {
    counts = {};
    const char* every = std::getenv(EncodeEveryChunkVariable);
    if ((every && *every && std::strcmp(every, "0") != 0) || input.formatName != "openexr" ||
        specs.size() != 1 + input.otherParts.size() || !input.levels.empty() ||
        input.spec.tile_width > 0 || !SameChannels(input.spec, specs[0]) || !input.stamp.known ||
        input.data.size() != input.PixelCount() * input.stride || input.PixelCount() == 0)
        return ChunkWrite::Declined;
    for (size_t k = 0; k < specs.size(); ++k) {
        const OIIO::ImageSpec& stored = k == 0 ? input.spec : input.otherParts[k - 1].spec;
        if (specs[k].tile_width > 0 || !LosslessCompression(specs[k]) ||
            (k > 0 && (!input.otherParts[k - 1].levels.empty() || stored.tile_width > 0 ||
                       !SameChannels(stored, specs[k]))))
            return ChunkWrite::Declined;
    }

    // The header today's writer would write, read back to be written again.
    std::vector<unsigned char> header;
    if (!HeaderFor(specs, path, header)) return ChunkWrite::Declined;
    Stream model;
    model.memory = &header;
    model.size = header.size();
    exr_context_initializer_t init = Initializer(model);
    if (exr_start_read(&model.context, "header", &init) != EXR_ERR_SUCCESS)
        return ChunkWrite::Declined;

    // The input as stored, only while it is the file the pixels were read from.
    Stream in;
    in.fd = ::open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in.fd < 0 || !(StampOf(in.fd) == input.stamp)) return ChunkWrite::Declined;
    in.size = input.stamp.size;
    init = Initializer(in);
    int parts = 0, modelParts = 0;
    if (exr_start_read(&in.context, input.path.c_str(), &init) != EXR_ERR_SUCCESS ||
        exr_get_count(in.context, &parts) != EXR_ERR_SUCCESS ||
        exr_get_count(model.context, &modelParts) != EXR_ERR_SUCCESS ||
        size_t(parts) != specs.size() || modelParts != parts)
        return ChunkWrite::Declined;
    for (int k = 0; k < parts; ++k) {
        // Written chunk by chunk here, a part stored bottom first does not read
        // back with today's reader: it is encoded whole.
        exr_lineorder_t order = EXR_LINEORDER_INCREASING_Y;
        if (!SameChunks(in.context, model.context, k) ||
            exr_get_lineorder(model.context, k, &order) != EXR_ERR_SUCCESS ||
            order != EXR_LINEORDER_INCREASING_Y)
            return ChunkWrite::Declined;
    }
    exr_attr_box2i_t window;
    if (exr_get_data_window(in.context, 0, &window) != EXR_ERR_SUCCESS ||
        window.min.x != input.spec.x || window.min.y != input.spec.y ||
        int64_t(window.max.x) - window.min.x + 1 != input.spec.width ||
        int64_t(window.max.y) - window.min.y + 1 != input.spec.height)
        return ChunkWrite::Declined;

    Stream out;
    out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0) {
        error = "cannot write " + shownAs + ": cannot create the file: " + std::strerror(errno);
        return ChunkWrite::Failed;
    }
    init = Initializer(out);
    int part = 0;
    int chunkCount = 0, linesPerChunk = 0;
    exr_lineorder_t order = EXR_LINEORDER_INCREASING_Y;
    if (exr_start_write(&out.context, path.c_str(), EXR_WRITE_FILE_DIRECTLY, &init) !=
            EXR_ERR_SUCCESS ||
        // Renderers' attribute names may be longer than 31 bytes, as today's
        // writer allows.
        exr_set_longname_support(out.context, 1) != EXR_ERR_SUCCESS ||
        !AddParts(out.context, model.context, parts) ||
        exr_write_header(out.context) != EXR_ERR_SUCCESS ||
        exr_get_chunk_count(out.context, part, &chunkCount) != EXR_ERR_SUCCESS ||
        exr_get_scanlines_per_chunk(out.context, part, &linesPerChunk) != EXR_ERR_SUCCESS ||
        exr_get_lineorder(out.context, part, &order) != EXR_ERR_SUCCESS || chunkCount <= 0 ||
        linesPerChunk <= 0) {
        if (!out.failure.empty()) {
            error = "cannot write " + shownAs + ": " + out.failure;
            return ChunkWrite::Failed;
        }
        return ChunkWrite::Declined;
    }

    // Chunks go out in the file's order, a batch at a time: each batch is made
    // side by side, then written in turn, so the buffers held stay a few chunks a
    // thread whatever the frame's size.
    ChunkCopier copier(input, fill, in, out);
    const int threads = std::max(1, OIIO::get_int_attribute("threads", 1));
    const int batch = 2 * threads;
    const int firstY = window.min.y;
    const int lastY = window.max.y;
    for (int start = 0; start < chunkCount; start += batch) {
        const int n = std::min(batch, chunkCount - start);
        std::vector<Chunk> chunks(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            const int index =
                order == EXR_LINEORDER_DECREASING_Y ? chunkCount - 1 - (start + k) : start + k;
            chunks[size_t(k)].y = firstY + index * linesPerChunk;
            chunks[size_t(k)].rows = std::min(linesPerChunk, lastY - chunks[size_t(k)].y + 1);
        }
        std::atomic<bool> outOfMemory{false};
        OIIO::parallel_for(
            int64_t(0), int64_t(n),
            [&](int64_t k) {
                try {
                    copier.Make(chunks[size_t(k)], firstY);
                } catch (const std::bad_alloc&) {
                    outOfMemory = true;
                }
            },
            OIIO::paropt(0, OIIO::paropt::SplitDir::Y, 1));
        if (outOfMemory) {
            error = "not enough memory to write " + shownAs;
            return ChunkWrite::Failed;
        }
        for (Chunk& chunk : chunks) {
            if (!chunk.failure.empty()) return ChunkWrite::Declined;
            if (exr_write_scanline_chunk(out.context, part, chunk.y, chunk.bytes.data(),
                                         chunk.bytes.size()) != EXR_ERR_SUCCESS) {
                error = "cannot write " + shownAs + ": " +
                        (out.failure.empty() ? "a chunk cannot be written" : out.failure);
                return ChunkWrite::Failed;
            }
            ++(chunk.copied ? counts.copied : counts.encoded);
            chunk.bytes = {};
        }
    }
    // The other parts are the input's as stored.
    for (int k = 1; k < parts; ++k)
        if (!CopyPart(in, out, k, counts.copied)) {
            if (!out.failure.empty()) {
                error = "cannot write " + shownAs + ": " + out.failure;
                return ChunkWrite::Failed;
            }
            return ChunkWrite::Declined;
        }
    // The chunks' offsets go in last.
    const exr_result_t finished = exr_finish(&out.context);
    out.context = nullptr;
    const int fd = out.fd;
    out.fd = -1;
    const bool closed = ::close(fd) == 0;
    if (finished != EXR_ERR_SUCCESS || !out.failure.empty() || !closed) {
        error = "cannot write " + shownAs + ": " +
                (!out.failure.empty() ? out.failure
                 : closed             ? std::string("the write failed")
                          : std::string("closing the file failed: ") + std::strerror(errno));
        return ChunkWrite::Failed;
    }
    return ChunkWrite::Written;
}

size_t StoredChunkCount(const std::string& path) {
    Stream file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) return 0;
    const FileStamp stamp = StampOf(file.fd);
    file.size = stamp.size;
    exr_context_initializer_t init = Initializer(file);
    int parts = 0;
    if (exr_start_read(&file.context, path.c_str(), &init) != EXR_ERR_SUCCESS ||
        exr_get_count(file.context, &parts) != EXR_ERR_SUCCESS)
        return 0;
    size_t total = 0;
    for (int p = 0; p < parts; ++p) {
        int count = 0;
        if (exr_get_chunk_count(file.context, p, &count) == EXR_ERR_SUCCESS && count > 0)
            total += size_t(count);
    }
    return total;
}
