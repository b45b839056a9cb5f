#include "engine/filter_settings.h"

#include <cstring>

FilterSettings DefaultSettings() {
    FilterSettings s;
    s.version = SettingsVersionCurrent;
    s.sourceMode = SourceEffectsChannel;
    s.sourceEffectsId = 1;
    s.sourceObjectId = 1;
    s.inputMode = InputColor;
    s.inputColor = {65535, 65535, 65535, 65535};
    s.colorTolerance = 10.0f;
    s.alphaMin = 50.0f;
    s.alphaMax = 100.0f;
    s.edgeMin = 50.0f;
    s.edgeMax = 100.0f;
    s.outlineOnly = 0;
    s.constrainToSource = 0;
    s.boundaryTolerance = 10.0f;
    s.selfPropagating = 0;
    s.boundaryWidth = 1;
    s.writeEffectsId = 1;
    s.effectsIdValue = 255;
    s.writeObjectId = 0;
    s.objectIdValue = 65535;
    s.writeColor = 0;
    s.colorMode = ColorUser;
    s.userColor = {65535, 65535, 65535, 65535};
    s.tintAmount = 10.0f;
    s.writeAlpha = 0;
    s.alphaMode = AlphaBrightness;
    s.userAlpha = 100.0f;
    return s;
}

int LoadSettingsBlock(FilterSettings& settings, const void* block) {
    if (block == nullptr) return 0;
    int32_t version;
    std::memcpy(&version, block, sizeof version);
    if (version != SettingsVersionCurrent && version != SettingsVersionOld) return 0;
    // A plain copy of the whole block: no field is converted, version included.
    std::memcpy(&settings, block, sizeof settings);
    return 1;
}

int SaveSettingsBlock(const FilterSettings& settings, void* block) {
    if (block == nullptr) return 0;
    std::memcpy(block, &settings, sizeof settings);
    return 1;
}
