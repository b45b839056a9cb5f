#include "plugin/selvane_filter.h"

#include "engine/rule_table.h"
#include "plugin/library_entry.h"
#include "plugin/window_progress.h"
#include "resources/resource_ids.h"
#include "ui/about_box.h"
#include "ui/setup_dialog.h"

namespace {
constexpr unsigned int SelvaneFilterVersion = 200;
// Capability flags 2 and 4.
constexpr uint32_t SelvaneFeatureFlags = 2 | 4;
}  // namespace

// The engine starts with no masks and the default settings.
SelvaneFilter::SelvaneFilter() = default;
SelvaneFilter::~SelvaneFilter() = default;

const char* SelvaneFilter::FilterTitle() { return ResourceText(IDS_PRODUCT_NAME); }
const char* SelvaneFilter::AuthorText() { return ResourceText(IDS_AUTHOR); }
const char* SelvaneFilter::CopyrightText() { return ResourceText(IDS_COPYRIGHT); }
unsigned int SelvaneFilter::FilterVersion() { return SelvaneFilterVersion; }
uint32_t SelvaneFilter::FeatureFlags() { return SelvaneFeatureFlags; }

int SelvaneFilter::OpenAboutBox(HWND parent) { return RunAboutBox(LibraryInstance(), parent); }

int SelvaneFilter::OpenSetupDialog(HWND parent) {
    return RunSetupDialog(LibraryInstance(), parent, Settings());
}

int SelvaneFilter::ApplyFilter(HWND progressWindow) {
    // Nothing may unwind into the host's frames; a run that throws has failed.
    try {
        WindowProgress progress(progressWindow);
        return engine.Run(sourceBitmap, progress);
    } catch (...) {
        return 0;
    }
}

uint32_t SelvaneFilter::SettingsSize() { return SettingsBlockSize; }
int SelvaneFilter::LoadSettings(void* block) { return LoadSettingsBlock(Settings(), block); }
int SelvaneFilter::SaveSettings(void* block) { return SaveSettingsBlock(Settings(), block); }

uint32_t SelvaneFilter::RequiredChannels() {
    const FilterSettings& settings = Settings();
    // The source region's channel as the engine reads it: a code of none of the
    // modes reads the object channel, so it asks for that channel too.
    uint32_t channels = SourceRegionOf(settings.sourceMode).idChannel;
    if (settings.writeEffectsId != 0) channels |= EffectsChannel;
    if (settings.writeObjectId != 0) channels |= ObjectChannel;
    return channels;
}
