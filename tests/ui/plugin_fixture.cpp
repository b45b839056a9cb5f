/*
 * Loads SLV.flt once for a test suite and gives each test its own filter and visible host window.
 * SetUpTestSuite opens the library and registers the window class that SetUp needs for the host;
 * TearDown destroys filter and window before TearDownTestSuite deletes the library.
 * ExpectSameSettings compares two settings blocks field by field, so that a failure names the
 * field, and then byte by byte.
 */
#include "ui/plugin_fixture.h"

#include "host/class_desc.h"

PluginLibrary* PluginFixture::library = nullptr;

namespace {
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}
}  // namespace

void PluginFixture::SetUpTestSuite() {
    // Keeps the library already held instead of leaking it under a second one.
    if (library != nullptr) return;
    library = new PluginLibrary;
    // A failed load returns here, before the class is registered; SetUp then stops at IsOpen.
    ASSERT_TRUE(library->Open(BesideExecutable("SLV.flt"))) << library->Error();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = GetSysColorBrush(COLOR_APPWORKSPACE);
    wc.lpszClassName = "SelvaneTestHostWindow";
    RegisterClassA(&wc);
}

void PluginFixture::TearDownTestSuite() {
    delete library;
    // Null lets a later suite that uses this fixture load the library again.
    library = nullptr;
}

HMODULE PluginFixture::Module() { return static_cast<HMODULE>(library->ModuleHandle()); }

void PluginFixture::SetUp() {
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->IsOpen());
    ClassDesc* descriptor = library->ClassDescriptor(0);
    ASSERT_NE(descriptor, nullptr);
    filter = PluginLibrary::CreateFilter(*descriptor);
    ASSERT_NE(filter, nullptr);
    host = CreateWindowExA(0, "SelvaneTestHostWindow", "Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                           30, 900, 700, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
}

void PluginFixture::TearDown() {
    // The filter was made through the library's descriptor, so it must go while the library is
    // still loaded. Deleting null after a failed SetUp does nothing.
    delete filter;
    if (host != nullptr) DestroyWindow(host);
}

void ExpectSameSettings(const FilterSettings& a, const FilterSettings& e) {
// #f turns the field into text, so inputColor.r is named as such in a failure.
#define SELVANE_EXPECT_FIELD(f) EXPECT_EQ(a.f, e.f) << #f
    SELVANE_EXPECT_FIELD(version);
    SELVANE_EXPECT_FIELD(sourceMode);
    SELVANE_EXPECT_FIELD(sourceEffectsId);
    SELVANE_EXPECT_FIELD(sourceObjectId);
    SELVANE_EXPECT_FIELD(inputMode);
    SELVANE_EXPECT_FIELD(inputColor.r);
    SELVANE_EXPECT_FIELD(inputColor.g);
    SELVANE_EXPECT_FIELD(inputColor.b);
    SELVANE_EXPECT_FIELD(inputColor.a);
    SELVANE_EXPECT_FIELD(colorTolerance);
    SELVANE_EXPECT_FIELD(alphaMin);
    SELVANE_EXPECT_FIELD(alphaMax);
    SELVANE_EXPECT_FIELD(edgeMin);
    SELVANE_EXPECT_FIELD(edgeMax);
    SELVANE_EXPECT_FIELD(outlineOnly);
    SELVANE_EXPECT_FIELD(constrainToSource);
    SELVANE_EXPECT_FIELD(boundaryTolerance);
    SELVANE_EXPECT_FIELD(selfPropagating);
    SELVANE_EXPECT_FIELD(boundaryWidth);
    SELVANE_EXPECT_FIELD(writeEffectsId);
    SELVANE_EXPECT_FIELD(effectsIdValue);
    SELVANE_EXPECT_FIELD(writeObjectId);
    SELVANE_EXPECT_FIELD(objectIdValue);
    SELVANE_EXPECT_FIELD(writeColor);
    SELVANE_EXPECT_FIELD(colorMode);
    SELVANE_EXPECT_FIELD(userColor.r);
    SELVANE_EXPECT_FIELD(userColor.g);
    SELVANE_EXPECT_FIELD(userColor.b);
    SELVANE_EXPECT_FIELD(userColor.a);
    SELVANE_EXPECT_FIELD(tintAmount);
    SELVANE_EXPECT_FIELD(writeAlpha);
    SELVANE_EXPECT_FIELD(alphaMode);
    SELVANE_EXPECT_FIELD(userAlpha);
#undef SELVANE_EXPECT_FIELD
    // Also the bit patterns (NaN, -0.0) and anything the field list missed.
    EXPECT_EQ(std::memcmp(&a, &e, sizeof a), 0) << "the blocks differ";
}
