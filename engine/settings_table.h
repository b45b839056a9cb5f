#pragma once
/// Every field of the settings block described once, as constexpr data: where it
/// lies and how it is stored, its default and range, the Setup dialog control that
/// edits it and, for a mode, its codes with their radio buttons' captions. The
/// defaults of a new filter, the Setup dialog and the command line all read the
/// fields from here, the command line its option's name and help too; compile-time
/// checks below tie the rows to the block's layout, to the dialog's control
/// identifiers and to unique option names.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/filter_settings.h"
#include "resources/control_ids.h"
#include "resources/strings.h"

/// How a field is stored and what it means.
enum class FieldKind : uint8_t {
    Version,  ///< the layout version (int32); no control edits it
    Mode,     ///< one of a few codes (int32), chosen with a radio-button group
    Integer,  ///< a whole number within minimum … maximum (int32), on a spinner
    Real,     ///< a percentage within minimum … maximum (float), on a spinner
    Flag,     ///< 0 or 1 (int32), on a check box
    Colour,   ///< a BMM_Color_64, on a colour swatch
};

constexpr size_t FieldKindSize(FieldKind kind) { return kind == FieldKind::Colour ? 8 : 4; }

/// One choice of a mode field: its code is the identifier of its radio button.
struct ModeCode {
    int32_t code;
    const char* caption;  ///< the radio button's text
    const char* name;     ///< what the option takes, e.g. "entire-image"
};

struct FieldInfo {
    const char* name;  ///< the block's field name, e.g. "colorTolerance"
    size_t offset;
    size_t storedSize;  ///< sizeof the struct member, to check the kind against
    bool storedAsFloat;
    bool storedAsColour;
    FieldKind kind = FieldKind::Integer;
    double minimum = 0;
    double maximum = 0;
    double defaultValue = 0;  ///< for every kind but Colour
    BMM_Color_64 defaultColour = {0, 0, 0, 0};
    const char* group = "";    ///< the dialog's group box (and sub-heading) of the control
    const char* caption = "";  ///< the dialog's text beside the control; a swatch's title
    int controlId = 0;         ///< the check box, spinner or swatch; 0 for a mode
    int editId = 0;            ///< a spinner's edit box
    /// For a mode: its choices in the dialog's order. With none of them checked
    /// (a loaded code the dialog does not know), OK stores the last.
    const ModeCode* codes = nullptr;
    size_t codeCount = 0;
    /// For the lower end of a range: the field holding the upper end. The dialog
    /// stores the smaller of the two spinners' values here and the larger there.
    size_t upperEnd = 0;
    /// The command line's option: its long name without dashes (null for a field
    /// no option sets), a second name (the dialog's own word) or null, a few words
    /// of what the field does, and what `--help` adds after its default.
    const char* option = nullptr;
    const char* alias = nullptr;
    const char* meaning = "";
    const char* details = "";

    // Builders, so that each row of the table reads as what it is.
    constexpr FieldInfo Version() const {
        FieldInfo f = *this;
        f.kind = FieldKind::Version;
        f.minimum = SettingsVersionOld;
        f.maximum = SettingsVersionCurrent;
        f.defaultValue = SettingsVersionCurrent;
        return f;
    }
    template <size_t N>
    constexpr FieldInfo Mode(const ModeCode (&choices)[N], int32_t byDefault) const {
        FieldInfo f = *this;
        f.kind = FieldKind::Mode;
        f.codes = choices;
        f.codeCount = N;
        f.defaultValue = byDefault;
        return f;
    }
    constexpr FieldInfo Whole(int32_t low, int32_t high, int32_t byDefault) const {
        return Number(FieldKind::Integer, low, high, byDefault);
    }
    constexpr FieldInfo Percent(double low, double high, double byDefault) const {
        return Number(FieldKind::Real, low, high, byDefault);
    }
    constexpr FieldInfo Flag(int32_t byDefault) const {
        return Number(FieldKind::Flag, 0, 1, byDefault);
    }
    constexpr FieldInfo Colour(BMM_Color_64 byDefault) const {
        FieldInfo f = Number(FieldKind::Colour, 0, 65535, 0);
        f.defaultColour = byDefault;
        return f;
    }
    constexpr FieldInfo In(const char* groupText, const char* captionText) const {
        FieldInfo f = *this;
        f.group = groupText;
        f.caption = captionText;
        return f;
    }
    constexpr FieldInfo Control(int id) const {
        FieldInfo f = *this;
        f.controlId = id;
        return f;
    }
    constexpr FieldInfo Spinner(int edit, int spinner) const {
        FieldInfo f = Control(spinner);
        f.editId = edit;
        return f;
    }
    constexpr FieldInfo LowerEndOf(size_t upperField) const {
        FieldInfo f = *this;
        f.upperEnd = upperField;
        return f;
    }
    constexpr FieldInfo Option(const char* name, const char* words) const {
        FieldInfo f = *this;
        f.option = name;
        f.meaning = words;
        return f;
    }
    constexpr FieldInfo Alias(const char* name) const {
        FieldInfo f = *this;
        f.alias = name;
        return f;
    }
    constexpr FieldInfo Details(const char* text) const {
        FieldInfo f = *this;
        f.details = text;
        return f;
    }

