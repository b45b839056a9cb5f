#include "frames/frame_output.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/parallel.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "files/checked_output.h"
#include "files/format_traits.h"
#include "frames/image_writer.h"
#include "frames/output_channels.h"
#include "frames/pixel_convert.h"
#include "frames/raw_chunk_writer.h"

namespace {

using OIIO::TypeDesc;

/// The format to hand a writer the pixels of `spec` in: its one format where every
/// channel has it. Handed "as stored" instead, the TIFF writer fills a tile that
/// reaches past the image's edge with other bytes.
TypeDesc StoredFormat(const OIIO::ImageSpec& spec) {
    return spec.channelformats.empty() ? spec.format : TypeDesc::UNKNOWN;
}

/// Metadata that describes how the input file was stored rather than the picture;
/// the writer decides these afresh.
bool IsStorageDetail(const std::string& name) {
    static const char* const details[] = {"oiio:BitsPerSample",
                                          "oiio:UnassociatedAlpha",
                                          "oiio:subimages",
                                          "oiio:SubImageCount",
                                          "tiff:PhotometricInterpretation",
                                          "tiff:PlanarConfiguration",
                                          "planarconfig",
                                          "tiff:Compression",
                                          "tiff:RowsPerStrip",
                                          "oiio:ioproxy"};
    for (const char* d : details)
        if (name == d) return true;
    return false;
}

/// The input's metadata for the output. Attributes of a format's own (with a
/// prefix such as "exr:") and the compression go along only between files of one
/// format.
void CopyMetadata(const ImageFile& input, const std::string& outputFormat, OIIO::ImageSpec& spec) {
    const bool sameFormat = input.formatName == outputFormat;
    for (const OIIO::ParamValue& p : input.spec.extra_attribs) {
        const std::string name = p.name().string();
        if (IsStorageDetail(name)) continue;
        const size_t colon = name.find(':');
        const bool formatOwn = colon != std::string::npos && name.compare(0, colon, "oiio") != 0;
        if ((formatOwn || name == "compression") && !sameFormat) continue;
        spec.extra_attribs.push_back(p);
    }
}

/// The output's spec: the input's windows, the planned channels, the input's
/// metadata and the compression asked for.
OIIO::ImageSpec OutputSpec(const LoadedFrame& input, const FrameImage& result,
                           const std::vector<OutputChannel>& channels, const std::string& format,
                           const FrameOutputOptions& options) {
    const ImageFile& file = input.colourFile;
    OIIO::ImageSpec spec(result.width, result.height, int(channels.size()), channels[0].type);
    // A data window may sit anywhere in its display window.
    spec.x = file.spec.x;
    spec.y = file.spec.y;
    spec.full_x = file.spec.full_x;
    spec.full_y = file.spec.full_y;
    spec.full_width = file.spec.full_width;
    spec.full_height = file.spec.full_height;
    spec.channelnames.clear();
    spec.channelformats.clear();
    spec.alpha_channel = -1;
    spec.z_channel = -1;
    bool mixed = false;
    for (size_t k = 0; k < channels.size(); ++k) {
        const OutputChannel& c = channels[k];
        spec.channelnames.push_back(c.name);
        spec.channelformats.push_back(c.type);
        mixed |= c.type != channels[0].type;
        if (c.member == &BMM_Color_64::a) spec.alpha_channel = int(k);
        if (c.input >= 0 && c.input == file.spec.z_channel) spec.z_channel = int(k);
    }
    if (!mixed) spec.channelformats.clear();
    CopyMetadata(file, format, spec);
    // A lossy compression taken from the input would change the values left alone.
    if (!options.compression.empty())
        spec.attribute("compression", options.compression);
    else
        KeepValuesExact(format, spec);
    // Values go out as they are held: the writer must not divide by alpha.
    // A file that says whether its colour is premultiplied keeps the input's word.
    const bool saidPremultiplied = TraitsOf(format).saysAlpha && file.formatName == format &&
                                   file.spec.get_int_attribute("oiio:UnassociatedAlpha") == 0;
    if (!TraitsOf(format).premultiplied && !saidPremultiplied)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    return spec;
}

}  // namespace

