/*
 * Lays option texts over a base block, which is the defaults or, when a file is named, that file's
 * block.
 */
#include "settings/setting_overrides.h"

#include "settings/settings_file.h"

bool ResolveSettings(const std::string& settingsFile, const FilterSettings& defaults,
                     const SettingOverrides& overrides, FilterSettings& settings,
                     std::string& error) {
    // A later failure leaves `settings` changed: the base and any options applied before the bad
    // one stay.
    settings = defaults;
    if (!settingsFile.empty() && !ReadSettingsFile(settingsFile, settings, error)) return false;
    // In the table's order, whatever the order on the command line.
    for (const SettingsField& field : SettingsFields())
        for (const auto& [f, value] : overrides)
            if (f == &field && !SetFieldFromText(field, value, settings, error)) {
                error = "--" + std::string(field.option) + ": " + error;
                return false;
            }
    return true;
}
