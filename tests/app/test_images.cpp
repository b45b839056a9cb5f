#include "test_images.h"

#include <OpenImageIO/half.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

void Put(unsigned char* p, OIIO::TypeDesc t, double v) {
    switch (t.basetype) {
        case OIIO::TypeDesc::UINT8: {
            uint8_t x = uint8_t(v);
            std::memcpy(p, &x, 1);
            break;
        }
        case OIIO::TypeDesc::UINT16: {
            uint16_t x = uint16_t(v);
            std::memcpy(p, &x, 2);
            break;
        }
        case OIIO::TypeDesc::UINT32: {
            uint32_t x = uint32_t(v);
            std::memcpy(p, &x, 4);
            break;
        }
        case OIIO::TypeDesc::HALF: {
            half x = half(float(v));
            std::memcpy(p, &x, 2);
            break;
        }
        case OIIO::TypeDesc::FLOAT: {
            float x = float(v);
            std::memcpy(p, &x, 4);
            break;
        }
        default:
            ADD_FAILURE() << "no test support for format " << t;
            break;
    }
}

double Get(const unsigned char* p, OIIO::TypeDesc t) {
    switch (t.basetype) {
        case OIIO::TypeDesc::UINT8: {
            uint8_t x;
            std::memcpy(&x, p, 1);
            return x;
        }
        case OIIO::TypeDesc::UINT16: {
            uint16_t x;
            std::memcpy(&x, p, 2);
            return x;
        }
        case OIIO::TypeDesc::UINT32: {
            uint32_t x;
            std::memcpy(&x, p, 4);
            return x;
        }
        case OIIO::TypeDesc::HALF: {
            half x;
            std::memcpy(&x, p, 2);
            return float(x);
        }
        case OIIO::TypeDesc::FLOAT: {
            float x;
            std::memcpy(&x, p, 4);
            return x;
        }
        default:
            ADD_FAILURE() << "no test support for format " << t;
            return 0;
    }
}

}  // namespace

int TestImage::Channel(const std::string& name) const {
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return int(k);
    return -1;
}

TestImage MakeImage(int width, int height, std::vector<std::string> names, OIIO::TypeDesc type) {
    TestImage image;
    image.width = width;
    image.height = height;
    image.types.assign(names.size(), type);
    image.names = std::move(names);
    image.values.assign(size_t(width) * size_t(height) * image.names.size(), 0.0);
    return image;
}

void WriteTestImage(const std::string& path, const TestImage& image,
                    const std::vector<std::pair<std::string, std::string>>& metadata,
                    const TestWindow& window) {
    const int n = image.Channels();
    OIIO::ImageSpec spec(image.width, image.height, n, image.types[0]);
    spec.channelnames = image.names;
    spec.channelformats = image.types;
    spec.alpha_channel = image.Channel("A");
    spec.attribute("oiio:UnassociatedAlpha", 1);
    for (const auto& [name, value] : metadata) spec.attribute(name, value);
    if (window.fullWidth > 0) {
        spec.x = window.x;
        spec.y = window.y;
        spec.full_x = window.fullX;
        spec.full_y = window.fullY;
        spec.full_width = window.fullWidth;
        spec.full_height = window.fullHeight;
    }
    std::vector<size_t> offsets;
    size_t stride = 0;
    for (const OIIO::TypeDesc& t : image.types) {
        offsets.push_back(stride);
        stride += t.size();
    }
    std::vector<unsigned char> data(size_t(image.width) * size_t(image.height) * stride);
    for (size_t i = 0; i < size_t(image.width) * size_t(image.height); ++i)
        for (int c = 0; c < n; ++c)
            Put(&data[i * stride + offsets[size_t(c)]], image.types[size_t(c)],
                image.values[i * size_t(n) + size_t(c)]);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeUnknown, data.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();
}

TestImage ReadTestImage(const std::string& path) {
    const RawImage raw = ReadRawImage(path);
    const OIIO::ImageSpec& spec = raw.spec;
    TestImage image;
    image.width = spec.width;
    image.height = spec.height;
    image.names = spec.channelnames;
    for (int c = 0; c < spec.nchannels; ++c) image.types.push_back(spec.channelformat(c));
    const size_t n = size_t(spec.nchannels);
    const size_t pixels = raw.data.empty() ? 0 : size_t(spec.width) * size_t(spec.height);
    image.values.resize(pixels * n);
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 0; c < n; ++c)
            image.values[i * n + c] = Get(raw.Value(int(c), i), image.types[c]);
    return image;
}

RawImage ReadRawImage(const std::string& path) {
    RawImage image;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path << ": " << OIIO::geterror();
        return image;
    }
    image.spec = in->spec();
    for (int c = 0; c < image.spec.nchannels; ++c) {
        image.offsets.push_back(image.stride);
        image.stride += image.spec.channelformat(c).size();
    }
    image.data.resize(size_t(image.spec.width) * size_t(image.spec.height) * image.stride);
    EXPECT_TRUE(in->read_image(0, 0, 0, image.spec.nchannels, OIIO::TypeUnknown, image.data.data()))
        << in->geterror();
    return image;
}

std::string ReadAttribute(const std::string& path, const std::string& name) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return "";
    return in->spec().get_string_attribute(name);
}

uint32_t Noise(uint32_t seed, uint32_t n) {
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x % n;
}
