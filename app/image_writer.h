#pragma once
/// Writing frames, ID channels and masks as image files through OpenImageIO.

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_image.h"
#include "host/bit_array.h"

/// Writes the frame's colour as 16-bit RGBA to `path`, in the format its extension
/// names, values exactly as held (alpha not associated). False with `error` set.
bool WriteColourImage(const std::string& path, const FrameImage& frame, std::string& error);

/// Writes one grey channel of width x height values, 8-bit or 16-bit.
bool WriteGreyImage(const std::string& path, int width, int height, const uint8_t* values,
                    std::string& error);
bool WriteGreyImage(const std::string& path, int width, int height, const uint16_t* values,
                    std::string& error);

/// The selection as one byte per pixel: 255 selected, 0 not.
std::vector<uint8_t> MaskBytes(const BitArray& mask, size_t pixelCount);
