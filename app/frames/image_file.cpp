#include "frames/image_file.h"

#include <OpenEXR/openexr.h>
#include <OpenImageIO/parallel.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "frames/core_share.h"
#include "frames/exr_chunks.h"
#include "frames/pixel_convert.h"

namespace fs = std::filesystem;

namespace {

/// Pixels [begin, end) of one channel into one member of the frame's pixels.
void ColourChannel(const ImageFile& image, int channel, uint16_t BMM_Color_64::*member,
                   FrameImage& frame, size_t begin, size_t end) {
    With16BitReader(image.ChannelType(channel), [&](auto read) {
        const unsigned char* p = image.Value(channel, begin);
        for (size_t i = begin; i < end; ++i, p += image.stride) frame.pixels[i].*member = read(p);
    });
}

/// The first line of a library's message: its readers add the same failure again
/// in other words, one line a layer.
std::string FirstLine(const std::string& text) {
    const size_t start = text.find_first_not_of(" \n");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find('\n', start) - start);
}

double PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? double(pages) * double(size) : 1e18;
}

void Silent(exr_const_context_t, exr_result_t, const char*) {}

/// Gives `spec`, part `part` of the EXR file `path`, the order its rows are
/// stored in when that is not top first: OpenImageIO's reader leaves it out, but
/// its writer takes it, so an output keeps it.
void KeepLineOrder(const std::string& path, int part, OIIO::ImageSpec& spec) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = Silent;
    exr_context_t file = nullptr;
    if (exr_start_read(&file, path.c_str(), &init) != EXR_ERR_SUCCESS) return;
    exr_lineorder_t order = EXR_LINEORDER_INCREASING_Y;
    if (exr_get_lineorder(file, part, &order) == EXR_ERR_SUCCESS) {
        if (order == EXR_LINEORDER_DECREASING_Y) spec.attribute("openexr:lineOrder", "decreasingY");
        if (order == EXR_LINEORDER_RANDOM_Y) spec.attribute("openexr:lineOrder", "randomY");
    }
    exr_finish(&file);
}

/// Reads one level of a subimage as stored into `level`, with `bytes` the total so
/// far. False with `error` set.
bool ReadLevel(OIIO::ImageInput& in, const std::string& path, int subimage, int miplevel,
               StoredLevel& level, double& bytes, std::string& error) {
    const std::string part = "cannot read " + path + ": " +
                             (subimage > 0 ? "part " + std::to_string(subimage + 1) : "the image") +
                             (miplevel > 0 ? ", MIP level " + std::to_string(miplevel) : "");
    level.spec = in.spec();
    const OIIO::ImageSpec& spec = level.spec;
    if (spec.deep) {
        error = part + " holds deep data, which an output could not carry";
        return false;
    }
    bytes += double(spec.image_bytes());
    if (bytes > PhysicalMemory()) {
        error = part + " needs more memory than this machine has";
        return false;
    }
    try {
        level.data.resize(size_t(spec.image_bytes()));
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read " + path;
        return false;
    }
    const bool read =
        in.read_image(subimage, miplevel, 0, spec.nchannels, OIIO::TypeUnknown, level.data.data());
    const std::string why = in.geterror();
    if (!read || !why.empty()) {
        error = part + " is damaged or incomplete" +
                (why.empty() ? std::string() : " (" + FirstLine(why) + ")");
        return false;
    }
    return true;
}

/// The MIP levels of `subimage` after its largest, as stored.
bool ReadLevels(OIIO::ImageInput& in, const std::string& path, int subimage,
                std::vector<StoredLevel>& levels, double& bytes, std::string& error) {
    levels.clear();
    for (int m = 1; in.seek_subimage(subimage, m); ++m) {
        StoredLevel level;
        if (!ReadLevel(in, path, subimage, m, level, bytes, error)) return false;
        levels.push_back(std::move(level));
    }
    return true;
}

/// Reads every subimage after the first, and every MIP level, as stored. A deep
/// one cannot be carried through, so the file is refused rather than written
/// back without it.
bool ReadOtherParts(OIIO::ImageInput& in, const std::string& path, ImageFile& image,
                    std::string& error) {
    image.otherParts.clear();
    double bytes = double(image.data.size());
    if (!ReadLevels(in, path, 0, image.levels, bytes, error)) return false;
    for (int k = 1; in.seek_subimage(k, 0); ++k) {
        StoredLevel first;
        if (!ReadLevel(in, path, k, 0, first, bytes, error)) return false;
        StoredPart stored;
        stored.spec = std::move(first.spec);
        if (image.formatName == "openexr") KeepLineOrder(path, k, stored.spec);
        stored.data = std::move(first.data);
        if (!ReadLevels(in, path, k, stored.levels, bytes, error)) return false;
        image.otherParts.push_back(std::move(stored));
    }
    return true;
}

