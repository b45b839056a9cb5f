/*
 * Reads colours and pixel positions from option text, fills filter settings from a picked pixel,
 * and converts colours between the spaces of an OpenImageIO colour configuration. Filter colours
 * are 16-bit per channel, 0..65535, and the text forms are all brought to that scale. The parsers
 * and PickFromPixel return false with `error` set and leave their results untouched on bad input.
 * In ColourSpaces, names go through Resolve first, which yields the configuration's own spelling
 * or an empty string; Convert expects such resolved names.
 */
#include "settings/colour_option.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/strutil.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/rule_table.h"
#include "files/plain_text.h"

namespace {

// Keeps empty parts, so the callers' count and number checks see them: "1,,2" gives three parts
// with an empty middle one, and an empty text gives one empty part.
std::vector<std::string> Split(const std::string& t) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = t.find(',', start);
        parts.push_back(
            Trim(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// Clamps instead of failing: 1.5 gives 65535 and -0.1 gives 0. The negated test also sends a NaN
// to 0, which a plain `<= 0` would let through to the cast. 0.2 gives 13107.
uint16_t RealToUnits(double v) {
    const double scaled = std::round(v * 65535.0);
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 65535.0) return 65535;
    return uint16_t(scaled);
}

// Takes one byte, 0..255; higher bits are dropped.
std::string Hex2(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// Six significant digits are enough for RealToUnits to find the same 16-bit value again: 32768
// prints as 0.500008, which scales back to 32768 after rounding.
std::string RealText(uint16_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", double(v) / 65535.0);
    return buffer;
}

/// The alpha rule's measure of an alpha, as the filter takes it: a * (100 / 65535
/// held as a float) + 0.5. The filter's own copy lives in the plug-in, which the
/// host reaches only through its exports; a test holds the two together.
double AlphaPercentOf(uint16_t alpha) {
    // The factor is rounded to float first and then widened, so the product carries the float's
    // rounding error. Computing it in double throughout would give slightly different bounds in
    // PickFromPixel. Alpha 0 measures 0.5 and alpha 65535 about 100.5.
    constexpr float percentPerUnit = 100.0f / 65535.0f;
    return double(alpha) * double(percentPerUnit) + 0.5;
}

const char* ColourForms =
    "a colour is #RRGGBB (a display colour: each pair c becomes c x 257 in 8- and 16-bit "
    "files, its scene-linear value in float ones), R,G,B[,A] in 16-bit "
    "units 0..65535, or R,G,B[,A] as reals with a decimal point (1.0,0.2,0), "
    "0..1 being 0..65535";

}  // namespace

// `colour` is also an input: its alpha stays when the text gives none, as with #RRGGBB or three
// channels.
bool ParseColourText(const std::string& text, BMM_Color_64& colour, std::string& error) {
    const std::string t = Trim(text);
    if (!t.empty() && t[0] == '#') {
        if (t.size() != 7 ||
            t.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
            error = "a colour given as #RRGGBB needs six hexadecimal digits";
            return false;
        }
        // The digits were checked above, so strtoul cannot fail. Times 257 repeats the byte in
        // both halves of the 16 bits: 0x33 is 51 and becomes 13107, or 0x3333, and 0xFF becomes
        // 65535.
        const unsigned long rgb = std::strtoul(t.c_str() + 1, nullptr, 16);
        colour.r = uint16_t(((rgb >> 16) & 0xFF) * 257);
        colour.g = uint16_t(((rgb >> 8) & 0xFF) * 257);
        colour.b = uint16_t((rgb & 0xFF) * 257);
        return true;
    }
    const std::vector<std::string> parts = Split(t);
    if (parts.size() != 3 && parts.size() != 4) {
        error = ColourForms;
        return false;
    }
    // One part with a point or an exponent makes all of them reals: "1.0,0,0" is full red, while
    // "1,0,0" is one unit of 65535.
    bool reals = false;
    for (const std::string& p : parts)
        if (p.find_first_of(".eE") != std::string::npos) reals = true;
    uint16_t v[4] = {colour.r, colour.g, colour.b, colour.a};
    for (size_t k = 0; k < parts.size(); ++k) {
        if (reals) {
            double real = 0;
            if (!ParseReal(parts[k], real)) {
                error = "colour channel '" + parts[k] + "' is not a finite number; " + ColourForms;
                return false;
            }
            v[k] = RealToUnits(real);
        } else {
            long long n = 0;
            // Whole numbers out of range are refused, unlike reals, which RealToUnits clamps.
            if (!ParseWhole(parts[k], n) || n < 0 || n > 65535) {
                error = "colour channel '" + parts[k] +
                        "' is not a whole number from 0 to 65535 (reals need a decimal point, "
                        "as in 1.0,0.2,0)";
                return false;
            }
            v[k] = uint16_t(n);
        }
    }
    // Assigned once every channel has parsed, so an error in the last one leaves the caller's
    // colour as it was.
    colour = {v[0], v[1], v[2], v[3]};
    return true;
}

std::string ColourNote(const BMM_Color_64& c) {
    std::string hex;
    // A multiple of 257 has two equal bytes, so 13107 shows as 33. This test comes first because
    // 65535 also passes the swatch test below. A colour that fits neither form gets its reals
    // alone.
    if (c.r % 257 == 0 && c.g % 257 == 0 && c.b % 257 == 0)
        hex = "#" + Hex2(c.r / 257) + Hex2(c.g / 257) + Hex2(c.b / 257) + "; ";
    else if ((c.r & 0xFF) == 0xFF && (c.g & 0xFF) == 0xFF && (c.b & 0xFF) == 0xFF)
        // What the Setup dialog's 8-bit swatch stores: (c << 8) | 0xFF.
        hex = "dialog swatch #" + Hex2(c.r >> 8) + Hex2(c.g >> 8) + Hex2(c.b >> 8) + "; ";
    return "(" + hex + "reals " + RealText(c.r) + "," + RealText(c.g) + "," + RealText(c.b) + "," +
           RealText(c.a) + ")";
}

bool ParsePixelPosition(const std::string& text, int& x, int& y, std::string& error) {
    const std::vector<std::string> parts = Split(text);
    long long vx = 0, vy = 0;
    // Both numbers are checked as long long before the casts, and the limit of 1000000000 fits an
    // int. Whether the pixel lies in the frame is left to PickFromPixel.
    if (parts.size() != 2 || !ParseWhole(parts[0], vx) || !ParseWhole(parts[1], vy) || vx < 0 ||
        vy < 0 || vx > 1000000000 || vy > 1000000000) {
        error = "'" + text + "' is not a pixel position X,Y (0,0 is the top-left pixel)";
        return false;
    }
    x = int(vx);
    y = int(vy);
    return true;
}

// Needs x and y of 0 or more, as ParsePixelPosition gives them, since just the upper bounds are
// checked here. The selection rule already in `s` decides whether the pixel sets the input colour
// or the alpha range; `what` gets the settings in words.
bool PickFromPixel(const FrameImage& frame, int x, int y, FilterSettings& s, std::string& what,
                   std::string& error) {
    if (x >= frame.width || y >= frame.height) {
        error = "--pick " + std::to_string(x) + "," + std::to_string(y) +
                " is outside the frame, which is " + std::to_string(frame.width) + " x " +
                std::to_string(frame.height) + " pixels (0,0 is the top-left pixel)";
        return false;
    }
    const BMM_Color_64 p = frame.pixels[frame.Index(x, y)];
    const PickTakes takes = SelectionRuleOf(s.inputMode).pick;
    if (takes == PickTakes::Colour) {
        s.inputColor = p;
        what = "input-color " + std::to_string(p.r) + "," + std::to_string(p.g) + "," +
               std::to_string(p.b) + "," + std::to_string(p.a) + " " + ColourNote(p);
        return true;
    }
    if (takes == PickTakes::AlphaRange) {
        // The narrowest range of floats that holds the pixel's alpha as the rule
        // measures it.
        const double percent = AlphaPercentOf(p.a);
        // The cast rounds to the nearest float, which may lie on either side of the measure, so
        // `low` and `high` are each moved one float outwards if they fall inside. A measure that
        // is itself a float, such as 0.5 for alpha 0, gives low equal to high.
        float low = float(percent);
        if (double(low) > percent) low = std::nextafter(low, -1.0f);
        float high = float(percent);
        if (double(high) < percent) high = std::nextafter(high, 1000.0f);
        s.alphaMin = low;
        s.alphaMax = high;
        char buffer[96];
        // Nine significant digits bring back exactly the same float when the text is read again.
        std::snprintf(buffer, sizeof buffer, "alpha-min %.9g and alpha-max %.9g (alpha %u)",
                      double(low), double(high), unsigned(p.a));
        what = buffer;
        // The rule adds half a percent, so the most opaque alphas measure above
        // the 100 the dialog's spinner reaches; the block holds it all the same.
        if (high > 100.0f) what += ", above the Setup dialog's 100";
        return true;
    }
    error =
        "--pick takes the colour for the Color rule or the alpha for the Alpha rule, but the "
        "selection rule (input-mode) is neither";
    return false;
}

// Reading the error also clears it, so that Convert does not later report it as the reason for a
// failed conversion.
ColourSpaces::ColourSpaces() : config_(new OIIO::ColorConfig()) {
    // Without $OCIO the built-in spaces stand; that is no error for us.
    config_->geterror();
}

ColourSpaces::~ColourSpaces() = default;

// Ignores case and tries each space's name and aliases in the configuration's order, then the
// roles, so a role is used when no space or alias has that name. Empty means not found.
std::string ColourSpaces::Resolve(const std::string& name) const {
    if (name.empty()) return "";
    for (const std::string& space : config_->getColorSpaceNames()) {
        if (OIIO::Strutil::iequals(space, name)) return space;
        for (const std::string& alias : config_->getAliases(space))
            if (OIIO::Strutil::iequals(alias, name)) return space;
    }
    const char* role = config_->getColorSpaceNameByRole(name);
    return role ? std::string(role) : std::string();
}

std::string ColourSpaces::Display() const {
    // The order is the preference: the first name the configuration knows wins.
    for (const char* name : {"sRGB", "sRGB - Texture", "Utility - sRGB - Texture", "srgb_tx"}) {
        const std::string space = Resolve(name);
        if (!space.empty()) return space;
    }
    return Resolve("color_picking");
}

std::string ColourSpaces::SpaceOf(const OIIO::ImageSpec& spec, int colourChannel) const {
    // A negative channel stands for none, and channel 0's type is used.
    const OIIO::TypeDesc type = spec.channelformat(colourChannel < 0 ? 0 : colourChannel);
    const bool real = type.basetype == OIIO::TypeDesc::HALF ||
                      type.basetype == OIIO::TypeDesc::FLOAT ||
                      type.basetype == OIIO::TypeDesc::DOUBLE;
    // For whole-number files the stated colour space is not looked at. Float files use what they
    // state, if the configuration knows it, then the scene_linear role, then "linear"; the result
    // is empty when none resolves.
    if (!real) return Display();
    const std::string stated = Resolve(spec.get_string_attribute("oiio:ColorSpace"));
    if (!stated.empty()) return stated;
    const std::string linear = Resolve("scene_linear");
    return linear.empty() ? Resolve("linear") : linear;
}

bool ColourSpaces::Convert(const std::string& from, const std::string& to, float rgb[3],
                           std::string& error) const {
    // An exact comparison, so an alias and its space count as different unless both were resolved
    // before.
    if (from == to) return true;
    OIIO::ColorProcessorHandle processor = config_->createColorProcessor(from, to);
    if (!processor) {
        error =
            "the colour configuration (" + Source() + ") cannot convert from " + from + " to " + to;
        const std::string why = config_->geterror();
        if (!why.empty()) error += ": " + why;
        return false;
    }
    // Treats the three floats as an image of one pixel, converted in place; the strides are one
    // float per channel and three per pixel and row.
    processor->apply(rgb, 1, 1, 3, sizeof(float), 3 * sizeof(float), 3 * sizeof(float));
    return true;
}

std::string ColourSpaces::Names() const {
    std::string names;
    for (const std::string& space : config_->getColorSpaceNames())
        names += (names.empty() ? "" : ", ") + space;
    return names;
}

std::string ColourSpaces::Source() const {
    const char* ocio = std::getenv("OCIO");
    // An $OCIO that is set but empty is described like one that is not set.
    return ocio && *ocio ? std::string("$OCIO ") + ocio : "OpenImageIO's built-in colour spaces";
}

// Expects both arguments to hold the same colour and does not check it; alpha is not shown.
std::string ColourInBothForms(const float rgb[3], const BMM_Color_64& c) {
    char text[160];
    std::snprintf(text, sizeof text, "%.6g,%.6g,%.6g (16-bit %u,%u,%u)", double(rgb[0]),
                  double(rgb[1]), double(rgb[2]), unsigned(c.r), unsigned(c.g), unsigned(c.b));
    return text;
}
