#pragma once
// Image files written and read by the tests themselves through OpenImageIO, values
// exactly as stored (no association with alpha on either side).

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

/// An image as the tests build and check it: every channel as a double per
/// pixel, interleaved, with each channel's name and stored format.
struct TestImage {
    int width = 0;
    int height = 0;
    std::vector<std::string> names;
    std::vector<OIIO::TypeDesc> types;
    std::vector<double> values;  ///< integer formats as their integer values

    int Channels() const { return int(names.size()); }
    double& At(int x, int y, int c) {
        return values[(size_t(y) * size_t(width) + size_t(x)) * names.size() + size_t(c)];
    }
    double At(int x, int y, int c) const {
        return values[(size_t(y) * size_t(width) + size_t(x)) * names.size() + size_t(c)];
    }
    int Channel(const std::string& name) const;
};

/// A w x h image whose channels all have one format, filled with 0.
TestImage MakeImage(int width, int height, std::vector<std::string> names, OIIO::TypeDesc type);

/// Where the pixels sit: the data window's origin and the display window; a
/// display width of 0 makes both windows the image itself.
struct TestWindow {
    int x = 0, y = 0;
    int fullX = 0, fullY = 0, fullWidth = 0, fullHeight = 0;
};

/// Writes the image, each channel in its own format. Integer formats take the
/// values as integers (not scaled). Fails the test when it cannot.
void WriteTestImage(const std::string& path, const TestImage& image,
                    const std::vector<std::pair<std::string, std::string>>& metadata = {},
                    const TestWindow& window = {});

/// A file's pixels exactly as stored, for comparisons bit for bit (NaN included).
struct RawImage {
    OIIO::ImageSpec spec;  ///< as the file gives it: windows, channels, metadata
    std::vector<unsigned char> data;
    std::vector<size_t> offsets;  ///< of each channel within a pixel
    size_t stride = 0;
    const unsigned char* Value(int channel, size_t pixel) const {
        return data.data() + pixel * stride + offsets[size_t(channel)];
    }
    size_t Size(int channel) const { return spec.channelformat(channel).size(); }
};

/// Reads every channel of the first subimage as stored; fails the test when it cannot.
RawImage ReadRawImage(const std::string& path);

/// Reads every channel of the first subimage; fails the test when it cannot.
TestImage ReadTestImage(const std::string& path);

/// A metadata attribute of the file as text, or empty.
std::string ReadAttribute(const std::string& path, const std::string& name);

/// A reproducible pseudo-random number from 0 to n - 1.
uint32_t Noise(uint32_t seed, uint32_t n);