/// Opens `path` and checks what its header says, as every read does: a regular
/// file, an image OpenImageIO reads, not deep, of a size the host takes and the
/// memory holds. The header goes into `image`; null with `error` set.
std::unique_ptr<OIIO::ImageInput> OpenImage(const std::string& path, ImageFile& image,
                                            std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = path + ": no such file";
        return nullptr;
    }
    if (fs::is_directory(path, ec)) {
        error = path + " is a folder, not an image file";
        return nullptr;
    }
    // A FIFO would block the open and a device never end.
    if (!fs::is_regular_file(path, ec)) {
        error = path +
                " is not a regular file (a device, FIFO or socket); only image files "
                "are read";
        return nullptr;
    }
    OIIO::ImageSpec config;
    // Values exactly as stored: no premultiplication by alpha on the way in.
    config.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        std::string why = OIIO::geterror();
        error = "cannot read " + path + ": " +
                (why.empty() ? "not an image file OpenImageIO reads" : FirstLine(why));
        return nullptr;
    }
    image.path = path;
    image.partial = false;
    image.otherParts.clear();
    image.levels.clear();
    image.formatName = in->format_name();
    image.spec = in->spec();
    if (image.formatName == "openexr") KeepLineOrder(path, 0, image.spec);
    const OIIO::ImageSpec& spec = image.spec;
    if (spec.deep) {
        error = "cannot read " + path + ": deep images are not supported";
        return nullptr;
    }
    if (spec.width < 1 || spec.height < 1 || spec.width > 65535 || spec.height > 65535 ||
        spec.depth > 1) {
        error = path + " is " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                (spec.depth > 1 ? " x " + std::to_string(spec.depth) : "") +
                " pixels; the host takes frames of 1 to 65535 pixels each way";
        return nullptr;
    }
    image.offsets.clear();
    image.stride = 0;
    for (int c = 0; c < spec.nchannels; ++c) {
        image.offsets.push_back(image.stride);
        image.stride += spec.channelformat(c).size();
    }
    // A small file can claim a huge picture; the pixels and the copies a run makes
    // of them must fit in memory, or the system would end the process part way.
    const double bytes = double(image.PixelCount()) * double(image.stride + 3 * 8);
    if (bytes > PhysicalMemory()) {
        error = "cannot read " + path + ": its " + std::to_string(spec.width) + " x " +
                std::to_string(spec.height) + " pixels need more memory than this machine has";
        return nullptr;
    }
    return in;
}

}  // namespace

bool ReadImageHeader(const std::string& path, ImageFile& image, std::string& error) {
    std::unique_ptr<OIIO::ImageInput> in = OpenImage(path, image, error);
    if (!in) return false;
    in->close();
    return true;
}

FileStamp StampOf(int fd) {
    FileStamp s;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return s;
    s.known = true;
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    s.size = uint64_t(st.st_size);
    s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

bool ReadImageFile(const std::string& path, ImageFile& image, std::string& error, bool otherParts) {
    // Taken first: a file replaced while it is read then differs from its stamp.
    FileStamp stamp;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        stamp = StampOf(fd);
        close(fd);
    }
    std::unique_ptr<OIIO::ImageInput> in = OpenImage(path, image, error);
    if (!in) return false;
    image.stamp = stamp;
    const OIIO::ImageSpec& spec = image.spec;
    try {
        image.data.resize(image.PixelCount() * image.stride);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read " + path;
        return false;
    }
    // A reader may fill what it could and only report lost strips or tiles: any
    // error at all means the pixels are not the file's.
    const bool read = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeUnknown, image.data.data());
    const std::string why = in->geterror();
    if (!read || !why.empty()) {
        error = "cannot read " + path + ": the file is damaged or incomplete" +
                (why.empty() ? std::string() : " (" + FirstLine(why) + ")");
        return false;
    }
    if (otherParts && !ReadOtherParts(*in, path, image, error)) return false;
    in->close();
    return true;
}

