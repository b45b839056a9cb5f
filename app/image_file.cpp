/*
 * Reads an image file into memory with each channel in its stored format, then pulls colour or ID
 * channels out of it. ReadImageFile must succeed first: it records the offset of each channel
 * within a pixel and the pixel stride, and the extractors walk the raw bytes with those two
 * numbers. ExtractColour converts to 16-bit colour, while ExtractIds checks that the values are
 * whole numbers in range before it narrows them. Both split the pixels into ranges that run in
 * parallel, which works because each range writes only its own elements.
 */
#include "app/image_file.h"

#include <OpenImageIO/half.h>
#include <OpenImageIO/parallel.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/pixel_convert.h"

namespace fs = std::filesystem;

namespace {

// Channels are packed without padding, so a value may start at any address: a float after a single
// 8-bit channel sits at offset 1. Copying the bytes avoids a misaligned read.
template <typename T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// A channel value as a double, whatever the channel's format; integer formats
/// give their integer value, not a normalised one.
double NumericValue(OIIO::TypeDesc::BASETYPE type, const unsigned char* p) {
    switch (type) {
        case OIIO::TypeDesc::UINT8:
            return Load<uint8_t>(p);
        case OIIO::TypeDesc::INT8:
            return Load<int8_t>(p);
        case OIIO::TypeDesc::UINT16:
            return Load<uint16_t>(p);
        case OIIO::TypeDesc::INT16:
            return Load<int16_t>(p);
        case OIIO::TypeDesc::UINT32:
            return Load<uint32_t>(p);
        case OIIO::TypeDesc::INT32:
            return Load<int32_t>(p);
        // A double holds whole numbers exactly up to 2^53. Larger 64-bit values are rounded, but
        // those are far above the ID limits of ExtractIds.
        case OIIO::TypeDesc::UINT64:
            return double(Load<uint64_t>(p));
        case OIIO::TypeDesc::INT64:
            return double(Load<int64_t>(p));
        case OIIO::TypeDesc::HALF:
            return float(Load<half>(p));
        case OIIO::TypeDesc::FLOAT:
            return Load<float>(p);
        case OIIO::TypeDesc::DOUBLE:
            return Load<double>(p);
        default:
            // NaN equals no whole number, so an unknown format cannot pass for an ID.
            return std::nan("");
    }
}

/// Converts one channel of every pixel into a 16-bit member of the frame's pixels.
/// Pixels [begin, end) of one channel into one member of the frame's pixels.
template <typename Convert>
void ConvertChannel(const ImageFile& image, int channel, uint16_t BMM_Color_64::*member,
                    FrameImage& frame, size_t begin, size_t end, Convert convert) {
    // Starts at the channel's first byte in pixel begin; a step of one stride then lands on the
    // same channel of the next pixel.
    const unsigned char* p =
        image.data.data() + begin * image.stride + image.offsets[size_t(channel)];
    for (size_t i = begin; i < end; ++i, p += image.stride) frame.pixels[i].*member = convert(p);
}

// The format is examined once per range and not per pixel, so each case runs a tight loop with its
// own conversion. Real formats go through RealTo16 and 8-bit ones through Widen8, while 16-bit
// values are taken unchanged.
void ColourChannel(const ImageFile& image, int channel, uint16_t BMM_Color_64::*member,
                   FrameImage& frame, size_t begin, size_t end) {
    const OIIO::TypeDesc type = image.ChannelType(channel);
    switch (type.basetype) {
        case OIIO::TypeDesc::UINT16:
            ConvertChannel(image, channel, member, frame, begin, end,
                           [](const unsigned char* p) { return Load<uint16_t>(p); });
            return;
        case OIIO::TypeDesc::UINT8:
            ConvertChannel(image, channel, member, frame, begin, end,
                           [](const unsigned char* p) { return Widen8(Load<uint8_t>(p)); });
            return;
        case OIIO::TypeDesc::HALF:
            ConvertChannel(image, channel, member, frame, begin, end,
                           [](const unsigned char* p) { return RealTo16(float(Load<half>(p))); });
            return;
        case OIIO::TypeDesc::FLOAT:
            ConvertChannel(image, channel, member, frame, begin, end,
                           [](const unsigned char* p) { return RealTo16(Load<float>(p)); });
            return;
        case OIIO::TypeDesc::DOUBLE:
            ConvertChannel(image, channel, member, frame, begin, end,
                           [](const unsigned char* p) { return RealTo16(Load<double>(p)); });
            return;
        default:
            // Other integer formats: OpenImageIO's own scaling to the 16-bit range.
            ConvertChannel(image, channel, member, frame, begin, end,
                           [type](const unsigned char* p) {
                               uint16_t v = 0;
                               OIIO::convert_pixel_values(type, p, OIIO::TypeDesc::UINT16, &v, 1);
                               return v;
                           });
            return;
    }
}

// Multiplied as doubles, so the product cannot overflow a long. When the system does not tell, the
// huge fallback makes the memory check in ReadImageFile pass.
double PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? double(pages) * double(size) : 1e18;
}

}  // namespace

