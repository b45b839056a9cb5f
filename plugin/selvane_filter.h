#pragma once
/// The filter object the host creates through the class descriptor. It answers
/// the host's ImageFilter table and runs the selection engine it holds.

#include "engine/selection_engine.h"
#include "host/image_filter.h"

class SelvaneFilter : public ImageFilter {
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

    SelectionEngine& Engine() { return engine; }
    const SelectionEngine& Engine() const { return engine; }
    FilterSettings& Settings() { return engine.Settings(); }
    const FilterSettings& Settings() const { return engine.Settings(); }
    /// The masks of the last run; null before the first.
    const BitArray* SourceMask() const { return engine.SourceMask(); }
    const BitArray* SelectionMask() const { return engine.SelectionMask(); }

  private:
    SelectionEngine engine;
};