namespace {

/// The headers of every subimage after the first, when each is a lossless
/// part of one level, as the chunk by chunk read takes them.
bool ReadPartHeaders(OIIO::ImageInput& in, ImageFile& image) {
    image.otherParts.clear();
    image.levels.clear();
    if (in.seek_subimage(0, 1)) return false;
    for (int k = 1; in.seek_subimage(k, 0); ++k) {
        const OIIO::ImageSpec& spec = in.spec();
        if (spec.deep || !LosslessExrCompression(spec) || in.seek_subimage(k, 1)) return false;
        StoredPart part;
        part.spec = in.spec();
        image.otherParts.push_back(std::move(part));
    }
    return true;
}

/// Every part stores its rows top first: the output of any other keeps no stored
/// chunk, and reads the file whole.
bool TopFirst(exr_const_context_t context, int parts) {
    for (int k = 0; k < parts; ++k) {
        exr_lineorder_t order = EXR_LINEORDER_INCREASING_Y;
        if (exr_get_lineorder(context, k, &order) != EXR_ERR_SUCCESS ||
            order != EXR_LINEORDER_INCREASING_Y)
            return false;
    }
    return true;
}

/// The first part's layout in the library's own terms is the one OpenImageIO read:
/// scanlines, or tiles of OpenImageIO's size in one level.
bool SameLayout(exr_const_context_t context, const ImageFile& image) {
    int parts = 0;
    exr_storage_t storage;
    exr_attr_box2i_t window;
    TileGrid grid;
    const bool tiled = image.spec.tile_width > 0;
    return exr_get_count(context, &parts) == EXR_ERR_SUCCESS &&
           size_t(parts) == 1 + image.otherParts.size() &&
           exr_get_storage(context, 0, &storage) == EXR_ERR_SUCCESS &&
           (tiled ? SingleLevelTiles(context, 0, grid) && grid.width == image.spec.tile_width &&
                        grid.height == image.spec.tile_height
                  : storage == EXR_STORAGE_SCANLINE) &&
           FullySampled(context, 0) && TopFirst(context, parts) &&
           exr_get_data_window(context, 0, &window) == EXR_ERR_SUCCESS &&
           window.min.x == image.spec.x && window.min.y == image.spec.y &&
           int64_t(window.max.x) - window.min.x + 1 == image.spec.width &&
           int64_t(window.max.y) - window.min.y + 1 == image.spec.height;
}

/// Lays out `channels` alone, interleaved in the file's order.
bool LayOutChosen(const std::vector<int>& channels, ImageFile& image,
                  std::vector<ChannelTarget>& targets) {
    const OIIO::ImageSpec& spec = image.spec;
    image.offsets.assign(size_t(spec.nchannels), NotRead);
    image.stride = 0;
    for (int c = 0; c < spec.nchannels; ++c) {
        if (std::find(channels.begin(), channels.end(), c) == channels.end()) continue;
        image.offsets[size_t(c)] = image.stride;
        image.stride += spec.channelformat(c).size();
    }
    if (image.stride == 0) return false;
    try {
        image.data.resize(image.PixelCount() * image.stride);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int c = 0; c < spec.nchannels; ++c)
        if (image.Holds(c))
            targets.push_back({spec.channelnames[size_t(c)],
                               image.data.data() + image.offsets[size_t(c)], image.stride,
                               image.stride * size_t(spec.width)});
    return true;
}

/// Runs `decode(decoder, k)` for every chunk k in [0, chunks) side by side on the
/// frame's share of the cores: a worker a thread, each with its own pipeline,
/// taking the next chunk as it finishes one, so the load stays even however
/// the chunks differ. False when any decode failed.
bool DecodeEveryChunk(exr_const_context_t context, int64_t chunks,
                      const std::function<bool(ChunkDecoder&, int64_t)>& decode) {
    const ChunkThreads threads = ChunkThreadsNow();
    const int workers = int(std::max<int64_t>(1, std::min<int64_t>(threads.threads, chunks)));
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    OIIO::parallel_for(
        int64_t(0), int64_t(workers),
        [&](int64_t) {
            try {
                ChunkDecoder decoder(context, 0);
                for (int64_t k = next++; k < chunks && !failed; k = next++)
                    if (!decode(decoder, k)) failed = true;
            } catch (const std::bad_alloc&) {
                failed = true;  // read whole instead, or refused with its figure
            }
        },
        OIIO::paropt(workers, OIIO::paropt::SplitDir::Y, 1).pool(threads.pool));
    return !failed;
}

/// Every tile of the first part decoded side by side on the frame's share of the cores.
bool DecodeChosenTiles(exr_const_context_t context, const ImageFile& image,
                       const std::vector<ChannelTarget>& targets) {
    TileGrid grid;
    if (!SingleLevelTiles(context, 0, grid)) return false;
    return DecodeEveryChunk(context, grid.Count(), [&](ChunkDecoder& decoder, int64_t k) {
        std::string why;
        return DecodeTileChunk(decoder, grid, k % grid.across, k / grid.across, image.spec.x,
                               image.spec.y, targets, why);
    });
}

/// Every chunk of the first part decoded side by side on the frame's share of the cores.
bool DecodeChosen(exr_const_context_t context, const ImageFile& image,
                  const std::vector<ChannelTarget>& targets) {
    if (image.spec.tile_width > 0) return DecodeChosenTiles(context, image, targets);
    int lines = 0;
    if (exr_get_scanlines_per_chunk(context, 0, &lines) != EXR_ERR_SUCCESS || lines <= 0)
        return false;
    const int64_t chunks = (int64_t(image.spec.height) + lines - 1) / lines;
    return DecodeEveryChunk(context, chunks, [&](ChunkDecoder& decoder, int64_t k) {
        std::string why;
        const int y = image.spec.y + int(k) * lines;
        return DecodeScanlineChunk(decoder, y, image.spec.y, targets, why);
    });
}

}  // namespace

