#include "app/settings_fields.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr BMM_Color_64 White{65535, 65535, 65535, 65535};
constexpr BMM_Color_64 NoColour{0, 0, 0, 0};

#define AT(field) offsetof(FilterSettings, field)

std::vector<SettingsField> MakeTable() {
    using K = FieldKind;
    return {
        {"version",
         "version",
         nullptr,
         "",
         "",
         "layout version of the stored block (100 or 200)",
         K::Version,
         AT(version),
         100,
         200,
         200,
         NoColour,
         {}},
        {"sourceMode",
         "source-mode",
         nullptr,
         "Source",
         "Source",
         "how the source region is chosen",
         K::Mode,
         AT(sourceMode),
         0,
         0,
         SourceEffectsChannel,
         NoColour,
         {{SourceEntireImage, "entire-image", "Entire Image"},
          {SourceEffectsChannel, "effects-channel", "Material Effects Channel"},
          {SourceObjectChannel, "object-channel", "Object Channel"}}},
        {"sourceEffectsId",
         "source-effects-id",
         nullptr,
         "Source",
         "Material Effects Channel",
         "the material-effects ID that marks the source region",
         K::Integer,
         AT(sourceEffectsId),
         0,
         255,
         1,
         NoColour,
         {}},
        {"sourceObjectId",
         "source-object-id",
         nullptr,
         "Source",
         "Object Channel",
         "the object ID that marks the source region",
         K::Integer,
         AT(sourceObjectId),
         0,
         65535,
         1,
         NoColour,
         {}},
        {"inputMode",
         "input-mode",
         nullptr,
         "Input Channel",
         "Input Channel",
         "the rule that builds the selection from the source region",
         K::Mode,
         AT(inputMode),
         0,
         0,
         InputColor,
         NoColour,
         {{InputEntireSource, "entire-source", "Entire Source"},
          {InputColor, "color", "Color"},
          {InputAlpha, "alpha", "Alpha Channel"},
          {InputEdge, "edge", "Edge"}}},
        {"inputColor",
         "input-color",
         nullptr,
         "Input Channel > Color",
         "Input Color",
         "the colour the Color rule looks for",
         K::Colour,
         AT(inputColor),
         0,
         65535,
         0,
         White,
         {}},
        {"colorTolerance",
         "color-tolerance",
         "tolerance",
         "Input Channel > Color",
         "Tolerance",
         "percent",
         K::Real,
         AT(colorTolerance),
         0,
         100,
         10,
         NoColour,
         {}},
        {"alphaMin",
         "alpha-min",
         nullptr,
         "Input Channel > Alpha Channel",
         "Minimum",
         "percent, lower end of the alpha range",
         K::Real,
         AT(alphaMin),
         0,
         100,
         50,
         NoColour,
         {}},
        {"alphaMax",
         "alpha-max",
         nullptr,
         "Input Channel > Alpha Channel",
         "Maximum",
         "percent, upper end of the alpha range",
         K::Real,
         AT(alphaMax),
         0,
         100,
         100,
         NoColour,
         {}},
        {"edgeMin",
         "edge-min",
         nullptr,
         "Input Channel > Edge",
         "Minimum",
         "percent, lower end of the edge range",
         K::Real,
         AT(edgeMin),
         0,
         100,
         50,
         NoColour,
         {}},
        {"edgeMax",
         "edge-max",
         nullptr,
         "Input Channel > Edge",
         "Maximum",
         "percent, upper end of the edge range",
         K::Real,
         AT(edgeMax),
         0,
         100,
         100,
         NoColour,
         {}},
        {"outlineOnly",
         "outline-only",
         nullptr,
         "Input Channel > Edge",
         "Outline Only",
         "select the outline of the source region",
         K::Flag,
         AT(outlineOnly),
         0,
         1,
         0,
         NoColour,
         {}},
        {"constrainToSource",
         "constrain-to-source",
         nullptr,
         "Input Channel Options",
         "Constrain Boundary to Source",
         "growth stays inside the source region",
         K::Flag,
         AT(constrainToSource),
         0,
         1,
         0,
         NoColour,
         {}},
        {"boundaryTolerance",
         "boundary-tolerance",
         nullptr,
         "Input Channel Options",
         "Boundary Tolerance",
         "percent",
         K::Real,
         AT(boundaryTolerance),
         0,
         100,
         10,
         NoColour,
         {}},
        {"selfPropagating",
         "self-propagating",
         nullptr,
         "Input Channel Options",
         "Self-Propagating Boundary",
         "grow from pixel to pixel",
         K::Flag,
         AT(selfPropagating),
         0,
         1,
         0,
         NoColour,
         {}},
        {"boundaryWidth",
         "boundary-width",
         nullptr,
         "Input Channel Options",
         "Boundary Width",
         "pixels",
         K::Integer,
         AT(boundaryWidth),
         0,
         64,
         1,
         NoColour,
         {}},
        {"writeEffectsId",
         "write-effects-id",
         nullptr,
         "Output Channel",
         "Material Effects Channel",
         "write the effects ID into selected pixels",
         K::Flag,
         AT(writeEffectsId),
         0,
         1,
         1,
         NoColour,
         {}},
        {"effectsIdValue",
         "effects-id-value",
         nullptr,
         "Output Channel",
         "Material Effects Channel",
         "the material-effects ID written",
         K::Integer,
         AT(effectsIdValue),
         0,
         255,
         255,
         NoColour,
         {}},
        {"writeObjectId",
         "write-object-id",
         nullptr,
         "Output Channel",
         "Object Channel",
         "write the object ID into selected pixels",
         K::Flag,
         AT(writeObjectId),
         0,
         1,
         0,
         NoColour,
         {}},
        {"objectIdValue",
         "object-id-value",
         nullptr,
         "Output Channel",
         "Object Channel",
         "the object ID written",
         K::Integer,
         AT(objectIdValue),
         0,
         65535,
         65535,
         NoColour,
         {}},
        {"writeColor",
         "write-color",
         nullptr,
         "Output Channel",
         "Color",
         "write a new colour into selected pixels",
         K::Flag,
         AT(writeColor),
         0,
         1,
         0,
         NoColour,
         {}},
        {"colorMode",
         "color-mode",
         nullptr,
         "Output Channel > Color",
         "Color",
         "which new colour",
         K::Mode,
         AT(colorMode),
         0,
         0,
         ColorUser,
         NoColour,
         {{ColorTint, "tint", "Tint Source Color"}, {ColorUser, "user", "User Color"}}},
        {"userColor",
         "user-color",
         nullptr,
         "Output Channel > Color",
         "Output Color",
         "the colour written under User Color",
         K::Colour,
         AT(userColor),
         0,
         65535,
         0,
         White,
         {}},
        {"tintAmount",
         "tint-amount",
         nullptr,
         "Output Channel > Color",
         "Tint Source Color",
         "percent added to each colour channel",
         K::Real,
         AT(tintAmount),
         -100,
         100,
         10,
         NoColour,
         {}},
        {"writeAlpha",
         "write-alpha",
         nullptr,
         "Output Channel",
         "Alpha Channel",
         "write a new alpha into selected pixels",
         K::Flag,
         AT(writeAlpha),
         0,
         1,
         0,
         NoColour,
         {}},
        {"alphaMode",
         "alpha-mode",
         nullptr,
         "Output Channel > Alpha Channel",
         "Alpha Channel",
         "which new alpha",
         K::Mode,
         AT(alphaMode),
         0,
         0,
         AlphaBrightness,
         NoColour,
         {{AlphaBrightness, "brightness", "Source Color Brightness"},
          {AlphaUser, "user", "User Alpha Value"}}},
        {"userAlpha",
         "user-alpha",
         nullptr,
         "Output Channel > Alpha Channel",
         "User Alpha Value",
         "percent, the alpha written under User Alpha Value",
         K::Real,
         AT(userAlpha),
         0,
         100,
         100,
         NoColour,
         {}},
    };
}

