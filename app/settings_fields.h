#pragma once
/// Every field of the settings block declared once, as data: name, the Setup
/// dialog's caption, type, range and default. The command-line options, their
/// help, `settings show` and `settings make` are all driven from this table.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/filter_settings.h"

enum class FieldKind {
    Version,  ///< the layout version; shown, never set by an option
    Mode,     ///< one of a few codes, given by name
    Integer,  ///< a whole number within minimum … maximum
    Real,     ///< a percentage within minimum … maximum
    Flag,     ///< on or off
    Colour,   ///< a BMM_Color_64
};

struct ModeChoice {
    int32_t code;
    const char* name;     ///< what the option takes, e.g. "entire-image"
    const char* caption;  ///< the dialog's radio-button text
};

struct SettingsField {
    const char* name;     ///< the block's field name, e.g. "colorTolerance"
    const char* option;   ///< the option's long name without dashes, e.g. "color-tolerance"
    const char* alias;    ///< a second long name, the dialog's own word, or null
    const char* group;    ///< the dialog's group box (and sub-heading) the control sits in
    const char* caption;  ///< the dialog's text beside the control
    const char* meaning;  ///< what the field does, in a few words
    FieldKind kind;
    size_t offset;
    double minimum;
    double maximum;
    double defaultValue;  ///< for every kind but Colour
    BMM_Color_64 defaultColour;
    std::vector<ModeChoice> choices;  ///< for Mode
};

/// The fields in the block's order.
const std::vector<SettingsField>& SettingsFields();

/// The field of that block name or option name, or null.
const SettingsField* FindSettingsField(const std::string& nameOrOption);

/// The block with every field at its default.
FilterSettings TableDefaults();

/// Parses `text` as a value of `field` and stores it in `settings`. False with
/// `error` set (saying what the field takes) when the text is not such a value.
bool SetFieldFromText(const SettingsField& field, const std::string& text, FilterSettings& settings,
                      std::string& error);

/// The field's value in `settings` as the option would take it (a mode by name,
/// a flag as on or off, a colour as r,g,b,a in 16-bit units). Values that only a
/// loaded block can hold are shown as they stand, with a note.
std::string FieldValueText(const SettingsField& field, const FilterSettings& settings);

/// What the option takes, for help: "entire-image|effects-channel|object-channel",
/// "0..255", "on|off", …
std::string FieldValueSyntax(const SettingsField& field);

/// One line of help for the field's option: caption, range and default.
std::string FieldHelp(const SettingsField& field);

/// The dialog's caption with its group, e.g. "Input Channel > Color > Tolerance".
std::string FieldCaption(const SettingsField& field);

/// The two combinations the Setup dialog refuses, with its own messages; empty
/// when the settings would pass its OK.
std::vector<std::string> DialogRefusals(const FilterSettings& settings);