bool ReadChosenChannels(const std::string& path, const ChannelChoice& choose, ImageFile& image) {
    ExrStream file;
    std::string error;
    if (!OpenExrForReading(path, file)) return false;
    // Taken first: a file replaced while it is read then differs from its stamp.
    image.stamp = StampOf(file.fd);
    std::unique_ptr<OIIO::ImageInput> in = OpenImage(path, image, error);
    if (!in || image.formatName != "openexr" || !LosslessExrCompression(image.spec) ||
        !ReadPartHeaders(*in, image))
        return false;
    in->close();
    std::vector<ChannelTarget> targets;
    if (!SameLayout(file.context, image) || !LayOutChosen(choose(image.spec), image, targets) ||
        !DecodeChosen(file.context, image, targets))
        return false;
    image.partial = true;
    return true;
}

void ExtractColour(const ImageFile& image, const ColourChannels& colour, FrameImage& frame) {
    frame.width = image.Width();
    frame.height = image.Height();
    frame.pixels.resize(image.PixelCount());
    // Pixels are independent: runs of them convert side by side on OpenImageIO's
    // thread pool, as its own readers convert.
    OIIO::parallel_for_range(int64_t(0), int64_t(image.PixelCount()), [&](int64_t b, int64_t e) {
        const size_t begin = size_t(b), end = size_t(e);
        ColourChannel(image, colour.r, &BMM_Color_64::r, frame, begin, end);
        ColourChannel(image, colour.g, &BMM_Color_64::g, frame, begin, end);
        ColourChannel(image, colour.b, &BMM_Color_64::b, frame, begin, end);
        if (colour.a >= 0)
            ColourChannel(image, colour.a, &BMM_Color_64::a, frame, begin, end);
        else
            for (size_t i = begin; i < end; ++i) frame.pixels[i].a = 65535;
    });
}

size_t CountOutsideUnit(const ImageFile& image, const ColourChannels& colour) {
    std::vector<int> reals;
    for (int c : {colour.r, colour.g, colour.b, colour.a})
        if (c >= 0 && image.ChannelType(c).is_floating_point() &&
            std::find(reals.begin(), reals.end(), c) == reals.end())
            reals.push_back(c);
    if (reals.empty()) return 0;
    std::atomic<size_t> count{0};
    OIIO::parallel_for_range(int64_t(0), int64_t(image.PixelCount()), [&](int64_t b, int64_t e) {
        size_t seen = 0;
        for (size_t i = size_t(b); i < size_t(e); ++i) {
            bool outside = false;
            for (int c : reals)
                outside |= OutsideUnit(NumericValue(image.ChannelType(c), image.Value(c, i)));
            seen += outside;
        }
        count += seen;
    });
    return count.load();
}

bool ExtractIds(const ImageFile& image, int channel, IdPass pass, std::vector<uint8_t>* effects,
                std::vector<uint16_t>* objects, std::string& error) {
    const size_t n = image.PixelCount();
    const double maximum = pass == IdPass::Object ? 65535.0 : 255.0;
    const OIIO::TypeDesc type = image.ChannelType(channel);
    if (effects) effects->resize(n);
    if (objects) objects->resize(n);
    // Runs of pixels side by side; the message names the first bad pixel in row
    // order, whichever run found one first.
    std::atomic<size_t> firstBad{n};
    OIIO::parallel_for_range(int64_t(0), int64_t(n), [&](int64_t b, int64_t e) {
        const unsigned char* p = image.Value(channel, size_t(b));
        for (size_t i = size_t(b); i < size_t(e); ++i, p += image.stride) {
            const double v = NumericValue(type, p);
            if (!IsWholeId(v, maximum)) {
                size_t seen = firstBad.load();
                while (i < seen && !firstBad.compare_exchange_weak(seen, i)) {
                }
                return;
            }
            if (effects) (*effects)[i] = uint8_t(v);
            if (objects) (*objects)[i] = uint16_t(v);
        }
    });
    if (firstBad.load() < n) {
        const size_t i = firstBad.load();
        const double v = NumericValue(type, image.Value(channel, i));
        {
            char value[64];
            std::snprintf(value, sizeof value, "%.9g", v);
            error = image.path + ": channel " + image.ChannelNames()[size_t(channel)] + " holds " +
                    value + " at pixel (" + std::to_string(i % size_t(image.Width())) + ", " +
                    std::to_string(i / size_t(image.Width())) + "); " + IdPassWords(pass) +
                    "s are whole numbers from 0 to " + std::to_string(int(maximum));
            return false;
        }
    }
    return true;
}
