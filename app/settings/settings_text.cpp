/*
 * Renders a settings block for people: a list of warnings, and a table with one line per field
 * giving name, value and dialog caption. Both walk the shared field table and only read the block,
 * so odd values are described and never corrected.
 */
#include "settings/settings_text.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "settings/settings_fields.h"

namespace {

// The extra space keeps columns apart even when the text is wider than `width`.
std::string Pad(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + ' ';
}

// For a mode, names the button its stored code selects, or says that no button matches.
std::string CaptionOfValue(const SettingsField& f, const FilterSettings& s) {
    if (f.kind != FieldKind::Mode) return FieldCaption(f);
    int32_t code;
    std::memcpy(&code, reinterpret_cast<const unsigned char*>(&s) + f.offset, sizeof code);
    for (const ModeChoice& c : f.choices)
        if (c.code == code) return std::string(f.group) + " > \"" + c.caption + "\"";
    return std::string(f.group) + " > no button";
}

}  // namespace

std::vector<std::string> SettingsWarnings(const FilterSettings& s, bool forARun) {
    std::vector<std::string> warnings;
    if (!IsAcceptedVersion(s.version))
        warnings.push_back("a filter refuses this block: its layout version is " +
                           std::to_string(s.version) + ", not " + AcceptedVersions(" or "));
    // For a run, the refusal about writing no channel is left out.
    for (const std::string& r : DialogRefusals(s, !forARun))
        warnings.push_back("the Setup dialog refuses these settings: \"" + r + "\"");
    for (const SettingsField& low : SettingsFields()) {
        if (!low.IsLowerEnd()) continue;
        // Both lookups are dereferenced unchecked, so each lower end in the table must give the
        // offset of a real field as its upper end.
        const SettingsField& high = *FindSettingsField(FieldAtOffset(low.upperEnd)->name);
        // Equal ends still form a range and pass; a NaN at either end gives no warning either.
        if (!(FieldValue<float>(s, low.offset) > FieldValue<float>(s, high.offset))) continue;
        // "alpha-min" and "alpha-max" bound "the alpha range".
        const std::string option = low.option;
        const std::string range = option.substr(0, option.rfind('-'));
        warnings.push_back(option + " is above " + high.option + ", so the " + range +
                           " range is empty (the Setup dialog would swap them)");
    }
    return warnings;
}

std::string SettingsText(const FilterSettings& settings) {
    // Captions line up past the widest value, however long a colour's text is.
    size_t valueWidth = 0;
    // A first pass measures the values, since the column width must be known before the first line
    // is written.
    for (const SettingsField& f : SettingsFields())
        valueWidth = std::max(valueWidth, FieldValueText(f, settings).size());
    std::ostringstream text;
    for (const SettingsField& f : SettingsFields()) {
        const std::string caption = CaptionOfValue(f, settings);
        std::string line =
            Pad(f.name, 18) + (caption.empty()
                                   ? FieldValueText(f, settings)
                                   : Pad(FieldValueText(f, settings), valueWidth) + caption);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text << line << "\n";
    }
    return text.str();
}
