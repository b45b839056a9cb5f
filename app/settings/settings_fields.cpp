/*
 * Turns option text into values inside a settings block and back, guided by one shared table of
 * fields. A field's kind picks how its text is parsed or printed, and its offset says where in the
 * block the value lives. Parsing checks a value fully before storing it, so rejected text leaves
 * the block as it was. Printing also copes with values the parser would refuse, since a block may
 * come from a file. The output channel helpers take their flags from the dialog's refusal table
 * instead of keeping a second list.
 */
#include "settings/settings_fields.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "files/plain_text.h"
#include "settings/colour_option.h"

namespace {

// Copies each entry's code array into a vector, so callers can loop over the choices without
// handling a pointer and a count.
std::vector<SettingsField> MakeTable() {
    std::vector<SettingsField> fields;
    for (const FieldInfo& info : kSettingsTable)
        fields.push_back({info, std::vector<ModeChoice>(info.codes, info.codes + info.codeCount)});
    return fields;
}

// %g keeps six significant digits and drops trailing zeros, so 255.0 prints as "255" and 0.5 as
// "0.5". That suits range limits; RealText is the one for values that must read back exactly.
std::string NumberText(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

/// The shortest text that reads back as the same float.
std::string RealText(float v) {
    // Handled before to_chars so that a NaN prints without a sign.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, ptr) : "?";
}

std::string RangeText(const SettingsField& f) {
    return NumberText(f.minimum) + ".." + NumberText(f.maximum);
}

}  // namespace

const std::vector<SettingsField>& SettingsFields() {
    // Built once and never changed, so addresses of its elements stay valid for the whole run.
    // ResolveSettings compares fields by address, which works only while everyone shares this one
    // table.
    static const std::vector<SettingsField> table = MakeTable();
    return table;
}

const SettingsField* FindSettingsField(const std::string& nameOrOption) {
    // An option or alias may be null, and comparing a std::string with a null pointer is
    // undefined, hence the test before each comparison.
    for (const SettingsField& f : SettingsFields())
        if (nameOrOption == f.name || (f.option && nameOrOption == f.option) ||
            (f.alias && nameOrOption == f.alias))
            return &f;
    return nullptr;
}

FilterSettings TableDefaults() { return TableDefaultSettings(); }

bool SetFieldFromText(const SettingsField& f, const std::string& text, FilterSettings& s,
                      std::string& error) {
    const std::string t = Trim(text);
    switch (f.kind) {
        case FieldKind::Version:
        case FieldKind::Integer: {
            long long n = 0;
            // The range is checked on the long long, before the cast to int32_t could wrap a large
            // number into an acceptable one.
            if (!ParseWhole(t, n) || n < f.minimum || n > f.maximum) {
                error = "'" + t + "' is not a whole number from " + RangeText(f);
                return false;
            }
            if (f.kind == FieldKind::Version && !IsAcceptedVersion(int32_t(n))) {
                error = "the layout version is " + AcceptedVersions(" or ");
                return false;
            }
            SetFieldValue<int32_t>(s, f.offset, int32_t(n));
            return true;
        }
        case FieldKind::Real: {
            double v = 0;
            if (!ParseReal(t, v) || v < f.minimum || v > f.maximum) {
                error = "'" + t + "' is not a number from " + RangeText(f);
                return false;
            }
            SetFieldValue<float>(s, f.offset, float(v));
            return true;
        }
        case FieldKind::Flag: {
            for (const char* on : {"on", "1", "yes", "true"})
                if (SameText(t, on)) {
                    SetFieldValue<int32_t>(s, f.offset, 1);
                    return true;
                }
            for (const char* off : {"off", "0", "no", "false"})
                if (SameText(t, off)) {
                    SetFieldValue<int32_t>(s, f.offset, 0);
                    return true;
                }
            error = "'" + t + "' is neither on nor off";
            return false;
        }
        case FieldKind::Mode: {
            // A code must match its decimal text exactly: for code 2, "2" is taken but "02" and
            // "+2" are not.
            for (const ModeChoice& c : f.choices)
                if (SameText(t, c.name) || t == std::to_string(c.code)) {
                    SetFieldValue<int32_t>(s, f.offset, c.code);
                    return true;
                }
            error = "'" + t + "' is not one of " + FieldValueSyntax(f);
            return false;
        }
        case FieldKind::Colour: {
            // The shown form "R,G,B,A (#RRGGBB; reals ...)" reads back too; its note
            // must agree.
            const size_t note = t.find(" (");
            // Starts from the colour already in the block, because a text with three channels
            // keeps the alpha it finds here. "1,2,3" over an alpha of 65535 stores 1,2,3,65535.
            BMM_Color_64 c = FieldValue<BMM_Color_64>(s, f.offset);
            if (!ParseColourText(t.substr(0, note), c, error)) return false;
            // The note is compared with the one ColourNote makes from the parsed numbers, so
            // editing the numbers of a shown value but not its brackets is refused. Without a
            // note, `note` is npos and the substr above passes the whole text.
            if (note != std::string::npos && t.substr(note + 1) != ColourNote(c)) {
                error = "'" + t.substr(note + 1) + "' does not describe " + t.substr(0, note) +
                        ", which is " + ColourNote(c);
                return false;
            }
            SetFieldValue<BMM_Color_64>(s, f.offset, c);
            return true;
        }
    }
    return false;
}

std::string FieldValueText(const SettingsField& f, const FilterSettings& s) {
    switch (f.kind) {
        case FieldKind::Version: {
            const int32_t v = FieldValue<int32_t>(s, f.offset);
            std::string text = std::to_string(v);
            if (!IsAcceptedVersion(v))
                text += " (refused: a filter takes " + AcceptedVersions(" or ") + ")";
            return text;
        }
        case FieldKind::Integer: {
            const int32_t v = FieldValue<int32_t>(s, f.offset);
            std::string text = std::to_string(v);
            // The number still comes first, as stored; the note only marks it. SetFieldFromText
            // would refuse this text.
            if (v < f.minimum || v > f.maximum) text += " (outside " + RangeText(f) + ")";
            return text;
        }
        case FieldKind::Real: {
            const float v = FieldValue<float>(s, f.offset);
            std::string text = RealText(v);
            // Written as a negated "inside" test so that a NaN, for which both comparisons are
            // false, is marked as outside too.
            if (!(v >= f.minimum && v <= f.maximum)) text += " (outside " + RangeText(f) + ")";
            return text;
        }
        case FieldKind::Flag: {
            const int32_t v = FieldValue<int32_t>(s, f.offset);
            if (v == 0) return "off";
            if (v == 1) return "on";
            // SetFieldFromText stores only 0 or 1, so another number comes from a block filled in
            // some other way.
            return std::to_string(v) + " (taken as on)";
        }
        case FieldKind::Mode: {
            const int32_t v = FieldValue<int32_t>(s, f.offset);
            for (const ModeChoice& c : f.choices)
                if (c.code == v) return c.name;
            return std::to_string(v) + " (none of the codes)";
        }
        case FieldKind::Colour: {
            const BMM_Color_64 c = FieldValue<BMM_Color_64>(s, f.offset);
            // SetFieldFromText takes this whole form back, so the separator before the note must
            // stay a space followed by the bracket.
            return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) +
                   "," + std::to_string(c.a) + " " + ColourNote(c);
        }
    }
    return "";
}

