/*
 * Writes result frames, plain colour images, ID images and masks, with the format chosen by the
 * path's extension. OpenEXR takes a path of its own: WriteExr lists the output channels, each with
 * a source, lays them out in a packed pixel and streams the picture in strips, so the input's
 * other channels survive. Other formats get 16-bit colour with alpha only when needed. The small
 * writers share CreateOutput and Write, which put the failure reason in the error string and
 * return null or false.
 */
#include "app/image_writer.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/parallel.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "app/pixel_convert.h"

namespace {

using OIIO::TypeDesc;

// The extension of path selects the format, while shownAs appears only in messages, so the two may
// differ, for instance when the caller writes under a temporary name.
std::unique_ptr<OIIO::ImageOutput> CreateOutput(const std::string& path, const std::string& shownAs,
                                                std::string& error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        std::string why = OIIO::geterror();
        error = "cannot write " + shownAs + ": " +
                (why.empty() ? "no image format is known for its extension" : why);
    }
    return out;
}

bool Write(OIIO::ImageOutput& out, const std::string& path, const std::string& shownAs,
           const OIIO::ImageSpec& spec, TypeDesc type, const void* data, std::string& error) {
    // The chain stops at the first step that fails. Closing counts as a step because data may
    // reach the disk only then, and a full disk would otherwise go unnoticed.
    if (!out.open(path, spec) || !out.write_image(type, data) || !out.close()) {
        std::string why = out.geterror();
        error = "cannot write " + shownAs + ": " + (why.empty() ? "the write failed" : why);
        return false;
    }
    return true;
}

bool WritePlain(const std::string& path, const std::string& shownAs, const OIIO::ImageSpec& spec,
                TypeDesc type, const void* data, std::string& error) {
    auto out = CreateOutput(path, shownAs, error);
    // A null writer ends the expression before it is dereferenced, with error already set.
    return out && Write(*out, path, shownAs, spec, type, data, error);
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
        // Storage details are dropped even between files of one format, so this test comes before
        // the format comparison.
        if (IsStorageDetail(name)) continue;
        const size_t colon = name.find(':');
        // The prefix is the text before the first colon. A "tiff:" attribute therefore needs a
        // TIFF on both sides, while "oiio:" names and names without a colon go to any format,
        // "compression" excepted.
        const bool formatOwn = colon != std::string::npos && name.compare(0, colon, "oiio") != 0;
        if ((formatOwn || name == "compression") && !sameFormat) continue;
        spec.extra_attribs.push_back(p);
    }
}

// One channel of the EXR to write and where its values come from. The strip loop tests member,
// objects and effects in that order and falls back to inputChannel, so a channel should have just
// one source set. The pointers borrow from the result frame and are valid only while it lives.
struct OutChannel {
    std::string name;
    TypeDesc type;
    int inputChannel = -1;                            ///< copied from the input as stored
    const std::vector<uint16_t>* colour16 = nullptr;  ///< or a colour channel, as float
    uint16_t BMM_Color_64::*member = nullptr;
    const std::vector<uint8_t>* effects = nullptr;  ///< or an ID channel
    const std::vector<uint16_t>* objects = nullptr;
};

// Copies bytes because a packed channel may start at an address that does not suit its type.
template <typename T>
void Store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Writes exactly as many bytes as the type's size, which the strip layout depends on. The type
// must be FLOAT or one that IdType returns: anything unlisted is stored as a four-byte float,
// which would overrun the two bytes of a half.
void StoreId(unsigned char* p, TypeDesc type, uint32_t v) {
    switch (type.basetype) {
        case TypeDesc::UINT8:
            Store(p, uint8_t(v));
            break;
        case TypeDesc::UINT16:
            Store(p, uint16_t(v));
            break;
        case TypeDesc::INT16:
            Store(p, int16_t(v));
            break;
        case TypeDesc::UINT32:
            Store(p, uint32_t(v));
            break;
        case TypeDesc::INT32:
            Store(p, int32_t(v));
            break;
        case TypeDesc::UINT64:
            Store(p, uint64_t(v));
            break;
        case TypeDesc::INT64:
            Store(p, int64_t(v));
            break;
        case TypeDesc::DOUBLE:
            Store(p, double(v));
            break;
        default:
            Store(p, float(v));
            break;
    }
}

