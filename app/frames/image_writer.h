#pragma once
/// Writing plain pictures, ID channels and masks as image files through OpenImageIO.
/// Values are written exactly as held: no association with alpha, no colour-space
/// conversion.

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames/frame_image.h"
#include "host/bit_array.h"

/// An output for `path` in the format its extension names (or the extension of
/// `shownAs`, for a path without one); null with `error` naming `shownAs` when
/// none is known.
std::unique_ptr<OIIO::ImageOutput> CreateImageOutput(const std::string& path,
                                                     const std::string& shownAs,
                                                     std::string& error);

/// Gives `spec`, a header for `format` that took its compression from an input,
/// a lossless compression instead of one that would change its channels' values
/// when encoded again. Returns the compression it replaced, else empty.
std::string KeepValuesExact(const std::string& format, OIIO::ImageSpec& spec);

/// Writes the frame's colour as 16-bit RGBA to `path`, in the format its extension
/// names. False with `error` set.
bool WriteColourImage(const std::string& path, const std::string& shownAs, const FrameImage& frame,
                      std::string& error);

/// Writes one grey channel of width x height values: 8-bit or 16-bit, or float
/// for an EXR file. With `windows`, the file carries its data and display
/// windows (a frame's outputs line up with its colour).
bool WriteGreyImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const uint8_t* values, std::string& error,
                    const OIIO::ImageSpec* windows = nullptr);
bool WriteGreyImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const uint16_t* values, std::string& error,
                    const OIIO::ImageSpec* windows = nullptr);

/// Writes the selection, one byte per pixel, as 8-bit grey: 255 selected, 0 not;
/// an EXR file, which holds no 8-bit channels, gets float 1 and 0.
bool WriteMaskImage(const std::string& path, const std::string& shownAs, int width, int height,
                    const std::vector<uint8_t>& mask, std::string& error,
                    const OIIO::ImageSpec* windows = nullptr);

/// Writes a soft matte of width x height values, clamped to 0..1 (NaN as 0): as
/// 32-bit float in EXR and TIFF, as 16-bit grey in the formats without floats.
/// False with `error` set, also when `matte` does not hold one value a pixel.
bool WriteMatteImage(const std::string& path, const std::string& shownAs, int width, int height,
                     const std::vector<float>& matte, std::string& error,
                     const OIIO::ImageSpec* windows = nullptr);

/// The selection as one byte per pixel: 255 selected, 0 not.
std::vector<uint8_t> MaskBytes(const BitArray& mask, size_t pixelCount);
