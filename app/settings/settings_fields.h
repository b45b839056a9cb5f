#pragma once
/// The command line's view of the settings fields: each field of the engine's
/// table (engine/settings_table.h), which names its option and gives its help.
/// The options, their help, `settings show` and `settings make` are all driven
/// from it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/settings_table.h"

/// A mode's choice: its code, the dialog's caption and the option's name for it.
using ModeChoice = ModeCode;

/// A field of the table, its mode's choices at hand.
struct SettingsField : FieldInfo {
    std::vector<ModeChoice> choices;  ///< for Mode, in the dialog's order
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

/// One line of help for the field's option: caption, range and default (the
/// table's, or the field's value in `defaults`).
std::string FieldHelp(const SettingsField& field);
std::string FieldHelp(const SettingsField& field, const FilterSettings& defaults);

/// The dialog's caption with its group, e.g. "Input Channel > Color > Tolerance".
std::string FieldCaption(const SettingsField& field);

/// The two combinations the Setup dialog refuses, with its own messages; empty
/// when the settings would pass its OK. Without `noOutputChannel` the refusal of
/// settings that write no channel is left out: a command-line run answers that
/// one itself (a mask or ID output is work enough).
std::vector<std::string> DialogRefusals(const FilterSettings& settings,
                                        bool noOutputChannel = true);

/// The flags of the output channels (the dialog's Output Channel check boxes,
/// the --write-* options), in the table's order.
std::vector<const SettingsField*> OutputChannelFields();

/// Whether the settings write anything into the frame: an output channel is on.
bool WritesAnyChannel(const FilterSettings& settings);

/// Turns every output channel off: where a command-line run starts without a
/// stored block, so that only what an option turns on is written.
void TurnOutputChannelsOff(FilterSettings& settings);

/// The layout versions a filter accepts, as text: "100 or 200" with " or ".
std::string AcceptedVersions(const char* separator);