/// An ID channel keeps an integer format that holds every ID; anything else
/// (half holds whole numbers only up to 2048) becomes float.
TypeDesc IdType(TypeDesc stored, bool objects) {
    switch (stored.basetype) {
        case TypeDesc::UINT8:
            // Object IDs run to 65535 and 8 bits stop at 255, so they move to float, which is
            // exact for whole numbers up to 2^24. Effects IDs stay within 255 and keep the format.
            return objects ? TypeDesc::FLOAT : stored;
        case TypeDesc::UINT16:
        case TypeDesc::UINT32:
        case TypeDesc::INT32:
        case TypeDesc::UINT64:
        case TypeDesc::INT64:
        case TypeDesc::DOUBLE:
            return stored;
        case TypeDesc::INT16:
            // Signed 16 bits stop at 32767: enough for effects IDs, too few for object IDs.
            return objects ? TypeDesc::FLOAT : stored;
        default:
            return TypeDesc::FLOAT;
    }
}

// Alpha is written if the input had it or if the result has a pixel that is not fully opaque. The
// scan over all pixels is needed only in the second case.
bool NeedsAlpha(const LoadedFrame& input, const FrameImage& result) {
    if (input.colour.a >= 0) return true;
    return std::any_of(result.pixels.begin(), result.pixels.end(),
                       [](const BMM_Color_64& p) { return p.a != 65535; });
}

/// The name of a new ID channel: beside the colour's layer, as multilayer files
/// name their passes.
std::string NewIdName(const LoadedFrame& input, const char* pass) {
    const std::string& layer = input.colour.layer;
    // Replaces the last part of the layer name: "View.Combined" with "IndexOB" gives
    // "View.IndexOB.X". A layer name without a dot gives just "IndexOB".
    const size_t dot = layer.rfind('.');
    if (dot == std::string::npos) return pass;
    return layer.substr(0, dot) + "." + pass + ".X";
}