    constexpr bool HasSpinner() const { return editId != 0; }
    constexpr bool HasSwatch() const { return kind == FieldKind::Colour && controlId != 0; }
    constexpr bool IsLowerEnd() const { return upperEnd != 0; }
    /// The code of a mode field the dialog stores when no button of its group is checked.
    constexpr int32_t FallbackCode() const { return codes[codeCount - 1].code; }

  private:
    constexpr FieldInfo Number(FieldKind k, double low, double high, double byDefault) const {
        FieldInfo f = *this;
        f.kind = k;
        f.minimum = low;
        f.maximum = high;
        f.defaultValue = byDefault;
        return f;
    }
};

/// A row's start: the member's name, offset and storage, taken from the struct.
#define SELVANE_FIELD(member)                                                      \
    FieldInfo {                                                                    \
#member, offsetof(FilterSettings, member), sizeof(FilterSettings::member), \
            std::is_same < decltype(FilterSettings::member), float> ::value,       \
            std::is_same < decltype(FilterSettings::member), BMM_Color_64> ::value \
    }

constexpr ModeCode kSourceModeCodes[] = {
    {SourceEntireImage, SELVANE_CAPTION_ENTIRE_IMAGE, "entire-image"},
    {SourceEffectsChannel, SELVANE_CAPTION_EFFECTS_CHANNEL, "effects-channel"},
    {SourceObjectChannel, SELVANE_CAPTION_OBJECT_CHANNEL, "object-channel"},
};
constexpr ModeCode kInputModeCodes[] = {
    {InputEntireSource, SELVANE_CAPTION_ENTIRE_SOURCE, "entire-source"},
    {InputColor, SELVANE_CAPTION_COLOR, "color"},
    {InputAlpha, SELVANE_CAPTION_ALPHA_CHANNEL, "alpha"},
    {InputEdge, SELVANE_CAPTION_EDGE, "edge"},
};
constexpr ModeCode kColorModeCodes[] = {
    {ColorTint, SELVANE_CAPTION_TINT_SOURCE_COLOR, "tint"},
    {ColorUser, SELVANE_CAPTION_USER_COLOR, "user"},
};
constexpr ModeCode kAlphaModeCodes[] = {
    {AlphaBrightness, SELVANE_CAPTION_SOURCE_BRIGHTNESS, "brightness"},
    {AlphaUser, SELVANE_CAPTION_USER_ALPHA, "user"},
};

constexpr BMM_Color_64 kWhite{65535, 65535, 65535, 65535};

// The dialog's sub-headings: a group box and the button its controls sit under.
constexpr char kInputColorGroup[] = SELVANE_CAPTION_INPUT_CHANNEL " > " SELVANE_CAPTION_COLOR;
constexpr char kInputAlphaGroup[] =
    SELVANE_CAPTION_INPUT_CHANNEL " > " SELVANE_CAPTION_ALPHA_CHANNEL;