namespace {

void FillCopy(const OutputChannel& c, const ImageFile& file, unsigned char* p, size_t stride,
              size_t begin, size_t end) {
    const unsigned char* q = file.Value(c.input, begin);
    const OIIO::TypeDesc stored = file.ChannelType(c.input);
    if (c.type == stored) {
        const size_t size = c.type.size();
        for (size_t i = begin; i < end; ++i, p += stride, q += file.stride) std::memcpy(p, q, size);
    } else {
        for (size_t i = begin; i < end; ++i, p += stride, q += file.stride)
            OIIO::convert_pixel_values(stored, q, c.type, p, 1);
    }
}

/// The selection says what the filter wrote; every other value is as stored,
/// whatever 16 bits the host handed the filter for it.
void FillSelectedColour(const OutputChannel& c, const ImageFile& file, const FrameImage& result,
                        const uint8_t* selected, unsigned char* p, size_t stride, size_t begin,
                        size_t end) {
    const size_t size = c.type.size();
    const unsigned char* q = file.Value(c.input, begin);
    // Where the settings write this channel, the filter's value stands even when the
    // stored one looks the same in 16 bits (1.07 or 1e-6 under a written 1 or 0).
    const uint8_t* written = c.written ? selected : nullptr;
    const unsigned char* alpha =
        c.premultiplyBy >= 0 ? file.Value(c.premultiplyBy, begin) : nullptr;
    const OIIO::TypeDesc alphaType =
        alpha ? file.ChannelType(c.premultiplyBy) : OIIO::TypeDesc::UNKNOWN;
    for (size_t i = begin; i < end; ++i, p += stride, q += file.stride) {
        if (written && written[i]) {
            const uint16_t v = result.pixels[i].*c.member;
            if (alpha) {
                const double a =
                    c.alphaWritten ? Real16(result.pixels[i].a) : NumericValue(alphaType, alpha);
                StoreReal(p, c.type, Real16(v) * PremultiplyFactor(a));
            } else {
                Store16As(p, c.type, v);
            }
        } else {
            std::memcpy(p, q, size);
        }
        if (alpha) alpha += file.stride;
    }
}

/// Without a selection, the 16 bits the host was handed are worked out again
/// from the stored value, so no copy of the frame as it went in is kept.
void FillChangedColour(const OutputChannel& c, const ImageFile& file, const FrameImage& result,
                       unsigned char* p, size_t stride, size_t begin, size_t end) {
    const size_t size = c.type.size();
    const unsigned char* q = file.Value(c.input, begin);
    With16BitReader(c.type, [&](auto read) {
        for (size_t i = begin; i < end; ++i, p += stride, q += file.stride) {
            const uint16_t v = result.pixels[i].*c.member;
            if (v != read(q))
                Store16As(p, c.type, v);
            else
                std::memcpy(p, q, size);
        }
    });
}

void FillIds(const OutputChannel& c, const ImageFile& file, const FrameImage& result,
             const uint8_t* selected, unsigned char* p, size_t stride, size_t begin, size_t end) {
    const size_t size = c.type.size();
    const unsigned char* q = c.input >= 0 ? file.Value(c.input, begin) : nullptr;
    const uint8_t* written = c.written ? selected : nullptr;
    const bool objects = c.pass == IdPass::Object;
    const OIIO::TypeDesc storedType =
        c.input >= 0 ? file.ChannelType(c.input) : OIIO::TypeDesc::UNKNOWN;
    const bool sameType = c.fill == ChannelFill::Ids && c.type == storedType;
    for (size_t i = begin; i < end; ++i, p += stride) {
        const uint32_t v = objects ? result.objects[i] : result.effects[i];
        if (written && written[i])
            StoreWholeNumber(p, c.type, v);
        else if (c.keepStored && !sameType)
            OIIO::convert_pixel_values(storedType, q, c.type, p, 1);
        else if (sameType && (c.keepStored || double(v) == NumericValue(c.type, q)))
            std::memcpy(p, q, size);
        else
            StoreWholeNumber(p, c.type, v);
        if (q) q += file.stride;
    }
}

}  // namespace

void FillOutputChannel(const OutputChannel& c, const ImageFile& file, const FrameImage& result,
                       const uint8_t* selected, unsigned char* p, size_t stride, size_t begin,
                       size_t end) {
    switch (c.fill) {
        case ChannelFill::Copy:
            FillCopy(c, file, p, stride, begin, end);
            return;
        case ChannelFill::Colour:
            if (selected)
                FillSelectedColour(c, file, result, selected, p, stride, begin, end);
            else
                FillChangedColour(c, file, result, p, stride, begin, end);
            return;
        case ChannelFill::Colour16:
        case ChannelFill::NewColour:
            for (size_t i = begin; i < end; ++i, p += stride)
                Store16As(p, c.type, result.pixels[i].*c.member);
            return;
        case ChannelFill::Ids:
        case ChannelFill::NewIds:
            FillIds(c, file, result, selected, p, stride, begin, end);
            return;
    }
}

