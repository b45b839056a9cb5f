#include "app/image_writer.h"

#include <algorithm>

#include <OpenImageIO/imageio.h>

namespace {

bool WritePlain(const std::string& path, const OIIO::ImageSpec& spec, OIIO::TypeDesc type,
                const void* data, std::string& error) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        error = "cannot write " + path + ": " + OIIO::geterror();
        return false;
    }
    if (!out->open(path, spec) || !out->write_image(type, data) || !out->close()) {
        error = "cannot write " + path + ": " + out->geterror();
        return false;
    }
    return true;
}

}  // namespace

bool WriteColourImage(const std::string& path, const FrameImage& frame, std::string& error) {
    OIIO::ImageSpec spec(frame.width, frame.height, 4, OIIO::TypeDesc::UINT16);
    spec.alpha_channel = 3;
    // The frame holds colour and alpha as they were stored; the writer must not
    // divide by alpha on the way out.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    static_assert(sizeof(BMM_Color_64) == 8, "four 16-bit channels, r first");
    return WritePlain(path, spec, OIIO::TypeDesc::UINT16, frame.pixels.data(), error);
}

bool WriteGreyImage(const std::string& path, int width, int height, const uint8_t* values,
                    std::string& error) {
    OIIO::ImageSpec spec(width, height, 1, OIIO::TypeDesc::UINT8);
    return WritePlain(path, spec, OIIO::TypeDesc::UINT8, values, error);
}

bool WriteGreyImage(const std::string& path, int width, int height, const uint16_t* values,
                    std::string& error) {
    OIIO::ImageSpec spec(width, height, 1, OIIO::TypeDesc::UINT16);
    return WritePlain(path, spec, OIIO::TypeDesc::UINT16, values, error);
}

std::vector<uint8_t> MaskBytes(const BitArray& mask, size_t pixelCount) {
    std::vector<uint8_t> bytes(pixelCount, 0);
    const size_t n = std::min(pixelCount, mask.GetSize());
    for (size_t i = 0; i < n; ++i)
        if (mask[i]) bytes[i] = 255;
    return bytes;
}