constexpr char kInputEdgeGroup[] = SELVANE_CAPTION_INPUT_CHANNEL " > " SELVANE_CAPTION_EDGE;
constexpr char kOutputColorGroup[] = SELVANE_CAPTION_OUTPUT_CHANNEL " > " SELVANE_CAPTION_COLOR;
constexpr char kOutputAlphaGroup[] =
    SELVANE_CAPTION_OUTPUT_CHANNEL " > " SELVANE_CAPTION_ALPHA_CHANNEL;

/// The fields in the block's order, which is also the order in which the Setup
/// dialog sets its buttons, binds its spinners and writes the fields at OK.
constexpr FieldInfo kSettingsTable[] = {
    SELVANE_FIELD(version).Version().Option("version",
                                            "layout version of the stored block (100 or 200)"),
    SELVANE_FIELD(sourceMode)
        .Mode(kSourceModeCodes, SourceEffectsChannel)
        .In(SELVANE_CAPTION_SOURCE, SELVANE_CAPTION_SOURCE)
        .Option("source-mode", "how the source region is chosen")
        .Details(". The material effects channel is the material index pass (IndexMA), the "
                 "object channel the object index pass (IndexOB)"),
    SELVANE_FIELD(sourceEffectsId)
        .Whole(0, 255, 1)
        .In(SELVANE_CAPTION_SOURCE, SELVANE_CAPTION_EFFECTS_CHANNEL)
        .Spinner(IDC_SOURCE_EFFECTS_EDIT, IDC_SOURCE_EFFECTS_SPIN)
        .Option("source-effects-id", "the material-effects ID that marks the source region")
        .Details(". The material index (IndexMA) value"),
    SELVANE_FIELD(sourceObjectId)
        .Whole(0, 65535, 1)
        .In(SELVANE_CAPTION_SOURCE, SELVANE_CAPTION_OBJECT_CHANNEL)
        .Spinner(IDC_SOURCE_OBJECT_EDIT, IDC_SOURCE_OBJECT_SPIN)
        .Option("source-object-id", "the object ID that marks the source region")
        .Details(". The object index (IndexOB) value"),
    SELVANE_FIELD(inputMode)
        .Mode(kInputModeCodes, InputColor)
        .In(SELVANE_CAPTION_INPUT_CHANNEL, SELVANE_CAPTION_INPUT_CHANNEL)
        .Option("input-mode", "the rule that builds the selection from the source region")
        .Details(". This is the selection rule: entire-source takes the whole source "
                 "region, the others pick seeds inside it and grow from them"),
    SELVANE_FIELD(inputColor)
        .Colour(kWhite)
        .In(kInputColorGroup, SELVANE_CAPTION_INPUT_COLOR)
        .Control(IDC_INPUT_COLOR_SWATCH)
        .Option("input-color", "the colour the Color rule looks for"),
    SELVANE_FIELD(colorTolerance)
        .Percent(0, 100, 10)
        .In(kInputColorGroup, SELVANE_CAPTION_TOLERANCE)
        .Spinner(IDC_COLOR_TOLERANCE_EDIT, IDC_COLOR_TOLERANCE_SPIN)
        .Option("color-tolerance", "percent")
        .Alias("tolerance"),
    SELVANE_FIELD(alphaMin)
        .Percent(0, 100, 50)
        .In(kInputAlphaGroup, SELVANE_CAPTION_MINIMUM)
        .Spinner(IDC_ALPHA_MIN_EDIT, IDC_ALPHA_MIN_SPIN)
        .LowerEndOf(offsetof(FilterSettings, alphaMax))
        .Option("alpha-min", "percent, lower end of the alpha range")
        .Details(". A pixel whose alpha, in percent, lies in the range is a seed, and growth "
                 "adds pixels beyond it (see below)"),
    SELVANE_FIELD(alphaMax)
        .Percent(0, 100, 100)
        .In(kInputAlphaGroup, SELVANE_CAPTION_MAXIMUM)
        .Spinner(IDC_ALPHA_MAX_EDIT, IDC_ALPHA_MAX_SPIN)
        .Option("alpha-max", "percent, upper end of the alpha range")
        .Details(". A pixel whose alpha, in percent, lies in the range is a seed, and growth "
                 "adds pixels beyond it (see below)"),
    SELVANE_FIELD(edgeMin)
        .Percent(0, 100, 50)
        .In(kInputEdgeGroup, SELVANE_CAPTION_MINIMUM)
        .Spinner(IDC_EDGE_MIN_EDIT, IDC_EDGE_MIN_SPIN)
        .LowerEndOf(offsetof(FilterSettings, edgeMax))
        .Option("edge-min", "percent, lower end of the edge range")
        .Details(". A pixel is a seed when its edge strength lies in the range, and growth adds "
                 "pixels beyond it (see below)"),
    SELVANE_FIELD(edgeMax)
        .Percent(0, 100, 100)
        .In(kInputEdgeGroup, SELVANE_CAPTION_MAXIMUM)
        .Spinner(IDC_EDGE_MAX_EDIT, IDC_EDGE_MAX_SPIN)
        .Option("edge-max", "percent, upper end of the edge range")
        .Details(". A pixel is a seed when its edge strength lies in the range, and growth adds "
                 "pixels beyond it (see below)"),
    SELVANE_FIELD(outlineOnly)
        .Flag(0)
        .In(kInputEdgeGroup, SELVANE_CAPTION_OUTLINE_ONLY)
        .Control(IDC_OUTLINE_ONLY)
        .Option("outline-only", "select the outline of the source region"),
    SELVANE_FIELD(constrainToSource)
        .Flag(0)
        .In(SELVANE_CAPTION_INPUT_OPTIONS, SELVANE_CAPTION_CONSTRAIN_TO_SOURCE)
        .Control(IDC_CONSTRAIN_TO_SOURCE)
        .Option("constrain-to-source", "growth stays inside the source region"),
    SELVANE_FIELD(boundaryTolerance)
        .Percent(0, 100, 10)
        .In(SELVANE_CAPTION_INPUT_OPTIONS, SELVANE_CAPTION_BOUNDARY_TOLERANCE)
        .Spinner(IDC_BOUNDARY_TOLERANCE_EDIT, IDC_BOUNDARY_TOLERANCE_SPIN)
        .Option("boundary-tolerance", "percent")
        .Details(". How far growth reaches from the seeds (see below)"),
    SELVANE_FIELD(selfPropagating)
        .Flag(0)
        .In(SELVANE_CAPTION_INPUT_OPTIONS, SELVANE_CAPTION_SELF_PROPAGATING)
        .Control(IDC_SELF_PROPAGATING)
        .Option("self-propagating", "grow from pixel to pixel"),
    SELVANE_FIELD(boundaryWidth)
        .Whole(0, 64, 1)
        .In(SELVANE_CAPTION_INPUT_OPTIONS, SELVANE_CAPTION_BOUNDARY_WIDTH)
        .Spinner(IDC_BOUNDARY_WIDTH_EDIT, IDC_BOUNDARY_WIDTH_SPIN)
        .Option("boundary-width", "pixels"),
    SELVANE_FIELD(writeEffectsId)
        .Flag(1)
        .In(SELVANE_CAPTION_OUTPUT_CHANNEL, SELVANE_CAPTION_EFFECTS_CHANNEL)
        .Control(IDC_WRITE_EFFECTS)
        .Option("write-effects-id", "write the effects ID into selected pixels")
        .Details(" (the material index pass)"),
    SELVANE_FIELD(effectsIdValue)
        .Whole(0, 255, 255)
        .In(SELVANE_CAPTION_OUTPUT_CHANNEL, SELVANE_CAPTION_EFFECTS_CHANNEL)
        .Spinner(IDC_EFFECTS_VALUE_EDIT, IDC_EFFECTS_VALUE_SPIN)
        .Option("effects-id-value", "the material-effects ID written")
        .Details(" (the material index pass)"),
    SELVANE_FIELD(writeObjectId)
        .Flag(0)
        .In(SELVANE_CAPTION_OUTPUT_CHANNEL, SELVANE_CAPTION_OBJECT_CHANNEL)
        .Control(IDC_WRITE_OBJECT)
        .Option("write-object-id", "write the object ID into selected pixels")
        .Details(" (the object index pass)"),
    SELVANE_FIELD(objectIdValue)
        .Whole(0, 65535, 65535)
        .In(SELVANE_CAPTION_OUTPUT_CHANNEL, SELVANE_CAPTION_OBJECT_CHANNEL)
        .Spinner(IDC_OBJECT_VALUE_EDIT, IDC_OBJECT_VALUE_SPIN)
        .Option("object-id-value", "the object ID written")
        .Details(" (the object index pass)"),
    SELVANE_FIELD(writeColor)
        .Flag(0)
        .In(SELVANE_CAPTION_OUTPUT_CHANNEL, SELVANE_CAPTION_COLOR)
        .Control(IDC_WRITE_COLOR)
        .Option("write-color", "write a new colour into selected pixels"),
    SELVANE_FIELD(colorMode)
        .Mode(kColorModeCodes, ColorUser)
        .In(kOutputColorGroup, SELVANE_CAPTION_COLOR)
        .Option("color-mode", "which new colour"),
    SELVANE_FIELD(userColor)
        .Colour(kWhite)
        .In(kOutputColorGroup, SELVANE_CAPTION_OUTPUT_COLOR)
        .Control(IDC_USER_COLOR_SWATCH)
        .Option("user-color", "the colour written under User Color"),
    SELVANE_FIELD(tintAmount)
        .Percent(-100, 100, 10)
        .In(kOutputColorGroup, SELVANE_CAPTION_TINT_SOURCE_COLOR)
        .Spinner(IDC_TINT_AMOUNT_EDIT, IDC_TINT_AMOUNT_SPIN)
        .Option("tint-amount", "percent added to each colour channel"),
    SELVANE_FIELD(writeAlpha)
        .Flag(0)
        .In(SELVANE_CAPTION_OUTPUT_CHANNEL, SELVANE_CAPTION_ALPHA_CHANNEL)
        .Control(IDC_WRITE_ALPHA)
        .Option("write-alpha", "write a new alpha into selected pixels"),
    SELVANE_FIELD(alphaMode)
        .Mode(kAlphaModeCodes, AlphaBrightness)
        .In(kOutputAlphaGroup, SELVANE_CAPTION_ALPHA_CHANNEL)
        .Option("alpha-mode", "which new alpha"),
    SELVANE_FIELD(userAlpha)
        .Percent(0, 100, 100)
        .In(kOutputAlphaGroup, SELVANE_CAPTION_USER_ALPHA)
        .Spinner(IDC_USER_ALPHA_EDIT, IDC_USER_ALPHA_SPIN)
        .Option("user-alpha", "percent, the alpha written under User Alpha Value"),
};

