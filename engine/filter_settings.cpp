#include "engine/filter_settings.h"

#include <cstring>

#include "engine/settings_table.h"

FilterSettings DefaultSettings() { return TableDefaultSettings(); }

int LoadSettingsBlock(FilterSettings& settings, const void* block) {
    if (block == nullptr) return 0;
    int32_t version;
    std::memcpy(&version, block, sizeof version);
    const uint32_t size = SettingsBlockSizeOf(version);
    if (size == 0) return 0;
    // A plain copy of the bytes the block's layout holds, never more than the
    // host stored: no field is converted, version included.
    FilterSettings loaded = DefaultSettings();
    std::memcpy(&loaded, block, size);
    settings = loaded;
    return 1;
}

int SaveSettingsBlock(const FilterSettings& settings, void* block) {
    if (block == nullptr) return 0;
    std::memcpy(block, &settings, sizeof settings);
    return 1;
}