#undef AT

/// The field of type T at `offset` in the block, read and written as bytes.
template <typename T>
T FieldAt(const FilterSettings& s, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&s) + offset, sizeof v);
    return v;
}
template <typename T>
void SetFieldAt(FilterSettings& s, size_t offset, T v) {
    std::memcpy(reinterpret_cast<unsigned char*>(&s) + offset, &v, sizeof v);
}

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

/// A whole number, all of the text, or false.
bool ParseWhole(const std::string& text, long long& value) {
    const std::string t = Trim(text);
    const char* begin = t.data();
    const char* end = t.data() + t.size();
    if (begin != end && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && begin != end;
}

/// A finite real number, all of the text, or false.
bool ParseReal(const std::string& text, double& value) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    value = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && std::isfinite(value);
}

std::string NumberText(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

/// The shortest text that reads back as the same float.
std::string RealText(float v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, ptr) : "?";
}

std::string RangeText(const SettingsField& f) {
    return NumberText(f.minimum) + ".." + NumberText(f.maximum);
}

bool IsDialogChannel(uint16_t v) { return (v & 0xFF) == 0xFF; }

std::string Hex2(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

/// "(#RRGGBB)" when the colour is one the dialog's swatch stores, else empty.
std::string SwatchNote(const BMM_Color_64& c) {
    if (!IsDialogChannel(c.r) || !IsDialogChannel(c.g) || !IsDialogChannel(c.b)) return "";
    return "(#" + Hex2(c.r >> 8) + Hex2(c.g >> 8) + Hex2(c.b >> 8) + ")";
}

bool ParseColour(const std::string& text, BMM_Color_64& colour, std::string& error) {
    const std::string t = Trim(text);
    if (!t.empty() && t[0] == '#') {
        // The dialog's 8-bit swatch form, stored as the dialog stores it.
        if (t.size() != 7 ||
            t.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos) {
            error = "a colour given as #RRGGBB needs six hexadecimal digits";
            return false;
        }
        const unsigned long rgb = std::stoul(t.substr(1), nullptr, 16);
        colour.r = uint16_t(((rgb >> 16) & 0xFF) << 8 | 0xFF);
        colour.g = uint16_t(((rgb >> 8) & 0xFF) << 8 | 0xFF);
        colour.b = uint16_t((rgb & 0xFF) << 8 | 0xFF);
        return true;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = t.find(',', start);
        parts.push_back(
            t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) {
        error =
            "a colour is #RRGGBB (8 bits per channel, as the dialog's swatch) or R,G,B or "
            "R,G,B,A (16-bit values 0..65535)";
        return false;
    }
    uint16_t v[4] = {colour.r, colour.g, colour.b, colour.a};
    for (size_t k = 0; k < parts.size(); ++k) {
        long long n = 0;
        if (!ParseWhole(parts[k], n) || n < 0 || n > 65535) {
            error = "colour channel '" + Trim(parts[k]) + "' is not a whole number from 0 to 65535";
            return false;
        }
        v[k] = uint16_t(n);
    }
    colour = {v[0], v[1], v[2], v[3]};
    return true;
}

}  // namespace

const std::vector<SettingsField>& SettingsFields() {
    static const std::vector<SettingsField> table = MakeTable();
    return table;
}

const SettingsField* FindSettingsField(const std::string& nameOrOption) {
    for (const SettingsField& f : SettingsFields())
        if (nameOrOption == f.name || nameOrOption == f.option ||
            (f.alias && nameOrOption == f.alias))
            return &f;
    return nullptr;
}

FilterSettings TableDefaults() {
    FilterSettings s{};
    for (const SettingsField& f : SettingsFields()) {
        switch (f.kind) {
            case FieldKind::Real:
                SetFieldAt<float>(s, f.offset, float(f.defaultValue));
                break;
            case FieldKind::Colour:
                SetFieldAt<BMM_Color_64>(s, f.offset, f.defaultColour);
                break;
            default:
                SetFieldAt<int32_t>(s, f.offset, int32_t(f.defaultValue));
                break;
        }
    }
    return s;
}

bool SetFieldFromText(const SettingsField& f, const std::string& text, FilterSettings& s,
                      std::string& error) {
    const std::string t = Trim(text);
    switch (f.kind) {
        case FieldKind::Version:
        case FieldKind::Integer: {
            long long n = 0;
            if (!ParseWhole(t, n) || n < f.minimum || n > f.maximum) {
                error = "'" + t + "' is not a whole number from " + RangeText(f);
                return false;
            }
            if (f.kind == FieldKind::Version && n != SettingsVersionOld &&
                n != SettingsVersionCurrent) {
                error = "the layout version is 100 or 200";
                return false;
            }
            SetFieldAt<int32_t>(s, f.offset, int32_t(n));
            return true;
        }
        case FieldKind::Real: {
            double v = 0;
            if (!ParseReal(t, v) || v < f.minimum || v > f.maximum) {
                error = "'" + t + "' is not a number from " + RangeText(f);
                return false;
            }
            SetFieldAt<float>(s, f.offset, float(v));
            return true;
        }
        case FieldKind::Flag: {
            for (const char* on : {"on", "1", "yes", "true"})
                if (SameText(t, on)) {
                    SetFieldAt<int32_t>(s, f.offset, 1);
                    return true;
                }
            for (const char* off : {"off", "0", "no", "false"})
                if (SameText(t, off)) {
                    SetFieldAt<int32_t>(s, f.offset, 0);
                    return true;
                }
            error = "'" + t + "' is neither on nor off";
            return false;
        }
        case FieldKind::Mode: {
            for (const ModeChoice& c : f.choices)
                if (SameText(t, c.name) || t == std::to_string(c.code)) {
                    SetFieldAt<int32_t>(s, f.offset, c.code);
                    return true;
                }
            error = "'" + t + "' is not one of " + FieldValueSyntax(f);
            return false;
        }
        case FieldKind::Colour: {
            // The shown form "R,G,B,A (#RRGGBB)" reads back too; its note must agree.
            const size_t note = t.find(" (");
            BMM_Color_64 c = FieldAt<BMM_Color_64>(s, f.offset);
            if (!ParseColour(t.substr(0, note), c, error)) return false;
            if (note != std::string::npos && t.substr(note + 1) != SwatchNote(c)) {
                error =
                    "'" + t.substr(note + 1) + "' is not the swatch form of " + t.substr(0, note);
                return false;
            }
            SetFieldAt<BMM_Color_64>(s, f.offset, c);
            return true;
        }
    }
    return false;
}

std::string FieldValueText(const SettingsField& f, const FilterSettings& s) {
    switch (f.kind) {
        case FieldKind::Version: {
            const int32_t v = FieldAt<int32_t>(s, f.offset);
            std::string text = std::to_string(v);
            if (v != SettingsVersionOld && v != SettingsVersionCurrent)
                text += " (refused: a filter takes 100 or 200)";
            return text;
        }
        case FieldKind::Integer: {
            const int32_t v = FieldAt<int32_t>(s, f.offset);
            std::string text = std::to_string(v);
            if (v < f.minimum || v > f.maximum) text += " (outside " + RangeText(f) + ")";
            return text;
        }
        case FieldKind::Real: {
            const float v = FieldAt<float>(s, f.offset);
            std::string text = RealText(v);
            if (!(v >= f.minimum && v <= f.maximum)) text += " (outside " + RangeText(f) + ")";
            return text;
        }
        case FieldKind::Flag: {
            const int32_t v = FieldAt<int32_t>(s, f.offset);
            if (v == 0) return "off";
            if (v == 1) return "on";
            return std::to_string(v) + " (taken as on)";
        }
        case FieldKind::Mode: {
            const int32_t v = FieldAt<int32_t>(s, f.offset);
            for (const ModeChoice& c : f.choices)
                if (c.code == v) return c.name;
            return std::to_string(v) + " (none of the codes)";
        }
        case FieldKind::Colour: {
            const BMM_Color_64 c = FieldAt<BMM_Color_64>(s, f.offset);
            const std::string note = SwatchNote(c);
            return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
                   "," + std::to_string(c.a) + (note.empty() ? "" : " " + note);
        }
    }
    return "";
}

std::string FieldValueSyntax(const SettingsField& f) {
    switch (f.kind) {
        case FieldKind::Version:
            return "100|200";
        case FieldKind::Integer:
        case FieldKind::Real:
            return RangeText(f);
        case FieldKind::Flag:
            return "on|off";
        case FieldKind::Colour:
            return "#RRGGBB|R,G,B[,A]";
        case FieldKind::Mode: {
            std::string text;
            for (const ModeChoice& c : f.choices)
                text += (text.empty() ? "" : "|") + std::string(c.name);
            return text;
        }
    }
    return "";
}

std::string FieldCaption(const SettingsField& f) {
    if (f.kind == FieldKind::Version) return "";
    if (f.kind == FieldKind::Mode) return f.group;
    return std::string(f.group) + " > \"" + f.caption + "\"";
}

std::string FieldHelp(const SettingsField& f) {
    std::string help = FieldCaption(f) + ": " + f.meaning;
    if (f.kind == FieldKind::Mode) {
        help += " (";
        for (size_t k = 0; k < f.choices.size(); ++k)
            help += (k ? ", " : "") + std::string(f.choices[k].name) + " \"" +
                    f.choices[k].caption + "\"";
        help += ")";
    }
    help += "; default " + FieldValueText(f, TableDefaults());
    return help;
}

std::vector<std::string> DialogRefusals(const FilterSettings& s) {
    std::vector<std::string> refusals;
    if (s.sourceMode == SourceEntireImage && s.inputMode == InputEdge && s.outlineOnly != 0)
        refusals.push_back("Entire Image and Edge Outline Only cannot be used at the same time.");
    if (s.writeEffectsId == 0 && s.writeObjectId == 0 && s.writeColor == 0 && s.writeAlpha == 0)
        refusals.push_back("At least one output channel must be selected.");
    return refusals;
}
