#pragma once
/// Colours as the command line takes and shows them, and colours picked from a
/// pixel of the input frame.

#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>

#include "engine/filter_settings.h"
#include "frames/frame_image.h"

namespace OIIO_NAMESPACE {
class ColorConfig;
}

/// Parses a colour into `colour`, keeping its alpha when only three channels are
/// given: `#RRGGBB` as the display values it names (each c x 257, so #FF0000 is
/// 65535,0,0; a run converts it into the frame's colour space); whole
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

/// The colour spaces of OpenImageIO's colour configuration: the OpenColorIO one
/// $OCIO names when set, else the built-in one. Colours given as #RRGGBB are
/// display colours, sRGB-encoded.
class ColourSpaces {
  public:
    ColourSpaces();
    ~ColourSpaces();
    ColourSpaces(const ColourSpaces&) = delete;
    ColourSpaces& operator=(const ColourSpaces&) = delete;

    /// The configuration's name for `name`: a colour space in any case, an alias
    /// or a role. Empty when it knows none.
    std::string Resolve(const std::string& name) const;
    /// sRGB as the configuration names it; empty when it has no such space.
    std::string Display() const;
    /// The space a file's colour is in: integer formats hold display colour as it
    /// is; real ones the space their metadata names, else scene-linear.
    std::string SpaceOf(const OIIO::ImageSpec& spec, int colourChannel) const;
    /// Converts `rgb` from one space to another. False with `error` set when the
    /// configuration cannot.
    bool Convert(const std::string& from, const std::string& to, float rgb[3],
                 std::string& error) const;
    /// The spaces it knows, for messages.
    std::string Names() const;
    /// Where the configuration comes from, for messages.
    std::string Source() const;

  private:
    std::unique_ptr<OIIO::ColorConfig> config_;
};

/// A colour as reals and as 16-bit units, for reports: "0.0144438,0.0512693,0.527118
/// (16-bit 947,3360,34544)".
std::string ColourInBothForms(const float rgb[3], const BMM_Color_64& units);