#undef SELVANE_FIELD

constexpr size_t kSettingsFieldCount = sizeof kSettingsTable / sizeof kSettingsTable[0];

/// The field a control edits, or null. A radio button's field is the mode that
/// has it among its codes.
constexpr const FieldInfo* FieldOfControl(int id) {
    for (const FieldInfo& f : kSettingsTable) {
        if (f.controlId == id || (f.HasSpinner() && f.editId == id)) return &f;
        for (size_t k = 0; k < f.codeCount; ++k)
            if (f.codes[k].code == id) return &f;
    }
    return nullptr;
}

constexpr const FieldInfo* FieldAtOffset(size_t offset) {
    for (const FieldInfo& f : kSettingsTable)
        if (f.offset == offset) return &f;
    return nullptr;
}

/// The field of type T at `offset` in the block, read and written as bytes.
template <typename T>
T FieldValue(const FilterSettings& s, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&s) + offset, sizeof v);
    return v;
}
template <typename T>
void SetFieldValue(FilterSettings& s, size_t offset, T v) {
    std::memcpy(reinterpret_cast<unsigned char*>(&s) + offset, &v, sizeof v);
}

/// The block with every field at the table's default: a new filter's settings.
inline FilterSettings TableDefaultSettings() {
    FilterSettings s{};
    for (const FieldInfo& f : kSettingsTable) {
        switch (f.kind) {
            case FieldKind::Real:
                SetFieldValue<float>(s, f.offset, float(f.defaultValue));
                break;
            case FieldKind::Colour:
                SetFieldValue<BMM_Color_64>(s, f.offset, f.defaultColour);
                break;
            default:
                SetFieldValue<int32_t>(s, f.offset, int32_t(f.defaultValue));
                break;
        }
    }
    return s;
}

