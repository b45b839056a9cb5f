#include "app/frame_output.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/parallel.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "app/checked_output.h"
#include "app/image_writer.h"
#include "app/output_channels.h"
#include "app/pixel_convert.h"

namespace {

using OIIO::TypeDesc;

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
    if (!options.compression.empty()) spec.attribute("compression", options.compression);
    // Values go out as they are held: the writer must not divide by alpha.
    if (format != "openexr") spec.attribute("oiio:UnassociatedAlpha", 1);
    return spec;
}

/// Pixels [begin, end) of one output channel, written at `p` with `stride`
/// bytes from pixel to pixel. `selected` is the filter's selection, or null.
void FillChannel(const OutputChannel& c, const ImageFile& file, const FrameImage& result,
                 const uint8_t* selected, unsigned char* p, size_t stride, size_t begin,
                 size_t end) {
    const size_t size = c.type.size();
    const unsigned char* q = c.input >= 0 ? file.Value(c.input, begin) : nullptr;
    // Where the settings write this channel, the filter's value stands even when the
    // stored one looks the same in 16 bits (1.07 or 1e-6 under a written 1 or 0).
    const uint8_t* written = c.written ? selected : nullptr;
    switch (c.fill) {
        case ChannelFill::Copy:
            if (c.type == file.ChannelType(c.input)) {
                for (size_t i = begin; i < end; ++i, p += stride, q += file.stride)
                    std::memcpy(p, q, size);
            } else {
                for (size_t i = begin; i < end; ++i, p += stride, q += file.stride)
                    OIIO::convert_pixel_values(file.ChannelType(c.input), q, c.type, p, 1);
            }
            return;
        case ChannelFill::Colour:
            // The 16 bits the host was handed are worked out again from the stored
            // value, so no copy of the frame as it went in is kept.
            With16BitReader(c.type, [&](auto read) {
                for (size_t i = begin; i < end; ++i, p += stride, q += file.stride) {
                    const uint16_t v = result.pixels[i].*c.member;
                    if ((written && written[i]) || v != read(q))
                        Store16As(p, c.type, v);
                    else
                        std::memcpy(p, q, size);
                }
            });
            return;
        case ChannelFill::Colour16:
        case ChannelFill::NewColour:
            for (size_t i = begin; i < end; ++i, p += stride)
                Store16As(p, c.type, result.pixels[i].*c.member);
            return;
        case ChannelFill::Ids:
        case ChannelFill::NewIds: {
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
            return;
        }
    }
}

/// Strips of rows through one buffer, each filled side by side on OpenImageIO's
/// thread pool: a whole frame in the output's formats would be fresh memory as
/// large as the frame. A strip holds many of the file's compressed blocks, so
/// their compression still runs in parallel.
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
    const int stripRows = std::max(1, std::min(result.height, 256));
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
        OIIO::parallel_for_range(int64_t(0), int64_t(size_t(rows) * width),
                                 [&](int64_t b, int64_t e) {
                                     for (size_t k = 0; k < channels.size(); ++k)
                                         FillChannel(channels[k], file, result, selected,
                                                     buffer.get() + size_t(b) * stride + offsets[k],
                                                     stride, first + size_t(b), first + size_t(e));
                                 });
        if (!out.write_scanlines(spec.y + row, spec.y + row + rows, 0, TypeDesc::UNKNOWN,
                                 buffer.get())) {
            error = "cannot write " + shownAs + ": " + out.geterror();
            return false;
        }
    }
    return true;
}

const char* const kExrCompressions[] = {"none",  "rle", "zips", "zip",  "piz",
                                        "pxr24", "b44", "b44a", "dwaa", "dwab"};

/// The input's other subimages, written after the first as they were stored; an
/// output in another format, or one that holds a single image, leaves them out.
std::vector<const StoredPart*> PartsCarried(const ImageFile& input, OIIO::ImageOutput& out) {
    std::vector<const StoredPart*> parts;
    if (input.formatName != out.format_name() || !out.supports("multiimage")) return parts;
    for (const StoredPart& part : input.otherParts) parts.push_back(&part);
    return parts;
}

bool WriteParts(OIIO::ImageOutput& out, const std::string& path,
                const std::vector<const StoredPart*>& parts, const std::string& shownAs,
                std::string& error) {
    for (const StoredPart* part : parts)
        if (!out.open(path, part->spec, OIIO::ImageOutput::AppendSubimage) ||
            !out.write_image(TypeDesc::UNKNOWN, part->data.data())) {
            error = "cannot write " + shownAs + ": " + out.geterror();
            return false;
        }
    return true;
}

}  // namespace

bool WriteFrameOutput(const std::string& path, const std::string& shownAs, const LoadedFrame& input,
                      const FrameImage& result, const WrittenPixels& written,
                      const FrameOutputOptions& options, std::string& error) {
    auto out = CreateImageOutput(path, shownAs, error);
    if (!out) return false;
    const std::string format = out->format_name();
    const uint8_t* selected = nullptr;
    if (written.selected && written.selected->size() == result.PixelCount())
        selected = written.selected->data();
    const std::vector<OutputChannel> channels =
        PlanOutputChannels(input, result, format, selected ? written.parts : WrittenParts());
    const std::vector<const StoredPart*> parts = PartsCarried(input.colourFile, *out);
    std::vector<OIIO::ImageSpec> specs{OutputSpec(input, result, channels, format, options)};
    for (const StoredPart* part : parts) specs.push_back(part->spec);
    CheckedOutput file;
    if (!file.Open(*out, path, shownAs, specs, error)) return false;
    if (!WriteStrips(*out, specs[0], channels, input.colourFile, result, selected, shownAs,
                     error) ||
        !WriteParts(*out, path, parts, shownAs, error)) {
        std::string ignored;
        file.Close(*out, ignored);
        return false;
    }
    return file.Close(*out, error);
}

const char* ExrCompressionNames() {
    return "none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab";
}

bool IsExrCompression(const std::string& name) {
    const std::string base = name.substr(0, name.find(':'));
    const std::string level =
        name.find(':') == std::string::npos ? "" : name.substr(name.find(':') + 1);
    if (name.find(':') != std::string::npos &&
        (level.empty() || level.size() > 6 ||
         !std::all_of(level.begin(), level.end(), [](char ch) { return ch >= '0' && ch <= '9'; })))
        return false;
    for (const char* c : kExrCompressions)
        if (base == c) return true;
    return false;
}