// Fills image step by step, so after a false return it may be half filled and must not be used.
bool ReadImageFile(const std::string& path, ImageFile& image, std::string& error) {
    std::error_code ec;
    // Missing files and folders are caught before the open, which gives them plainer messages than
    // the library's.
    if (!fs::exists(path, ec)) {
        error = path + ": no such file";
        return false;
    }
    if (fs::is_directory(path, ec)) {
        error = path + " is a folder, not an image file";
        return false;
    }
    OIIO::ImageSpec config;
    // Values exactly as stored: no premultiplication by alpha on the way in.
    config.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        // With no reader object to ask, the message comes from the library's global error; later
        // failures ask the reader itself.
        std::string why = OIIO::geterror();
        error = "cannot read " + path + ": " +
                (why.empty() ? "not an image file OpenImageIO reads" : why);
        return false;
    }
    image.path = path;
    image.formatName = in->format_name();
    image.spec = in->spec();
    const OIIO::ImageSpec& spec = image.spec;
    if (spec.deep) {
        error = "cannot read " + path + ": deep images are not supported";
        return false;
    }
    if (spec.width < 1 || spec.height < 1 || spec.width > 65535 || spec.height > 65535 ||
        spec.depth > 1) {
        error = path + " is " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                (spec.depth > 1 ? " x " + std::to_string(spec.depth) : "") +
                " pixels; the host takes frames of 1 to 65535 pixels each way";
        return false;
    }
    // Cleared because the caller's ImageFile may have been used before.
    image.offsets.clear();
    image.stride = 0;
    for (int c = 0; c < spec.nchannels; ++c) {
        // The offset is taken before the size is added: three half channels and a float give
        // offsets 0, 2, 4 and 6 and a stride of 10.
        image.offsets.push_back(image.stride);
        image.stride += spec.channelformat(c).size();
    }
    // A small file can claim a huge picture; the pixels and the copies a run makes
    // of them must fit in memory, or the system would end the process part way.
    const double bytes = double(image.PixelCount()) * double(image.stride + 3 * 8);
    if (bytes > PhysicalMemory()) {
        error = "cannot read " + path + ": its " + std::to_string(spec.width) + " x " +
                std::to_string(spec.height) + " pixels need more memory than this machine has";
        return false;
    }
    try {
        // The check above looks at the machine's total memory and not at what is free, so the
        // allocation can still fail.
        image.data.resize(image.PixelCount() * image.stride);
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read " + path;
        return false;
    }
    // TypeUnknown asks for every channel in its native format, packed in file order. That is the
    // layout the offsets and stride above describe; a fixed type here would break them.
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeUnknown, image.data.data())) {
        std::string why = in->geterror();
        error = "cannot read " + path + ": " + (why.empty() ? "the file is damaged" : why);
        return false;
    }
    in->close();
    return true;
}

// The channel numbers for r, g and b must be valid, and may be the same one for a grey image; only
// a negative alpha is handled.
void ExtractColour(const ImageFile& image, const ColourChannels& colour, FrameImage& frame) {
    frame.width = image.Width();
    frame.height = image.Height();
    // Sized before the parallel part, since the ranges write into existing elements and must not
    // move them.
    frame.pixels.resize(image.PixelCount());
    // Pixels are independent: runs of them convert side by side on OpenImageIO's
    // thread pool, as its own readers convert.
    OIIO::parallel_for_range(int64_t(0), int64_t(image.PixelCount()), [&](int64_t b, int64_t e) {
        const size_t begin = size_t(b), end = size_t(e);
        ColourChannel(image, colour.r, &BMM_Color_64::r, frame, begin, end);
        ColourChannel(image, colour.g, &BMM_Color_64::g, frame, begin, end);
        ColourChannel(image, colour.b, &BMM_Color_64::b, frame, begin, end);
        // An image without alpha becomes fully opaque.
        if (colour.a >= 0)
            ColourChannel(image, colour.a, &BMM_Color_64::a, frame, begin, end);
        else
            for (size_t i = begin; i < end; ++i) frame.pixels[i].a = 65535;
    });
}

// Either output may be null. The one given must suit the pass: 8-bit effects hold values up to
// 255, the limit for every pass but Object. After a false return the outputs are only partly
// filled.
bool ExtractIds(const ImageFile& image, int channel, IdPass pass, std::vector<uint8_t>* effects,
                std::vector<uint16_t>* objects, std::string& error) {
    const size_t n = image.PixelCount();
    const double maximum = pass == IdPass::Object ? 65535.0 : 255.0;
    const OIIO::TypeDesc::BASETYPE type =
        OIIO::TypeDesc::BASETYPE(image.ChannelType(channel).basetype);
    if (effects) effects->resize(n);
    if (objects) objects->resize(n);
    // Runs of pixels side by side; the message names the first bad pixel in row
    // order, whichever run found one first.
    std::atomic<size_t> firstBad{n};
    OIIO::parallel_for_range(int64_t(0), int64_t(n), [&](int64_t b, int64_t e) {
        const unsigned char* p = image.Value(channel, size_t(b));
        for (size_t i = size_t(b); i < size_t(e); ++i, p += image.stride) {
            const double v = NumericValue(type, p);
            // Must come before the casts below, because turning an out-of-range double into a
            // small integer is undefined in C++.
            if (!IsWholeId(v, maximum)) {
                size_t seen = firstBad.load();
                // Lowers firstBad to i unless another range already found an earlier one; a failed
                // exchange reloads seen and the test runs again. With 900 stored, a bad pixel 300
                // replaces it and a bad pixel 1200 does not.
                while (i < seen && !firstBad.compare_exchange_weak(seen, i)) {
                }
                // Leaves this range only. Its later pixels have higher indices, so they could not
                // change the reported one.
                return;
            }
            if (effects) (*effects)[i] = uint8_t(v);
            if (objects) (*objects)[i] = uint16_t(v);
        }
    });
    if (firstBad.load() < n) {
        // Just the index was kept, so the value is read again for the message. At width 1920,
        // index 4000 is reported as pixel (160, 2).
        const size_t i = firstBad.load();
        const double v = NumericValue(type, image.Value(channel, i));
        {
            char value[64];
            // Nine significant digits tell any two float values apart, so a value just off a whole
            // number does not print as one.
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
