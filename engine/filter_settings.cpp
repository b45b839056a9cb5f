#include "engine/filter_settings.h"

#include <cstring>

#include "engine/settings_table.h"

FilterSettings DefaultSettings() { return TableDefaultSettings(); }

int LoadSettingsBlock(FilterSettings& settings, const void* block) {
    if (block == nullptr) return 0;
    int32_t version;
    std::memcpy(&version, block, sizeof version);
    if (!IsAcceptedVersion(version)) return 0;
    // A plain copy of the whole block: no field is converted, version included.
    std::memcpy(&settings, block, sizeof settings);
    return 1;
}

int SaveSettingsBlock(const FilterSettings& settings, void* block) {
    if (block == nullptr) return 0;
    std::memcpy(block, &settings, sizeof settings);
    return 1;
}
