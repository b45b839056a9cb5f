#include "plugin/selvane_filter.h"

#include "plugin/library_entry.h"
#include "resources/resource_ids.h"

namespace {
constexpr unsigned int SelvaneFilterVersion = 200;
// Capability flags 2 and 4.
constexpr uint32_t SelvaneFeatureFlags = 2 | 4;
}  // namespace

// The bases set the masks to null and the settings to their defaults; the
// engine's destructor frees the masks before the ImageFilter base goes.
SelvaneFilter::SelvaneFilter() = default;
SelvaneFilter::~SelvaneFilter() = default;

const char* SelvaneFilter::FilterTitle() { return ResourceText(IDS_PRODUCT_NAME); }
const char* SelvaneFilter::AuthorText() { return ResourceText(IDS_AUTHOR); }
const char* SelvaneFilter::CopyrightText() { return ResourceText(IDS_COPYRIGHT); }
unsigned int SelvaneFilter::FilterVersion() { return SelvaneFilterVersion; }
uint32_t SelvaneFilter::FeatureFlags() { return SelvaneFeatureFlags; }

int SelvaneFilter::ApplyFilter(HWND progressWindow) {
    // Nothing may unwind into the host's frames; a run that throws has failed.
    try {
        return Run(sourceBitmap, progressWindow);
    } catch (...) {
        return 0;
    }
}

uint32_t SelvaneFilter::SettingsSize() { return SettingsBlockSize; }
int SelvaneFilter::LoadSettings(void* block) { return LoadSettingsBlock(settings, block); }
int SelvaneFilter::SaveSettings(void* block) { return SaveSettingsBlock(settings, block); }

uint32_t SelvaneFilter::RequiredChannels() {
    uint32_t channels = 0;
    if (settings.sourceMode == SourceEffectsChannel || settings.writeEffectsId != 0)
        channels += EffectsChannel;
    if (settings.sourceMode == SourceObjectChannel || settings.writeObjectId != 0)
        channels += ObjectChannel;
    return channels;
}
