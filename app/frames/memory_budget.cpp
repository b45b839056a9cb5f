#include "frames/memory_budget.h"

#include <OpenImageIO/imageio.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/rule_table.h"
#include "files/format_traits.h"
#include "files/interrupt.h"
#include "host/bitmap.h"

namespace {

/// Part of the available memory a run takes: the system and page cache need the rest.
constexpr double AvailableShare = 0.8;

double AvailableFromMeminfo() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    double kilobytes = 0;
    std::string unit;
    while (in >> key >> kilobytes) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kilobytes * 1024.0;
    }
    return -1;
}

/// What the control group this process runs in still allows, or -1 for no limit.
double CgroupRoom() {
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    while (std::getline(self, line)) {
        if (line.compare(0, 3, "0::") != 0) continue;
        const std::string folder = "/sys/fs/cgroup" + line.substr(3);
        std::ifstream maxFile(folder + "/memory.max"), currentFile(folder + "/memory.current");
        std::string max;
        double current = 0;
        if (!(maxFile >> max) || max == "max" || !(currentFile >> current)) return -1;
        double limit = 0;
        return ParseMemorySize(max, limit) ? std::max(0.0, limit - current) : -1;
    }
    return -1;
}

/// What the system reports available (and the control group allows), less a margin.
double SystemBudget() {
    double available = AvailableFromMeminfo();
    const double room = CgroupRoom();
    if (room >= 0 && (available < 0 || room < available)) available = room;
    return available < 0 ? 1e18  // unknown: no bound beyond each frame's own
                         : available * AvailableShare;
}

/// Rows a chunked format's compression packs into one chunk: one for a file that
/// names none, the most of any for one it does not know.
double ChunkRows(const FormatTraits& traits, const std::string& compression) {
    if (compression.substr(0, compression.find(':')).empty()) return 1;
    if (const FormatCompression* c = traits.Compression(compression)) return c->chunkRows;
    double most = 1;
    for (const FormatCompression& c : traits.compressions) most = std::max(most, c.chunkRows);
    return most;
}

/// Bytes a chunked format's reader or writer holds for chunks of `chunkBytes` at
/// `threads` library threads: two chunk buffers a thread, each with a compressor holding
/// about two more of its size (measured: three times the chunks in all).
double ChunkBuffers(double chunkBytes, int threads) {
    return 3.0 * 2.0 * double(std::max(1, threads)) * chunkBytes;
}

/// Bytes the writer that copies stored chunks holds for chunks of `chunkBytes`
/// at `threads`: a batch of two chunks a thread, each held as its stored or
/// encoded bytes until its turn, and on each thread, for the whole part, the
/// buffer a chunk's output values are filled in, a decoder's buffers and an
/// encoder's (about three chunks each), and the deflate tables of a ZIP
/// encoder, whatever the chunk's size (measured: 657 KB).
double StoredChunkBuffers(double chunkBytes, int threads) {
    constexpr double deflateTables = 704.0 * 1024.0;
    return ((2.0 + 1.0 + 3.0 + 3.0) * chunkBytes + deflateTables) * double(std::max(1, threads));
}

double BytesPerPixel(const OIIO::ImageSpec& spec) {
    double bytes = 0;
    for (int c = 0; c < spec.nchannels; ++c) bytes += double(spec.channelformat(c).size());
    return bytes;
}

/// One chunk of a part as its reader and writer buffer it: a tile, or the rows
/// its compression packs together.
double ChunkBytes(const OIIO::ImageSpec& spec, const FormatTraits& format) {
    const double width = std::max(0.0, double(spec.width));
    if (spec.tile_width > 0)
        return double(spec.tile_width) * std::max(1, spec.tile_height) * BytesPerPixel(spec);
    const double rows =
        std::min(ChunkRows(format, spec.get_string_attribute("compression")), double(spec.height));
    return std::max(1.0, rows) * width * BytesPerPixel(spec);
}