namespace {

/// Strips of rows through one buffer, each filled side by side on OpenImageIO's
/// thread pool: a whole frame in the output's formats would be fresh memory as
/// large as the frame. A strip holds many of the file's compressed blocks, so
/// their compression still runs in parallel. A tiled output takes whole rows of
/// tiles.
bool WriteStrips(OIIO::ImageOutput& out, const OIIO::ImageSpec& spec,
                 const std::vector<OutputChannel>& channels, const ImageFile& file,
                 const FrameImage& result, const uint8_t* selected, const std::string& shownAs,
                 std::string& error) {
    std::vector<size_t> offsets;
    size_t stride = 0;
    for (const OutputChannel& c : channels) {
        offsets.push_back(stride);
        stride += c.type.size();
    }
    const size_t width = size_t(result.width);
    const int tileRows = spec.tile_width > 0 ? std::max(1, spec.tile_height) : 1;
    const int stripRows =
        std::max(1, std::min(result.height, (256 + tileRows - 1) / tileRows * tileRows));
    std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[width * size_t(stripRows) * stride]);
    if (!buffer) {
        error = "not enough memory to write " + shownAs;
        return false;
    }
    for (int row = 0; row < result.height; row += stripRows) {
        const int rows = std::min(stripRows, result.height - row);
        const size_t first = size_t(row) * width;
        // Every byte of the strip is written here, so the buffer is never cleared.
        OIIO::parallel_for_range(
            int64_t(0), int64_t(size_t(rows) * width), [&](int64_t b, int64_t e) {
                for (size_t k = 0; k < channels.size(); ++k)
                    FillOutputChannel(channels[k], file, result, selected,
                                      buffer.get() + size_t(b) * stride + offsets[k], stride,
                                      first + size_t(b), first + size_t(e));
            });
        const bool written =
            spec.tile_width > 0
                ? out.write_tiles(spec.x, spec.x + result.width, spec.y + row, spec.y + row + rows,
                                  spec.z, spec.z + 1, StoredFormat(spec), buffer.get())
                : out.write_scanlines(spec.y + row, spec.y + row + rows, 0, TypeDesc::UNKNOWN,
                                      buffer.get());
        if (!written) {
            error = "cannot write " + shownAs + ": " + out.geterror();
            return false;
        }
    }
    return true;
}

/// Whether the output keeps how the input stored its pixels: tiles, MIP levels and
/// the other subimages go along only between files of one format.
struct Carried {
    bool tiles = false;
    bool levels = false;
    bool parts = false;
};

Carried WhatIsCarried(const ImageFile& input, OIIO::ImageOutput& out) {
    Carried c;
    if (input.formatName != out.format_name()) return c;
    const FormatTraits& format = TraitsOf(out.format_name());
    c.tiles = format.tiles;
    c.levels = format.levels || format.levelsAsPages;
    c.parts = format.pages;
    return c;
}

/// `spec` stored as `stored` was: its tiles, and its MIP levels when `levels`
/// follow.
void KeepStorage(const OIIO::ImageSpec& stored, bool tiles, size_t levels,
                 const std::string& format, OIIO::ImageSpec& spec) {
    if (tiles && stored.tile_width > 0) {
        spec.tile_width = stored.tile_width;
        spec.tile_height = stored.tile_height;
        spec.tile_depth = stored.tile_depth;
    } else {
        spec.tile_width = spec.tile_height = 0;
        spec.tile_depth = 1;
    }
    if (TraitsOf(format).levelsAsPages && levels > 0 &&
        spec.get_string_attribute("textureformat").empty())
        spec.attribute("textureformat", "Plain Texture");
    if (TraitsOf(format).levelsNeedTexture && spec.tile_width > 0) {
        if (levels > 0 && spec.get_string_attribute("textureformat").empty())
            spec.attribute("textureformat", "Plain Texture");
        spec.attribute("openexr:levelmode", levels > 0 ? 1 : 0);  // MIP-mapped, or one level
    }
}

