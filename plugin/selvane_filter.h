#pragma once
/// The filter object the host creates through the class descriptor. It answers
/// the host's ImageFilter table and runs the selection engine it derives from.

#include "engine/selection_engine.h"
#include "host/image_filter.h"

class SelvaneFilter : public ImageFilter, public SelectionEngine {
public:
    SelvaneFilter();
    ~SelvaneFilter() override;

    const char* FilterTitle() override;
    const char* AuthorText() override;
    const char* CopyrightText() override;
    unsigned int FilterVersion() override;
    uint32_t FeatureFlags() override;
    int OpenAboutBox(HWND parent) override;
    int OpenSetupDialog(HWND parent) override;
    int ApplyFilter(HWND progressWindow) override;
    uint32_t SettingsSize() override;
    int LoadSettings(void* block) override;
    int SaveSettings(void* block) override;
    uint32_t RequiredChannels() override;

#if defined(_WIN32)
    /// The Setup dialog's handling of one message, on this filter's settings.
    INT_PTR HandleSetupMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
#endif
};