double StoredBytes(const OIIO::ImageSpec& spec) {
    return std::max(0.0, double(spec.width)) * std::max(0.0, double(spec.height)) *
           std::max(1.0, double(spec.depth)) * BytesPerPixel(spec);
}

std::unique_ptr<OIIO::ImageInput> OpenHeader(const std::string& path, std::string& error) {
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
    if (!in) {
        std::string why = OIIO::geterror();
        error = "cannot read " + path + ": " +
                (why.empty() ? "not an image file OpenImageIO reads" : why);
    }
    return in;
}

}  // namespace

bool ParseMemorySize(const std::string& text, double& bytes) {
    size_t k = 0;
    double value = 0;
    size_t digits = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
        value = value * 10 + (text[k++] - '0');
        ++digits;
    }
    bool fraction = false;
    if (k < text.size() && text[k] == '.') {
        fraction = true;
        double place = 0.1;
        for (++k; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k, place /= 10) {
            value += (text[k] - '0') * place;
            ++digits;
        }
    }
    if (digits == 0) return false;
    double scale = 1;
    if (k < text.size()) {
        switch (text[k]) {
            case 'k':
            case 'K':
                scale = 1024.0;
                break;
            case 'm':
            case 'M':
                scale = 1024.0 * 1024;
                break;
            case 'g':
            case 'G':
                scale = 1024.0 * 1024 * 1024;
                break;
            case 't':
            case 'T':
                scale = 1024.0 * 1024 * 1024 * 1024;
                break;
            default:
                return false;
        }
        ++k;
        if (k < text.size() && (text[k] == 'b' || text[k] == 'B')) ++k;
    } else if (fraction) {
        return false;  // bytes are whole
    }
    const double total = std::floor(value * scale);
    // Beyond 2^62 no machine has it: a typo, not a budget.
    if (k != text.size() || !std::isfinite(total) || total < 1 || total > 4.6e18) return false;
    bytes = total;
    return true;
}

bool MemoryBudget(double& bytes, std::string& error) {
    const char* given = std::getenv("SELVANE_MEMORY_BUDGET");
    if (given != nullptr && *given != '\0') {
        if (ParseMemorySize(given, bytes)) return true;
        error = std::string("SELVANE_MEMORY_BUDGET=") + given +
                " is not a size: give bytes, or a number with K, M, G or T (1024-based, "
                "a B after it allowed), such as 512M, 2G or 2GB";
        return false;
    }
    bytes = SystemBudget();
    return true;
}

double MemoryBudget() {
    double bytes = 0;
    std::string error;
    return MemoryBudget(bytes, error) ? bytes : SystemBudget();
}

double ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    double size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    const long page = sysconf(_SC_PAGESIZE);
    return resident * double(page > 0 ? page : 4096);
}