/// The smaller levels of the subimage just written, as stored.
bool WriteLevels(CheckedOutput& file, const std::vector<StoredLevel>& levels,
                 const std::string& shownAs, std::string& error) {
    const OIIO::ImageOutput::OpenMode mode = TraitsOf(file.Output().format_name()).levelsAsPages
                                                 ? OIIO::ImageOutput::AppendSubimage
                                                 : OIIO::ImageOutput::AppendMIPLevel;
    for (const StoredLevel& level : levels)
        if (!file.Append(level.spec, mode, error) ||
            !file.Output().write_image(StoredFormat(level.spec), level.data.data())) {
            if (error.empty()) error = "cannot write " + shownAs + ": " + file.Output().geterror();
            return false;
        }
    return true;
}

/// A stored level of the filtered subimage in the output's channels: each channel
/// taken from the input as stored (in the output's format where that differs), a
/// channel the input lacks as 0. A level cannot be filtered, so it keeps what the
/// file held.
StoredLevel InOutputChannels(const StoredLevel& level, const std::vector<OutputChannel>& channels,
                             const OIIO::ImageSpec& output) {
    StoredLevel out;
    out.spec = level.spec;
    out.spec.channelnames = output.channelnames;
    out.spec.channelformats = output.channelformats;
    out.spec.nchannels = output.nchannels;
    out.spec.format = output.format;
    out.spec.alpha_channel = output.alpha_channel;
    out.spec.z_channel = output.z_channel;
    std::vector<size_t> from, to;
    size_t inStride = 0, outStride = 0;
    for (int c = 0; c < level.spec.nchannels; ++c) {
        from.push_back(inStride);
        inStride += level.spec.channelformat(c).size();
    }
    for (const OutputChannel& c : channels) {
        to.push_back(outStride);
        outStride += c.type.size();
    }
    const size_t pixels = size_t(level.spec.width) * size_t(level.spec.height);
    out.data.assign(pixels * outStride, 0);
    for (size_t k = 0; k < channels.size(); ++k) {
        const OutputChannel& c = channels[k];
        if (c.input < 0 || c.input >= level.spec.nchannels) continue;
        const TypeDesc stored = level.spec.channelformat(c.input);
        for (size_t i = 0; i < pixels; ++i) {
            const unsigned char* q = level.data.data() + i * inStride + from[size_t(c.input)];
            unsigned char* p = out.data.data() + i * outStride + to[k];
            if (stored == c.type)
                std::memcpy(p, q, c.type.size());
            else
                OIIO::convert_pixel_values(stored, q, c.type, p, 1);
        }
    }
    return out;
}

/// True when the output's channels are the input's, name for name and format for format.
bool SameChannels(const OIIO::ImageSpec& a, const OIIO::ImageSpec& b) {
    if (a.nchannels != b.nchannels || a.channelnames != b.channelnames) return false;
    for (int c = 0; c < a.nchannels; ++c)
        if (a.channelformat(c) != b.channelformat(c)) return false;
    return true;
}

/// The input's other subimages, written after the first as they were stored.
bool WriteParts(CheckedOutput& file, const std::vector<OIIO::ImageSpec>& specs,
                const std::vector<StoredPart>& parts, bool levels, const std::string& shownAs,
                std::string& error) {
    for (size_t k = 0; k < parts.size(); ++k) {
        if (!file.Append(specs[k + 1], OIIO::ImageOutput::AppendSubimage, error) ||
            !file.Output().write_image(StoredFormat(specs[k + 1]), parts[k].data.data())) {
            if (error.empty()) error = "cannot write " + shownAs + ": " + file.Output().geterror();
            return false;
        }
        if (levels && !WriteLevels(file, parts[k].levels, shownAs, error)) return false;
    }
    return true;
}

}  // namespace

