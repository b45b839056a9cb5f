#pragma once
// Small frames for tests, drawn as ASCII art, and masks printed the same way so
// that a failing test shows a picture.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/bit_array.h"
#include "host/bitmap.h"
#include "host/bitmap_handle.h"
#include "support/faulty_storage.h"

using BitmapPtr = BitmapHandle;

/// A w x h frame filled with one colour; `channels` names the G-buffer channels it has.
BitmapPtr MakeFrame(int width, int height, BMM_Color_64 fill = {0, 0, 0, 65535},
                    uint32_t channels = 0);

/// A frame drawn from rows of characters, one per pixel, coloured from `legend`.
BitmapPtr DrawFrame(const std::vector<std::string>& rows,
                    const std::map<char, BMM_Color_64>& legend, uint32_t channels = 0);

/// Sets the effects (or object) channel from rows of digits or letters: '0'..'9'
/// give 0..9, 'a'..'z' give 10..35; the channel is added when missing.
void DrawEffects(Bitmap& frame, const std::vector<std::string>& rows);
void DrawObjects(Bitmap& frame, const std::vector<std::string>& rows);

BMM_Color_64 PixelAt(Bitmap& frame, int x, int y);
void SetPixel(Bitmap& frame, int x, int y, BMM_Color_64 c);
uint8_t EffectsAt(Bitmap& frame, int x, int y);
uint16_t ObjectAt(Bitmap& frame, int x, int y);

/// A mask as rows of '#' (set) and '.' (clear), one row per line.
std::string MaskPicture(const BitArray& mask, int width);
std::string MaskPicture(const std::vector<std::string>& rows);

/// A mask from rows of '#' and '.'.
BitArray MaskFrom(const std::vector<std::string>& rows);

/// Every pixel and channel value of a frame, for byte-for-byte comparisons.
struct FrameContents {
    std::vector<BMM_Color_64> pixels;
    std::vector<uint8_t> effects;
    std::vector<uint16_t> objects;
    uint32_t channels = 0;
    bool operator==(const FrameContents& o) const {
        return pixels == o.pixels && effects == o.effects && objects == o.objects &&
               channels == o.channels;
    }
};
FrameContents Capture(Bitmap& frame);
