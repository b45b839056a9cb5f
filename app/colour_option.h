#pragma once
/// Colours as the command line takes and shows them, and colours picked from a
/// pixel of the input frame.

#include <string>

#include "app/frame_image.h"
#include "engine/filter_settings.h"

/// Parses a colour into `colour`, keeping its alpha when only three channels are
/// given: `#RRGGBB` exactly (each c x 257, so #FF0000 is 65535,0,0); whole
/// numbers `R,G,B[,A]` in 16-bit units; reals `1.0,0.2,0[,1]` (any part with a
/// decimal point or exponent) as the file's own values, round(v x 65535) clamped
/// to 0..65535. False with `error` saying what a colour is.
bool ParseColourText(const std::string& text, BMM_Color_64& colour, std::string& error);

/// The other forms of a colour, in brackets, as `settings show` prints them:
/// "(#FF0000; reals 1,0,0,1)", "(dialog swatch #C03020; reals …)" for the values
/// the Setup dialog's swatch stores, and the reals alone for the rest.
std::string ColourNote(const BMM_Color_64& colour);

/// Parses "X,Y" into a pixel position. False with `error` set.
bool ParsePixelPosition(const std::string& text, int& x, int& y, std::string& error);

/// Takes what the selection rule matches from pixel (x, y) of `frame`: the
/// colour for the Color rule, the alpha (as the one-value range that holds it)
/// for the Alpha rule. `what` says what was taken. False with `error` set when
/// the pixel is outside the frame or the rule matches neither.
bool PickFromPixel(const FrameImage& frame, int x, int y, FilterSettings& settings,
                   std::string& what, std::string& error);