namespace {

/// What the output holds: its channels, and every subimage's header with the
/// stored levels and parts that go along.
struct OutputPlan {
    std::vector<OutputChannel> channels;
    std::vector<OIIO::ImageSpec> specs;
    Carried carried;
    /// The filtered subimage's smaller levels as they go out: as stored, or
    /// `reshaped` into the output's channels.
    const std::vector<StoredLevel>* levels = nullptr;
    std::vector<StoredLevel> reshaped;
    const std::vector<StoredPart>* parts = nullptr;
    bool anyLevels = false;
};

/// Refused, a part the format's writer cannot carry is not lost.
bool CheckPartsCarried(const OutputPlan& plan, const ImageFile& file, const std::string& format,
                       const std::string& shownAs, std::string& error) {
    const std::vector<StoredPart>& parts = *plan.parts;
    if (!TraitsOf(format).partsLikeTheFirst || parts.empty()) return true;
    for (size_t k = 0; k < plan.specs.size(); ++k) {
        const bool levelled = k == 0 ? !plan.levels->empty() : !parts[k - 1].levels.empty();
        const bool tiled = plan.specs[k].tile_width > 0;
        if (levelled || tiled != (plan.specs[0].tile_width > 0)) {
            error = "cannot write " + shownAs + ": part " + std::to_string(k + 1) + " of " +
                    file.path + " is " +
                    (levelled ? std::string("MIP-mapped")
                     : tiled  ? std::string("tiled and part 1 is not")
                              : std::string("not tiled and part 1 is")) +
                    ", which a multi-part EXR output cannot carry; nothing was written";
            return false;
        }
    }
    return true;
}

/// Every page, part and MIP level goes out: the filter's level as it left it,
/// the others as stored from `file`. An output in another format holds the first
/// alone.
bool PlanOutput(const LoadedFrame& input, const ImageFile& file, const FrameImage& result,
                const WrittenParts& parts, const FrameOutputOptions& options,
                OIIO::ImageOutput& out, const std::string& shownAs, OutputPlan& plan,
                std::string& error) {
    static const std::vector<StoredPart> noParts;
    const std::string format = out.format_name();
    plan.channels = PlanOutputChannels(input, result, format, parts);
    plan.carried = WhatIsCarried(file, out);
    // Pages of the output's own format that its writer would lose are refused, not dropped.
    if (file.formatName == format && !file.otherParts.empty() && !plan.carried.parts) {
        error = "cannot write " + shownAs + ": " + file.path + " has " +
                std::to_string(file.otherParts.size() + 1) + " pages, which a " +
                TraitsOf(format).shownAs + " output cannot carry; nothing was written";
        return false;
    }
    static const std::vector<StoredLevel> none;
    const std::vector<StoredLevel>& levels = plan.carried.levels ? file.levels : none;
    plan.specs = {OutputSpec(input, result, plan.channels, format, options)};
    KeepStorage(file.spec, plan.carried.tiles, levels.size(), format, plan.specs[0]);
    plan.parts = plan.carried.parts ? &file.otherParts : &noParts;
    plan.anyLevels = !levels.empty();
    for (const StoredPart& part : *plan.parts) {
        plan.specs.push_back(part.spec);
        KeepValuesExact(format, plan.specs.back());
        KeepStorage(part.spec, plan.carried.tiles, plan.carried.levels ? part.levels.size() : 0,
                    format, plan.specs.back());
        plan.anyLevels |= plan.carried.levels && !part.levels.empty();
    }
    // The smaller levels of the filtered subimage take the output's channels.
    plan.levels = &levels;
    plan.reshaped.clear();
    if (!levels.empty() && !SameChannels(file.spec, plan.specs[0])) {
        for (const StoredLevel& level : levels)
            plan.reshaped.push_back(InOutputChannels(level, plan.channels, plan.specs[0]));
        plan.levels = &plan.reshaped;
    }
    return CheckPartsCarried(plan, file, format, shownAs, error);
}

/// What the run may have changed, for the writer that keeps stored chunks: with
/// a selection, the channels the settings write at its pixels; without, every
/// channel the filter's 16-bit values go into, everywhere.
ChangedPixels ChangedBy(const std::vector<OutputChannel>& channels, const ImageFile& file,
                        const FrameImage& result, const uint8_t* selected) {
    ChangedPixels changed;
    std::vector<const OutputChannel*> filled;
    for (const OutputChannel& c : channels) {
        if (c.fill == ChannelFill::Copy || c.input < 0 || (selected && !c.written)) continue;
        filled.push_back(&c);
        changed.channels.push_back(c.input);
    }
    size_t stride = 0;
    const std::vector<size_t> offsets = InterleavedOffsets(file.spec, stride);
    const size_t width = size_t(result.width);
    changed.touched = [filled, selected, width](size_t firstRow, size_t rows, size_t firstColumn,
                                                size_t columns) {
        if (filled.empty()) return false;
        if (!selected) return true;
        for (size_t y = firstRow; y < firstRow + rows; ++y) {
            const uint8_t* b = selected + y * width + firstColumn;
            const uint8_t* e = b + columns;
            if (std::find_if(b, e, [](uint8_t m) { return m != 0; }) != e) return true;
        }
        return false;
    };
    changed.fill = [filled, offsets, stride, &file, &result, selected](size_t begin, size_t end,
                                                                       unsigned char* p) {
        for (const OutputChannel* c : filled)
            FillOutputChannel(*c, file, result, selected, p + offsets[size_t(c->input)], stride,
                              begin, end);
    };
    return changed;
}

/// Every channel of a file read in part, read again whole: only while it is the
/// file the frame was made from.
bool ReadWhole(const ImageFile& partial, ImageFile& whole, const std::string& shownAs,
               std::string& error) {
    if (!ReadImageFile(partial.path, whole, error, true)) return false;
    if (whole.stamp == partial.stamp) return true;
    error = "cannot write " + shownAs + ": " + partial.path +
            " changed while its frame was made; nothing was written";
    return false;
}

/// The output through OpenImageIO's writer, every value filled afresh.
bool WriteWhole(std::unique_ptr<OIIO::ImageOutput> out, const std::string& path,
                const std::string& shownAs, const OutputPlan& plan, const ImageFile& file,
                const FrameImage& result, const uint8_t* selected, std::string& error) {
    CheckedOutput output;
    if (!output.Open(std::move(out), path, shownAs, plan.specs, error, plan.anyLevels))
        return false;
    if (!WriteStrips(output.Output(), plan.specs[0], plan.channels, file, result, selected, shownAs,
                     error) ||
        !WriteLevels(output, *plan.levels, shownAs, error) ||
        !WriteParts(output, plan.specs, *plan.parts, plan.carried.levels, shownAs, error)) {
        std::string ignored;
        output.Close(ignored);
        return false;
    }
    return output.Close(error);
}

}  // namespace

