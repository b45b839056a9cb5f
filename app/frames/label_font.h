#pragma once
/// A tiny built-in bitmap font for labelling pictures the program writes, so no
/// font file has to be installed.

#include <string>

#include "frames/frame_image.h"

/// Height and advance of a glyph in font pixels (5 x 7 glyphs, one column apart).
constexpr int LabelGlyphHeight = 7;
constexpr int LabelGlyphAdvance = 6;

/// The width `text` takes at `scale` image pixels per font pixel.
int LabelWidth(const std::string& text, int scale);

/// Draws `text` with its top-left corner at (x, y), each font pixel a
/// scale x scale square of `colour`; lower-case letters, digits and space, other
/// characters left blank. Pixels outside the image are skipped.
void DrawLabel(FrameImage& image, int x, int y, const std::string& text, int scale,
               const BMM_Color_64& colour);
