#pragma once
/// A frame as the command-line host holds it between files and the filter: 16-bit
/// RGBA pixels and the two G-buffer channels, each present or not.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/bitmap.h"
#include "host/bitmap_handle.h"

/// A frame's 16-bit pixels, in the host's pixel memory: resizing leaves them to
/// be written, and the frame is lent to the filter's bitmap without a copy.
using FramePixels = PixelBlock;

struct FrameImage {
    int width = 0;
    int height = 0;
    FramePixels pixels;  ///< row order, x + y * width
    bool hasEffects = false;
    bool hasObjects = false;
    std::vector<uint8_t> effects;   ///< one byte per pixel when hasEffects
    std::vector<uint16_t> objects;  ///< one 16-bit value per pixel when hasObjects

    size_t PixelCount() const { return size_t(width) * size_t(height); }
    size_t Index(int x, int y) const { return size_t(x) + size_t(y) * size_t(width); }
    /// Sizes the pixel array for width x height, filled with opaque black.
    void Resize(int w, int h);
    /// Adds a channel filled with 0 (or keeps the one there).
    void AddEffects();
    void AddObjects();
};

using HostBitmap = BitmapHandle;

/// A host bitmap made with TheManager holding the frame's pixels, lent to it
/// without a copy (the frame holds none until FromHostBitmap), with the
/// channels in `channels` added and filled from the frame's own (0 where the
/// frame lacks one). Null with `error` set, and the frame as it was, when the
/// host cannot make it.
HostBitmap ToHostBitmap(FrameImage& frame, uint32_t channels, std::string& error);

/// Takes the pixels back from a bitmap made by ToHostBitmap into `frame`, and
/// every channel the bitmap holds but those in `skip` (into the frame's own
/// arrays); the frame's other channels stay as they were. False with `error`
/// set when the bitmap holds no pixels.
bool FromHostBitmap(Bitmap& bitmap, FrameImage& frame, uint32_t skip, std::string& error);
