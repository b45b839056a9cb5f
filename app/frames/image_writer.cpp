/*
 * Turns frames, ID passes, masks and mattes into image files through OpenImageIO. Each writer
 * creates the output first, because the format it resolves to can decide the sample type, then
 * converts its values if needed and passes the output on to be opened, written and closed through
 * a CheckedOutput. A false return from any step ends the write, with the reason in `error`. No
 * state is kept between calls.
 */
#include "frames/image_writer.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/parallel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "files/checked_output.h"
#include "files/format_traits.h"

namespace fs = std::filesystem;

// The result is created but not yet opened; null comes with `error` set. For example, a `path` of
// "/proc/self/fd/7" has no extension, so a `shownAs` of "mask.exr" picks the format.
std::unique_ptr<OIIO::ImageOutput> CreateImageOutput(const std::string& path,
                                                     const std::string& shownAs,
                                                     std::string& error) {
    // A temporary may be reached by a path without the target's extension, which
    // then chooses the format.
    const std::string& named = fs::path(path).has_extension() ? path : shownAs;
    auto out = OIIO::ImageOutput::create(named);
    if (!out) {
        std::string why = OIIO::geterror();
        error = "cannot write " + shownAs + ": " +
                (why.empty() ? "no image format is known for its extension" : why);
    }
    return out;
}

// Swaps the compression in `spec` for the one the format's traits name for these channel formats,
// if they name any. Returns the name that was replaced, read before the attribute is overwritten;
// empty when `spec` is left as it was.
std::string KeepValuesExact(const std::string& format, OIIO::ImageSpec& spec) {
    const std::string stored = spec.get_string_attribute("compression");
    std::vector<OIIO::TypeDesc> formats;
    for (int c = 0; c < spec.nchannels; ++c) formats.push_back(spec.channelformat(c));
    const std::string exact = TraitsOf(format).ExactInsteadOf(stored, formats);
    if (exact.empty()) return "";
    spec.attribute("compression", exact);
    return stored;
}

namespace {

using OIIO::TypeDesc;

// `type` describes the samples in memory and `spec` those in the file; OpenImageIO converts where
// they differ. `data` must be tightly packed, with width x height x channels values, since no
// strides are passed.
bool Write(std::unique_ptr<OIIO::ImageOutput> out, const std::string& path,
           const std::string& shownAs, const OIIO::ImageSpec& spec, TypeDesc type, const void* data,
           std::string& error) {
    CheckedOutput file;
    if (!file.Open(std::move(out), path, shownAs, spec, error)) return false;
    if (!file.Output().write_image(type, data)) {
        std::string why = file.Output().geterror();
        error = "cannot write " + shownAs + ": " + (why.empty() ? "the write failed" : why);
        // The closing message goes into `why`, so that `error` keeps the reason the write itself
        // failed.
        file.Close(why);
        return false;
    }
    // Closing can fail too, so success is only known from its result.
    return file.Close(error);
}

/// `spec` placed at the windows of `windows`, when given.
OIIO::ImageSpec Placed(OIIO::ImageSpec spec, const OIIO::ImageSpec* windows) {
    // Only the origin and the full window are taken over; size and channels stay those of `spec`.
    // Without `windows` the image sits at 0, 0 and its full window is its own size.
    if (windows) {
        spec.x = windows->x;
        spec.y = windows->y;
        spec.full_x = windows->full_x;
        spec.full_y = windows->full_y;
        spec.full_width = windows->full_width;
        spec.full_height = windows->full_height;
    }
    return spec;
}

bool WritePlain(const std::string& path, const std::string& shownAs, const OIIO::ImageSpec& spec,
                TypeDesc type, const void* data, std::string& error) {
    auto out = CreateImageOutput(path, shownAs, error);
    // A failed creation stops here with its own message still in `error`.
    return out && Write(std::move(out), path, shownAs, spec, type, data, error);
}

}  // namespace

// The pixels go out straight from the frame's memory, so its pixel type must stay four packed
// 16-bit values in the order r, g, b, a.
bool WriteColourImage(const std::string& path, const std::string& shownAs, const FrameImage& frame,
                      std::string& error) {
    OIIO::ImageSpec spec(frame.width, frame.height, 4, TypeDesc::UINT16);
    spec.alpha_channel = 3;
    // The frame holds colour and alpha as they were stored; the writer must not
    // divide by alpha on the way out.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    return WritePlain(path, shownAs, spec, TypeDesc::UINT16, frame.pixels.data(), error);
}