// Expects result to be as large as the input image, because untouched channels are copied from the
// input by the same pixel index.
bool WriteExr(OIIO::ImageOutput& out, const std::string& path, const std::string& shownAs,
              const LoadedFrame& input, const FrameImage& result, std::string& error) {
    const ImageFile& file = input.colourFile;
    const ColourChannels& colour = input.colour;
    // Red and green read from one and the same input channel mark a grey image.
    const bool grey = colour.r == colour.g;
    std::vector<OutChannel> channels;

    auto colourChannel = [&](const std::string& name, uint16_t BMM_Color_64::*member) {
        OutChannel c;
        c.name = name;
        c.type = TypeDesc::FLOAT;
        c.member = member;
        return c;
    };
    // Used for an added alpha channel and to recognise alpha below: layer "Main" gives "Main.A",
    // an empty layer plain "A".
    const std::string prefix = colour.layer.empty() ? "" : colour.layer + ".";
    const bool alpha = NeedsAlpha(input, result);
    const int idChannels[2] = {input.objectChannel, input.effectsChannel};
    // Walks the input's channels in file order, so the output keeps that order, and the first
    // branch that matches decides the source. Colour and ID channels are swapped for the result's
    // values under their old names; the rest pass through.
    for (int k = 0; k < file.spec.nchannels; ++k) {
        const std::string& name = file.ChannelNames()[size_t(k)];
        if (k == colour.r && !grey) {
            channels.push_back(colourChannel(name, &BMM_Color_64::r));
        } else if (k == colour.g && !grey) {
            channels.push_back(colourChannel(name, &BMM_Color_64::g));
        } else if (k == colour.b && !grey) {
            channels.push_back(colourChannel(name, &BMM_Color_64::b));
        } else if (k == colour.r && grey) {
            // A grey input gets its colour channels, since the filter may tint them apart.
            channels.push_back(colourChannel("R", &BMM_Color_64::r));
            channels.push_back(colourChannel("G", &BMM_Color_64::g));
            channels.push_back(colourChannel("B", &BMM_Color_64::b));
        } else if (k == colour.a) {
            channels.push_back(colourChannel(name, &BMM_Color_64::a));
        } else if (k == idChannels[0] && result.hasObjects) {
            OutChannel c;
            c.name = name;
            c.type = IdType(file.ChannelType(k), true);
            c.objects = &result.objects;
            channels.push_back(c);
        } else if (k == idChannels[1] && result.hasEffects) {
            OutChannel c;
            c.name = name;
            c.type = IdType(file.ChannelType(k), false);
            c.effects = &result.effects;
            channels.push_back(c);
        } else {
            OutChannel c;
            c.name = name;
            c.type = file.ChannelType(k);
            // The bytes are copied as stored, so the type must stay the input's own.
            c.inputChannel = k;
            channels.push_back(c);
        }
    }
    // The input had no alpha but the result is not opaque everywhere, so a channel is added for
    // it.
    if (colour.a < 0 && alpha) channels.push_back(colourChannel(prefix + "A", &BMM_Color_64::a));

    // ID channels that did not come from the file: from a sidecar, or added by the
    // filter. A channel of the file with the same name gives way to them.
    auto addId = [&](const char* pass, bool objects) {
        const std::string name = NewIdName(input, pass);
        auto it = std::find_if(channels.begin(), channels.end(),
                               [&](const OutChannel& c) { return c.name == name; });
        // The iterator returned by insert is used because growing the vector invalidates the old
        // one. The entry is then reset whether new or found: a leftover member from a replaced
        // channel would win over the IDs in the strip loop.
        if (it == channels.end()) it = channels.insert(channels.end(), OutChannel{});
        *it = OutChannel{};
        it->name = name;
        it->type = TypeDesc::FLOAT;
        if (objects)
            it->objects = &result.objects;
        else
            it->effects = &result.effects;
    };
    // With a channel number of 0 or more, the loop above has already put the result's IDs in the
    // file's own channel, and adding another would store them twice.
    if (result.hasObjects && input.objectChannel < 0) addId("IndexOB", true);
    if (result.hasEffects && input.effectsChannel < 0) addId("IndexMA", false);

    OIIO::ImageSpec spec(result.width, result.height, int(channels.size()), TypeDesc::FLOAT);
    if (file.formatName == "openexr") {
        // Keep the input's windows: an EXR's data window may sit anywhere in its display window.
        spec.x = file.spec.x;
        spec.y = file.spec.y;
        spec.full_x = file.spec.full_x;
        spec.full_y = file.spec.full_y;
        spec.full_width = file.spec.full_width;
        spec.full_height = file.spec.full_height;
    }
    // The constructor filled in default channel names and may have marked an alpha channel; both
    // are cleared so that the lists hold only what the loop below adds.
    spec.channelnames.clear();
    spec.channelformats.clear();
    spec.alpha_channel = -1;
    spec.z_channel = -1;
    std::vector<size_t> offsets;
    size_t stride = 0;
    bool mixed = false;
    for (size_t k = 0; k < channels.size(); ++k) {
        spec.channelnames.push_back(channels[k].name);
        spec.channelformats.push_back(channels[k].type);
        mixed |= channels[k].type != TypeDesc::FLOAT;
        // Both tests matter: the values must come from the result's alpha and the name must be the
        // layer's own "A". An alpha under another name is written but not marked as such.
        if (channels[k].member == &BMM_Color_64::a && channels[k].name == prefix + "A")
            spec.alpha_channel = int(k);
        // Same packing as in ReadImageFile: each offset is the sum of the sizes before it, and
        // stride ends as the size of a whole pixel.
        offsets.push_back(stride);
        stride += channels[k].type.size();
    }
    // An empty list means that all channels share the spec's own format, FLOAT here.
    if (!mixed) spec.channelformats.clear();
    CopyMetadata(file, out.format_name(), spec);

    // Strips of rows through one buffer, each filled side by side on OpenImageIO's
    // thread pool: a whole frame of float channels would be fresh memory twice the
    // size of the frame. A strip holds many of the file's compressed blocks, so
    // their compression still runs in parallel.
    const size_t width = size_t(result.width);
    // Up to 256 rows at a time: a height of 1080 gives four strips of 256 and a last one of 56.
    // The lower bound of 1 keeps the step of the row loop above zero.
    const int stripRows = std::max(1, std::min(result.height, 256));
    std::unique_ptr<unsigned char[]> buffer(
        new (std::nothrow) unsigned char[width * size_t(stripRows) * stride]);
    // The allocation reports failure with null instead of an exception. It comes before the open,
    // so running out of memory here leaves no output file begun.
    if (!buffer) {
        error = "not enough memory to write " + shownAs;
        return false;
    }
    if (!out.open(path, spec)) {
        error = "cannot write " + shownAs + ": " + out.geterror();
        return false;
    }
    for (int row = 0; row < result.height; row += stripRows) {
        const int rows = std::min(stripRows, result.height - row);
        // Index of the strip's first pixel in the whole frame. Sources are read at first + b but
        // the buffer is written at b: at width 1920 the second strip reads from pixel 491520 and
        // writes from byte 0.
        const size_t first = size_t(row) * width;
        // Every byte of the strip is written here, so the buffer is never cleared.
        OIIO::parallel_for_range(
            int64_t(0), int64_t(size_t(rows) * width), [&](int64_t b, int64_t e) {
                // Channels form the outer loop so that the source is decided once per range and
                // the inner loops stay simple.
                for (size_t k = 0; k < channels.size(); ++k) {
                    const OutChannel& c = channels[k];
                    unsigned char* p = buffer.get() + size_t(b) * stride + offsets[k];
                    const size_t begin = first + size_t(b), end = first + size_t(e);
                    if (c.member) {
                        for (size_t i = begin; i < end; ++i, p += stride)
                            Store(p, Real16(result.pixels[i].*c.member));
                    } else if (c.objects) {
                        for (size_t i = begin; i < end; ++i, p += stride)
                            StoreId(p, c.type, (*c.objects)[i]);
                    } else if (c.effects) {
                        for (size_t i = begin; i < end; ++i, p += stride)
                            StoreId(p, c.type, (*c.effects)[i]);
                    } else {
                        const size_t size = c.type.size();
                        // The two pointers step by different strides, since the output pixel may
                        // hold other channels than the input's. The size is the same on both sides
                        // because the type was taken from the input.
                        const unsigned char* q = file.Value(c.inputChannel, begin);
                        for (size_t i = begin; i < end; ++i, p += stride, q += file.stride)
                            std::memcpy(p, q, size);
                    }
                }
            });
        // Rows are numbered from the data window's top, spec.y, which need not be 0, and the end
        // row is exclusive. UNKNOWN says that the buffer already holds each channel in its own
        // format, packed, as laid out above.
        if (!out.write_scanlines(spec.y + row, spec.y + row + rows, 0, TypeDesc::UNKNOWN,
                                 buffer.get())) {
            error = "cannot write " + shownAs + ": " + out.geterror();
            return false;
        }
    }
    // The file is completed on closing, so a failure here still makes the whole write a failure.
    if (!out.close()) {
        error = "cannot write " + shownAs + ": " + out.geterror();
        return false;
    }
    return true;
}

}  // namespace

