#pragma once
// SLV.flt loaded as a host loads it, a filter made through its descriptor, and a
// host main window to parent the dialogs. The dialogs' templates and picture
// come from the library's own resources this way, with its own instance handle.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/filter_settings.h"
#include "host/image_filter.h"
#include "host/plugin_loader.h"

class PluginFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    /// The library's module (for its resources).
    static HMODULE Module();

    FilterSettings Saved() const {
        FilterSettings s;
        filter->SaveSettings(&s);
        return s;
    }
    void Load(const FilterSettings& s) {
        ASSERT_EQ(filter->LoadSettings(const_cast<FilterSettings*>(&s)), 1);
    }

    static PluginLibrary* library;
    ImageFilter* filter = nullptr;
    HWND host = nullptr;
};

/// Byte-for-byte equality of two blocks, with each differing field named.
void ExpectSameSettings(const FilterSettings& actual, const FilterSettings& expected);
