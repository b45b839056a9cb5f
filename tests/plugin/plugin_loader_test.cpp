// The loader a host program uses: opening by path, resolving the four exports,
// and saying what went wrong.
#include <string>

#include <gtest/gtest.h>

#include "host/image_filter.h"
#include "host/plugin_loader.h"

namespace {

#if defined(_WIN32)
const char* const HostLibrary = "libselvane_host.dll";
#else
const char* const HostLibrary = "libselvane_host.so";
#endif

TEST(PluginLoader, MissingFileNamesThePathAndTheReason) {
    PluginLibrary library;
    const std::string path = BesideExecutable("no-such-plugin.flt");
    EXPECT_FALSE(library.Open(path));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_NE(library.Error().find(path), std::string::npos) << library.Error();
    EXPECT_GT(library.Error().size(), path.size() + 16) << library.Error();
}

TEST(PluginLoader, LibraryWithoutTheExportsIsRefused) {
    PluginLibrary library;
    const std::string path = BesideExecutable(HostLibrary);
    EXPECT_FALSE(library.Open(path));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_NE(library.Error().find(path), std::string::npos) << library.Error();
    EXPECT_NE(library.Error().find("LibDescription"), std::string::npos) << library.Error();
}

TEST(PluginLoader, OpensThePlugInBesideTheExecutable) {
    PluginLibrary library;
    ASSERT_TRUE(library.Open(BesideExecutable("SLV.flt"))) << library.Error();
    EXPECT_TRUE(library.IsOpen());
    EXPECT_TRUE(library.Error().empty());
    ASSERT_NE(library.ClassDescriptor(0), nullptr);
    ImageFilter* filter = PluginLibrary::CreateFilter(*library.ClassDescriptor(0));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->FilterTitle(), "Selvane");
    delete filter;

    // A failed second open leaves nothing open, and says why.
    EXPECT_FALSE(library.Open(BesideExecutable("no-such-plugin.flt")));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_FALSE(library.Error().empty());
}

}  // namespace