// Hands over the frame's pixels without a copy, which relies on each being four 16-bit values in
// the order r, g, b, a with no padding.
bool WriteColourImage(const std::string& path, const std::string& shownAs, const FrameImage& frame,
                      std::string& error) {
    OIIO::ImageSpec spec(frame.width, frame.height, 4, TypeDesc::UINT16);
    spec.alpha_channel = 3;
    // The frame holds colour and alpha as they were stored; the writer must not
    // divide by alpha on the way out.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    return WritePlain(path, shownAs, spec, TypeDesc::UINT16, frame.pixels.data(), error);
}

// Only the EXR branch keeps ID channels and the input's other channels; the remaining formats
// receive colour and, if NeedsAlpha says so, alpha.
bool WriteFrameOutput(const std::string& path, const std::string& shownAs, const LoadedFrame& input,
                      const FrameImage& result, std::string& error) {
    auto out = CreateOutput(path, shownAs, error);
    if (!out) return false;
    // Made a string so that the text is compared; format_name returns a C string, and comparing
    // that directly would compare addresses.
    if (std::string(out->format_name()) == "openexr")
        return WriteExr(*out, path, shownAs, input, result, error);

    const bool alpha = NeedsAlpha(input, result);
    const int nchannels = alpha ? 4 : 3;
    OIIO::ImageSpec spec(result.width, result.height, nchannels, TypeDesc::UINT16);
    spec.alpha_channel = alpha ? 3 : -1;
    CopyMetadata(input.colourFile, out->format_name(), spec);
    // CopyMetadata drops this attribute as a storage detail, so it has to be set here to keep the
    // writer from dividing by alpha.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (alpha)
        return Write(*out, path, shownAs, spec, TypeDesc::UINT16, result.pixels.data(), error);
    // Three channels do not match the frame's four-value pixels, so the colours are repacked:
    // pixel 2 goes to elements 6, 7 and 8.
    std::vector<uint16_t> rgb(result.PixelCount() * 3);
    for (size_t i = 0; i < result.PixelCount(); ++i) {
        rgb[i * 3] = result.pixels[i].r;
        rgb[i * 3 + 1] = result.pixels[i].g;
        rgb[i * 3 + 2] = result.pixels[i].b;
    }
    return Write(*out, path, shownAs, spec, TypeDesc::UINT16, rgb.data(), error);
}