bool WriteFrameOutput(const std::string& path, const std::string& shownAs, const LoadedFrame& input,
                      const FrameImage& result, const WrittenPixels& written,
                      const FrameOutputOptions& options, std::string& error, ChunkCounts* chunks) {
    if (chunks) *chunks = {};
    auto out = CreateImageOutput(path, shownAs, error);
    if (!out) return false;
    const uint8_t* selected = nullptr;
    if (written.selected && written.selected->size() == result.PixelCount())
        selected = written.selected->data();
    const WrittenParts parts = selected ? written.parts : WrittenParts();
    const ImageFile* file = &input.colourFile;
    OutputPlan plan;
    if (!PlanOutput(input, *file, result, parts, options, *out, shownAs, plan, error)) return false;
    const bool keepsChunks = TraitsOf(out->format_name()).keepsStoredChunks;
    // An output laid out as the input keeps the chunks the run left as stored.
    if (keepsChunks && !plan.anyLevels) {
        ChunkCounts counts;
        const ChunkWrite raw = WriteKeepingStoredChunks(
            path, shownAs, *file, plan.specs, ChangedBy(plan.channels, *file, result, selected),
            counts, error);
        if (raw == ChunkWrite::Failed) return false;
        if (raw == ChunkWrite::Written) {
            if (chunks) *chunks = counts;
            return true;
        }
        error.clear();
    }
    ImageFile whole;
    if (file->partial) {
        if (!ReadWhole(*file, whole, shownAs, error)) return false;
        file = &whole;
        if (!PlanOutput(input, *file, result, parts, options, *out, shownAs, plan, error))
            return false;
    }
    if (!WriteWhole(std::move(out), path, shownAs, plan, *file, result, selected, error))
        return false;
    if (chunks && keepsChunks) chunks->encoded = StoredChunkCount(path);
    return true;
}

std::string ExrCompressionNames() { return TraitsOf("openexr").CompressionNames(); }

bool IsExrCompression(const std::string& name) {
    const std::string base = name.substr(0, name.find(':'));
    const std::string level =
        name.find(':') == std::string::npos ? "" : name.substr(name.find(':') + 1);
    if (name.find(':') != std::string::npos &&
        (level.empty() || level.size() > 6 ||
         !std::all_of(level.begin(), level.end(), [](char ch) { return ch >= '0' && ch <= '9'; })))
        return false;
    return TraitsOf("openexr").Compression(base) != nullptr;
}