namespace {
// `type` must be the TypeDesc of `T`, and `values` must hold width x height elements.
template <typename T>
bool WriteGrey(const std::string& path, const std::string& shownAs, int width, int height,
               const T* values, TypeDesc type, std::string& error, const OIIO::ImageSpec* windows) {
    auto out = CreateImageOutput(path, shownAs, error);
    if (!out) return false;
    if (TraitsOf(out->format_name()).idsAsFloat) {
        // As renderers write their index passes.
        OIIO::ImageSpec spec(width, height, 1, TypeDesc::FLOAT);
        spec.channelnames = {"Y"};
        std::vector<float> real(size_t(width) * size_t(height));
        // Exact for both ID types: a float holds every whole number up to 65535 without rounding.
        for (size_t i = 0; i < real.size(); ++i) real[i] = float(values[i]);
        return Write(std::move(out), path, shownAs, Placed(spec, windows), TypeDesc::FLOAT,
                     real.data(), error);
    }
    OIIO::ImageSpec spec(width, height, 1, type);
    return Write(std::move(out), path, shownAs, Placed(spec, windows), type, values, error);
}
}  // namespace

bool WriteGreyImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const uint8_t* values, std::string& error, const OIIO::ImageSpec* windows) {
    return WriteGrey(path, shownAs, width, height, values, TypeDesc::UINT8, error, windows);
}

bool WriteGreyImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const uint16_t* values, std::string& error, const OIIO::ImageSpec* windows) {
    return WriteGrey(path, shownAs, width, height, values, TypeDesc::UINT16, error, windows);
}

// `mask` must hold width x height bytes. An 8-bit format gets them unchanged, so selected pixels
// should already be 255, as MaskBytes makes them; other formats get 1.0 for any nonzero byte.
bool WriteMaskImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const std::vector<uint8_t>& mask, std::string& error,
                    const OIIO::ImageSpec* windows) {
    auto out = CreateImageOutput(path, shownAs, error);
    if (!out) return false;
    const TypeDesc type = TraitsOf(out->format_name()).maskType;
    if (type == TypeDesc::UINT8) {
        OIIO::ImageSpec spec(width, height, 1, TypeDesc::UINT8);
        return Write(std::move(out), path, shownAs, Placed(spec, windows), TypeDesc::UINT8,
                     mask.data(), error);
    }
    OIIO::ImageSpec spec(width, height, 1, type);
    spec.channelnames = {"Y"};
    std::vector<float> real(mask.size());
    for (size_t i = 0; i < mask.size(); ++i) real[i] = mask[i] ? 1.0f : 0.0f;
    return Write(std::move(out), path, shownAs, Placed(spec, windows), TypeDesc::FLOAT, real.data(),
                 error);
}

bool WriteMatteImage(const std::string& path, const std::string& shownAs, int width, int height,
                     const std::vector<float>& matte, std::string& error,
                     const OIIO::ImageSpec* windows) {
    // Checked before an output is created, so a missing or wrongly sized matte never reaches the
    // file.
    if (matte.size() != size_t(width) * size_t(height)) {
        error = "cannot write " + shownAs + ": there is no matte of the frame's size to write";
        return false;
    }
    auto out = CreateImageOutput(path, shownAs, error);
    if (!out) return false;
    std::vector<float> clamped(matte.size());
    for (size_t i = 0; i < matte.size(); ++i)
        clamped[i] = matte[i] > 0.0f ? std::min(matte[i], 1.0f) : 0.0f;  // NaN fails > 0
    if (TraitsOf(out->format_name()).matteType == TypeDesc::FLOAT) {
        OIIO::ImageSpec spec(width, height, 1, TypeDesc::FLOAT);
        spec.channelnames = {"Y"};
        return Write(std::move(out), path, shownAs, Placed(spec, windows), TypeDesc::FLOAT,
                     clamped.data(), error);
    }
    // Any matte type other than float is written as 16-bit steps. The clamp above keeps the
    // product within 0 to 65535, so the cast cannot wrap: 0.5 gives 32767.5, which rounds to
    // 32768, and 1.0 gives 65535.
    std::vector<uint16_t> steps(matte.size());
    for (size_t i = 0; i < matte.size(); ++i)
        steps[i] = uint16_t(std::lround(double(clamped[i]) * 65535.0));
    OIIO::ImageSpec spec(width, height, 1, TypeDesc::UINT16);
    return Write(std::move(out), path, shownAs, Placed(spec, windows), TypeDesc::UINT16,
                 steps.data(), error);
}

// The result always has `pixelCount` bytes. A shorter mask leaves the rest 0 and a longer one is
// cut off: with 6 pixels and 4 bits, the last two bytes stay 0.
std::vector<uint8_t> MaskBytes(const BitArray& mask, size_t pixelCount) {
    std::vector<uint8_t> bytes(pixelCount, 0);
    const size_t n = std::min(pixelCount, mask.GetSize());
    for (size_t i = 0; i < n; ++i)
        if (mask[i]) bytes[i] = 255;
    return bytes;
}
