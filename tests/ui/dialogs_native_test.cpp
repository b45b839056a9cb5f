// Natively there is no window system: both dialogs report that they cannot
// open, as DialogBoxParamA does, and change nothing.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/filter_settings.h"
#include "host/class_desc.h"
#include "host/image_filter.h"
#include "host/plugin_loader.h"

TEST(DialogsWithoutAWindowSystem, NeitherOpensAndTheSettingsStay) {
    PluginLibrary library;
    ASSERT_TRUE(library.Open(BesideExecutable("SLV.flt"))) << library.Error();
    ImageFilter* filter = PluginLibrary::CreateFilter(*library.ClassDescriptor(0));
    ASSERT_NE(filter, nullptr);
    FilterSettings loaded = DefaultSettings();
    loaded.version = 100;
    loaded.sourceMode = 1003;
    loaded.alphaMin = 90.0f;
    loaded.alphaMax = 10.0f;
    ASSERT_EQ(filter->LoadSettings(&loaded), 1);

    EXPECT_EQ(filter->OpenSetupDialog(nullptr), -1);
    EXPECT_EQ(filter->OpenAboutBox(nullptr), -1);
    FilterSettings after;
    ASSERT_EQ(filter->SaveSettings(&after), 1);
    EXPECT_EQ(std::memcmp(&after, &loaded, sizeof after), 0);
    delete filter;
}