std::string FieldValueSyntax(const SettingsField& f) {
    switch (f.kind) {
        case FieldKind::Version:
            return AcceptedVersions("|");
        case FieldKind::Integer:
        case FieldKind::Real:
            return RangeText(f);
        case FieldKind::Flag:
            return "on|off";
        case FieldKind::Colour:
            return "#RRGGBB|R,G,B[,A]|r.r,g.g,b.b[,a.a]";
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
    // A mode has a caption for each choice, not one for the field, so only the group is named
    // here.
    if (f.kind == FieldKind::Mode) return f.group;
    return std::string(f.group) + " > \"" + f.caption + "\"";
}

std::string FieldHelp(const SettingsField& f) { return FieldHelp(f, TableDefaults()); }

std::string FieldHelp(const SettingsField& f, const FilterSettings& defaults) {
    std::string help = FieldCaption(f) + ": " + f.meaning;
    if (f.kind == FieldKind::Mode) {
        help += " (";
        for (size_t k = 0; k < f.choices.size(); ++k)
            help += (k ? ", " : "") + std::string(f.choices[k].name) + " \"" +
                    f.choices[k].caption + "\"";
        help += ")";
    }
    help += "; default " + FieldValueText(f, defaults);
    return help;
}

namespace {

/// The dialog's refusal of settings that write nothing: its controls are the
/// output channels.
const DialogRefusal& NoOutputChannelRefusal() {
    // Returns a reference into kDialogRefusals itself, not a copy, because DialogRefusals
    // recognises this entry by its address. The first entry is the fallback if none has the NoneOn
    // test.
    for (const DialogRefusal& r : kDialogRefusals)
        if (r.test == DialogRefusal::NoneOn) return r;
    return kDialogRefusals[0];
}

}  // namespace

// Each refusal is tested against the block through ControlIsOn, which stands in for the state of
// the dialog's controls. Messages come out in the order of kDialogRefusals.
std::vector<std::string> DialogRefusals(const FilterSettings& s, bool noOutputChannel) {
    std::vector<std::string> refusals;
    for (const DialogRefusal& r : kDialogRefusals)
        if ((noOutputChannel || &r != &NoOutputChannelRefusal()) &&
            RefusalHolds(r, [&s](int id) { return ControlIsOn(s, id); }))
            refusals.push_back(r.message);
    return refusals;
}

std::vector<const SettingsField*> OutputChannelFields() {
    const DialogRefusal& r = NoOutputChannelRefusal();
    std::vector<const SettingsField*> fields;
    // The outer loop runs over the fields, so the result follows the field table's order and not
    // that of the refusal's controls.
    for (const SettingsField& f : SettingsFields())
        for (size_t k = 0; k < r.controlCount; ++k)
            if (f.controlId == r.controls[k]) fields.push_back(&f);
    return fields;
}

bool WritesAnyChannel(const FilterSettings& s) {
    // The refusal holds when none of its controls is on, so its negation means at least one output
    // channel is on.
    return !RefusalHolds(NoOutputChannelRefusal(), [&s](int id) { return ControlIsOn(s, id); });
}

void TurnOutputChannelsOff(FilterSettings& s) {
    // Goes through the same list that WritesAnyChannel's refusal is built on, and leaves the other
    // fields alone.
    for (const SettingsField* channel : OutputChannelFields())
        SetFieldValue<int32_t>(s, channel->offset, 0);
}

std::string AcceptedVersions(const char* separator) {
    return std::to_string(SettingsVersionOld) + separator + std::to_string(SettingsVersionCurrent);
}