void ReturnLargeBlocksAtOnce() {
    // Blocks from here up are mapped on their own and unmapped when freed; a
    // fixed threshold also stops the allocator raising it to the largest block
    // it has seen, which would keep freed frame buffers in its heaps.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

double FrameMemoryEstimate(const FrameShape& shape, const FilterSettings& settings,
                           const FrameWork& work) {
    const double pixels = shape.Pixels();
    const double width = shape.width, rows = shape.height;
    const int threads = std::max(1, work.threads);
    const bool chunkedIn = TraitsOf(shape.format).chunked;
    const FormatTraits& output = TraitsOf(work.outputFormat);
    // Held from the read to the last write: the files as stored.
    const double stored =
        pixels * (shape.colourBytesPerPixel + shape.sidecarBytesPerPixel) + shape.otherBytes;
    // The frame the host hands the filter: 16-bit RGBA and two ID channels.
    constexpr double Frame = sizeof(BMM_Color_64) + 3;
    // Several IDs or names: the matte's IDs, the region and the channel it stands in for.
    const double region = work.hostRegion ? 8 : 0;

    const SelectionRuleInfo& rule = SelectionRuleOf(settings.inputMode);
    // A worker's filter keeps its last frame's spread stack while it writes
    // that frame and reads the next.
    const double keptStack = settings.selfPropagating != 0 ? pixels * rule.keptBytesPerPixel : 0;

    // Reading: the readers' buffers, then the frame taken from what they read.
    const double reading =
        (chunkedIn ? ChunkBuffers(shape.chunkBytes + shape.otherChunkBytes, threads) : 0) +
        shape.wholeReadBytes + pixels * (Frame + region) + keptStack;
    // The filter's run: the frame, the host's bitmap of it, the channels read back,
    // the mask and the rule's own peak.
    const double filtering = pixels * (2 * Frame + 3 + 1 + region + rule.peakBytesPerPixel);
    // Writing: the result and mask stay while each output goes out in strips of
    // rows, through its writer's buffers. An output in the input's format carries
    // every channel (and may add alpha and IDs); another holds the colour only.
    const double kept = pixels * (Frame + 1 + region) + keptStack;
    double writing = kept;
    if (!work.outputFormat.empty()) {
        const bool sameFormat = work.outputFormat == shape.format;
        const double outBytes = sameFormat ? shape.colourBytesPerPixel + 8 : 16;
        const double strip = std::min(256.0, rows) * width * outBytes;
        const std::string compression = !work.compression.empty()
                                            ? work.compression
                                            : (sameFormat ? shape.compression : std::string("zip"));
        const double chunk =
            std::max(1.0, std::min(ChunkRows(output, compression), rows)) * width * outBytes;
        const double carried = sameFormat ? shape.otherChunkBytes : 0;
        writing += strip + (output.chunked ? ChunkBuffers(chunk + carried, threads) : strip);
        // An output laid out as its input may go chunk by chunk instead, in
        // buffers of its own (whichever way it goes, one at a time), each the
        // input's chunk: a tile may hold more pixels than a block of rows. Its
        // other parts are copied a stored chunk at a time.
        if (output.keepsStoredChunks && sameFormat)
            writing = std::max(
                writing,
                kept + StoredChunkBuffers(std::max(chunk, shape.chunkBytes), threads) + carried);
        // Such a frame may be read in part, its colour and two ID channels of at
        // most four bytes each, and read whole again when its output cannot keep
        // the stored chunks after all: both are then held.
        if (output.keepsStoredChunks && sameFormat)
            writing += pixels * std::min(shape.colourBytesPerPixel, 6.0 * 4);
    }
    if (work.sideOutputs > 0) {
        // A mask or ID image: a copy in the file's type and one converted for its writer.
        const double side = pixels * 8 + ChunkBuffers(32 * width * 4, threads);
        writing = std::max(writing, kept + side);
    }
    constexpr double Fixed = 16.0 * 1024 * 1024;  // headers, tables and small buffers
    return stored + std::max({reading, filtering, writing}) + Fixed;
}

JobPlan PlanJobs(const FrameShape& shape, const FilterSettings& settings, FrameWork work,
                 size_t wanted, size_t cores, double room) {
    wanted = std::max<size_t>(1, wanted);
    cores = std::max<size_t>(1, cores);
    auto at = [&](size_t jobs, int threads) {
        work.threads = threads;
        return JobPlan{jobs, threads, FrameMemoryEstimate(shape, settings, work)};
    };
    // Frames side by side first: as many as fit with a thread each. Then each takes
    // its share of the cores, as far as the room allows.
    const JobPlan single = at(1, 1);
    const double fit = std::floor(room / single.frameBytes);
    if (fit < 1) return single;  // refused with its figure when it comes
    const size_t jobs = size_t(std::min(double(wanted), fit));
    for (int threads = int(std::max<size_t>(1, cores / jobs)); threads > 1; --threads) {
        const JobPlan plan = at(jobs, threads);
        if (double(jobs) * plan.frameBytes <= room) return plan;
    }
    return at(jobs, 1);
}

bool ReadFrameShape(const std::string& colour, const std::string& objectIds,
                    const std::string& effectsIds, FrameShape& shape, std::string& error) {
    shape = FrameShape();
    std::unique_ptr<OIIO::ImageInput> in = OpenHeader(colour, error);
    if (!in) return false;
    shape.format = in->format_name();
    const FormatTraits& format = TraitsOf(shape.format);
    {
        const OIIO::ImageSpec& spec = in->spec();
        shape.width = std::max(0.0, double(spec.width));
        shape.height = std::max(0.0, double(spec.height)) * std::max(1.0, double(spec.depth));
        shape.colourBytesPerPixel = BytesPerPixel(spec);
        shape.compression = spec.get_string_attribute("compression");
        shape.chunkBytes = ChunkBytes(spec, format);
        if (!format.chunked)
            shape.wholeReadBytes = StoredBytes(spec);
        else if (spec.tile_width > 0)
            shape.wholeReadBytes =
                std::max(1, spec.tile_height) * shape.width * shape.colourBytesPerPixel;
    }
    // Every other part, page and level is read whole, as stored, so that an
    // output can carry it.
    for (int part = 0; in->seek_subimage(part, 0); ++part) {
        for (int level = part == 0 ? 1 : 0; in->seek_subimage(part, level); ++level) {
            const OIIO::ImageSpec& spec = in->spec();
            shape.otherBytes += StoredBytes(spec);
            if (level == 0) shape.otherChunkBytes += ChunkBytes(spec, format);
            if (!format.chunked)
                shape.wholeReadBytes = std::max(shape.wholeReadBytes, StoredBytes(spec));
        }
    }
    OIIO::geterror();
    in->close();
    const double pixels = std::max(1.0, shape.Pixels());
    for (const std::string* sidecar : {&objectIds, &effectsIds}) {
        if (sidecar->empty()) continue;
        std::unique_ptr<OIIO::ImageInput> side = OpenHeader(*sidecar, error);
        if (!side) return false;
        // A sidecar of another size is refused once read; until then it counts whole.
        const double bytes = StoredBytes(side->spec());
        shape.sidecarBytesPerPixel += bytes / pixels;
        // Read while the colour file is held: its reader's own copy counts too.
        shape.wholeReadBytes += bytes;
        side->close();
    }
    return true;
}

bool EstimateFrameMemory(const std::string& colour, const std::string& objectIds,
                         const std::string& effectsIds, const FilterSettings& settings,
                         const FrameWork& work, double& bytes, std::string& error) {
    FrameShape shape;
    if (!ReadFrameShape(colour, objectIds, effectsIds, shape, error)) return false;
    bytes = FrameMemoryEstimate(shape, settings, work);
    return true;
}

std::string MemoryText(double bytes) {
    char text[64];
    const double kib = bytes / 1024, mib = kib / 1024;
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%.0f %s", std::ceil(bytes),
                      bytes == 1 ? "byte" : "bytes");
    else if (mib < 1)
        std::snprintf(text, sizeof text, "%.0f KiB", std::ceil(kib));
    else if (mib < 1024)
        std::snprintf(text, sizeof text, "%.0f MiB", std::ceil(mib));
    else
        std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024);
    return text;
}

bool MemoryGate::Acquire(double bytes) {
    if (bytes > Room()) return false;
    std::unique_lock<std::mutex> hold(lock_);
    while (inFlight_ > 0 && inFlight_ + bytes > Room()) {
        if (InterruptRequested()) return false;
        // Woken by a frame that finished, or now and then to answer Ctrl-C.
        freed_.wait_for(hold, std::chrono::milliseconds(100));
    }
    inFlight_ += bytes;
    return true;
}

bool MemoryGate::TryAcquire(double bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    if (inFlight_ + bytes > Room()) return false;
    inFlight_ += bytes;
    return true;
}

void MemoryGate::Release(double bytes) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        inFlight_ = std::max(0.0, inFlight_ - bytes);
    }
    freed_.notify_all();
}

std::string MemoryGate::TooLarge(double bytes) const {
    std::string text = "the frame needs about " + MemoryText(bytes) +
                       " of memory and the run may use " + MemoryText(budget_);
    if (held_ > 0)
        text += " (" + MemoryText(Room()) + " beside the " + MemoryText(held_) +
                " the program itself holds)";
    return text;
}