namespace {
// The type must describe T, because outside EXR the values are handed over as they are and read
// back by that type.
template <typename T>
bool WriteGrey(const std::string& path, const std::string& shownAs, int width, int height,
               const T* values, TypeDesc type, std::string& error) {
    auto out = CreateOutput(path, shownAs, error);
    if (!out) return false;
    if (std::string(out->format_name()) == "openexr") {
        // EXR holds IDs as float, as renderers write their index passes.
        OIIO::ImageSpec spec(width, height, 1, TypeDesc::FLOAT);
        spec.channelnames = {"Y"};
        std::vector<float> real(size_t(width) * size_t(height));
        // Exact for both callers, since float represents all 8-bit and 16-bit whole numbers.
        for (size_t i = 0; i < real.size(); ++i) real[i] = float(values[i]);
        return Write(*out, path, shownAs, spec, TypeDesc::FLOAT, real.data(), error);
    }
    OIIO::ImageSpec spec(width, height, 1, type);
    return Write(*out, path, shownAs, spec, type, values, error);
}
}  // namespace

// The two overloads fix the pairing of element type and file type, so callers cannot mix them up.
// Both expect width x height values.
bool WriteGreyImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const uint8_t* values, std::string& error) {
    return WriteGrey(path, shownAs, width, height, values, TypeDesc::UINT8, error);
}

bool WriteGreyImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const uint16_t* values, std::string& error) {
    return WriteGrey(path, shownAs, width, height, values, TypeDesc::UINT16, error);
}

// The mask must hold width x height bytes. Outside EXR they are written unchanged, so the 0 and
// 255 of MaskBytes become black and white.
bool WriteMaskImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const std::vector<uint8_t>& mask, std::string& error) {
    auto out = CreateOutput(path, shownAs, error);
    if (!out) return false;
    if (std::string(out->format_name()) != "openexr") {
        OIIO::ImageSpec spec(width, height, 1, TypeDesc::UINT8);
        return Write(*out, path, shownAs, spec, TypeDesc::UINT8, mask.data(), error);
    }
    // Stored as half, which represents 0 and 1 exactly, while the data is supplied as float and
    // converted by OpenImageIO during the write. Any byte other than 0 becomes 1.0.
    OIIO::ImageSpec spec(width, height, 1, TypeDesc::HALF);
    spec.channelnames = {"Y"};
    std::vector<float> real(mask.size());
    for (size_t i = 0; i < mask.size(); ++i) real[i] = mask[i] ? 1.0f : 0.0f;
    return Write(*out, path, shownAs, spec, TypeDesc::FLOAT, real.data(), error);
}

// Gives exactly pixelCount bytes whatever the size of the bit array: missing bits read as
// unselected and surplus ones are ignored. With 10 pixels and 8 bits, the last two bytes stay 0.
std::vector<uint8_t> MaskBytes(const BitArray& mask, size_t pixelCount) {
    std::vector<uint8_t> bytes(pixelCount, 0);
    const size_t n = std::min(pixelCount, mask.GetSize());
    for (size_t i = 0; i < n; ++i)
        if (mask[i]) bytes[i] = 255;
    return bytes;
}
