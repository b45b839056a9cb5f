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

/// Writes the image, each channel in its own format. Integer formats take the
/// values as integers (not scaled). Fails the test when it cannot.
void WriteTestImage(const std::string& path, const TestImage& image,
                    const std::vector<std::pair<std::string, std::string>>& metadata = {});

/// Reads every channel of the first subimage; fails the test when it cannot.
TestImage ReadTestImage(const std::string& path);

/// A metadata attribute of the file as text, or empty.
std::string ReadAttribute(const std::string& path, const std::string& name);

/// A reproducible pseudo-random number from 0 to n - 1.
uint32_t Noise(uint32_t seed, uint32_t n);