/// The combinations the Setup dialog's OK refuses, tested in this order; the
/// first that holds is shown and nothing is written. Each names controls: a radio
/// button stands for its mode field holding that code, a check box for its flag
/// field being on.
struct DialogRefusal {
    enum Test : uint8_t { AllOn, NoneOn };
    Test test;
    int controls[4];
    size_t controlCount;
    const char* message;
};

constexpr DialogRefusal kDialogRefusals[] = {
    {DialogRefusal::AllOn,
     {IDC_SOURCE_ENTIRE_IMAGE, IDC_INPUT_EDGE, IDC_OUTLINE_ONLY},
     3,
     SELVANE_WARNING_OUTLINE_ON_ENTIRE_IMAGE},
    {DialogRefusal::NoneOn,
     {IDC_WRITE_EFFECTS, IDC_WRITE_OBJECT, IDC_WRITE_COLOR, IDC_WRITE_ALPHA},
     4,
     SELVANE_WARNING_NO_OUTPUT_CHANNEL},
};

/// Whether `refusal` holds when `isOn(id)` tells whether control `id` is on.
template <typename IsOn>
bool RefusalHolds(const DialogRefusal& refusal, IsOn&& isOn) {
    for (size_t k = 0; k < refusal.controlCount; ++k) {
        const bool on = isOn(refusal.controls[k]);
        if (on != (refusal.test == DialogRefusal::AllOn)) return false;
    }
    return true;
}

/// Whether control `id` would be on in a dialog opened over `s`: its mode holds
/// that code, or its flag is non-zero.
inline bool ControlIsOn(const FilterSettings& s, int id) {
    const FieldInfo* f = FieldOfControl(id);
    if (f == nullptr) return false;
    const int32_t value = FieldValue<int32_t>(s, f->offset);
    return f->kind == FieldKind::Mode ? value == id : value != 0;
}

namespace settings_table_checks {

constexpr bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// Each row's kind fits the member it names, and the rows tile the block: every
// byte once, in order, no field left out.
constexpr bool RowsTileTheBlock() {
    size_t next = 0;
    for (const FieldInfo& f : kSettingsTable) {
        if (f.offset != next || f.storedSize != FieldKindSize(f.kind)) return false;
        if (f.storedAsFloat != (f.kind == FieldKind::Real)) return false;
        if (f.storedAsColour != (f.kind == FieldKind::Colour)) return false;
        next += f.storedSize;
    }
    return next == SettingsBlockSize;
}

// Every control belongs to one row, every code to one mode, and no two share an
// identifier: the dialog finds each field by its control.
constexpr bool ControlsAreDistinct() {
    for (size_t i = 0; i < kSettingsFieldCount; ++i) {
        const FieldInfo& f = kSettingsTable[i];
        if (f.controlId != 0 && FieldOfControl(f.controlId) != &f) return false;
        if (f.HasSpinner() && FieldOfControl(f.editId) != &f) return false;
        for (size_t k = 0; k < f.codeCount; ++k)
            if (FieldOfControl(f.codes[k].code) != &f) return false;
    }
    return true;
}

// Each row has what its kind needs, and its default is a value the dialog could store.
constexpr bool RowsAreComplete() {
    for (const FieldInfo& f : kSettingsTable) {
        const bool edited = f.kind != FieldKind::Version;
        if (edited && (f.group[0] == '\0' || f.caption[0] == '\0')) return false;
        switch (f.kind) {
            case FieldKind::Version:
                if (f.controlId != 0) return false;
                break;
            case FieldKind::Mode: {
                if (f.codeCount == 0 || f.controlId != 0) return false;
                bool defaultIsACode = false;
                for (size_t k = 0; k < f.codeCount; ++k)
                    defaultIsACode = defaultIsACode || f.codes[k].code == f.defaultValue;
                if (!defaultIsACode) return false;
                break;
            }
            case FieldKind::Integer:
            case FieldKind::Real:
                if (!f.HasSpinner()) return false;
                if (!(f.minimum <= f.defaultValue && f.defaultValue <= f.maximum)) return false;
                break;
            case FieldKind::Flag:
                if (f.controlId == 0 || f.HasSpinner()) return false;
                if (f.defaultValue != 0 && f.defaultValue != 1) return false;
                break;
            case FieldKind::Colour:
                if (!f.HasSwatch() || f.HasSpinner()) return false;
                break;
        }
        if (f.IsLowerEnd()) {
            const FieldInfo* upper = FieldAtOffset(f.upperEnd);
            if (upper == nullptr || upper->kind != f.kind || f.kind != FieldKind::Real ||
                upper->IsLowerEnd() || f.defaultValue > upper->defaultValue)
                return false;
        }
    }
    return true;
}

constexpr bool NamesAreDistinct() {
    for (size_t i = 0; i < kSettingsFieldCount; ++i)
        for (size_t j = i + 1; j < kSettingsFieldCount; ++j)
            if (SameText(kSettingsTable[i].name, kSettingsTable[j].name)) return false;
    return true;
}

// Every field the dialog edits is an option, with words of help, and each of a
// mode's codes has a name the option takes, distinct within its mode.
constexpr bool OptionsAreComplete() {
    for (const FieldInfo& f : kSettingsTable) {
        if (f.option == nullptr) {
            if (f.kind != FieldKind::Version || f.alias != nullptr) return false;
            continue;
        }
        if (f.option[0] == '\0' || f.meaning == nullptr || f.meaning[0] == '\0' ||
            f.details == nullptr || (f.alias != nullptr && f.alias[0] == '\0'))
            return false;
        for (size_t k = 0; k < f.codeCount; ++k) {
            if (f.codes[k].name == nullptr || f.codes[k].name[0] == '\0') return false;
            for (size_t j = 0; j < k; ++j)
                if (SameText(f.codes[j].name, f.codes[k].name)) return false;
        }
    }
    return true;
}

// A command line finds a field by its block name, its option or its alias, so no
// word names two fields (a row may use its block name as its option).
constexpr bool OptionNamesAreDistinct() {
    for (size_t i = 0; i < kSettingsFieldCount; ++i) {
        const FieldInfo& a = kSettingsTable[i];
        const char* aNames[] = {a.name, a.option, a.alias};
        for (size_t j = i + 1; j < kSettingsFieldCount; ++j) {
            const FieldInfo& b = kSettingsTable[j];
            const char* bNames[] = {b.name, b.option, b.alias};
            for (const char* x : aNames)
                for (const char* y : bNames)
                    if (x != nullptr && y != nullptr && SameText(x, y)) return false;
        }
        if (a.alias != nullptr &&
            (SameText(a.alias, a.name) || (a.option != nullptr && SameText(a.alias, a.option))))
            return false;
    }
    return true;
}

static_assert(RowsTileTheBlock(), "the table lists every field of the block once, in order");
static_assert(ControlsAreDistinct(), "each control identifier edits one field");
static_assert(RowsAreComplete(), "each row has the control, range and default its kind needs");
static_assert(NamesAreDistinct(), "field names are unique");
static_assert(OptionsAreComplete(), "each edited field is an option with help, each code named");
static_assert(OptionNamesAreDistinct(), "each option name and alias sets one field");

// A refusal names radio buttons and check boxes of the table only.
constexpr bool RefusalsNameKnownControls() {
    for (const DialogRefusal& r : kDialogRefusals)
        for (size_t k = 0; k < r.controlCount; ++k) {
            const FieldInfo* f = FieldOfControl(r.controls[k]);
            if (f == nullptr || (f->kind != FieldKind::Mode && f->kind != FieldKind::Flag))
                return false;
        }
    return true;
}
static_assert(RefusalsNameKnownControls(), "the dialog's refusals name its buttons");

}  // namespace settings_table_checks
