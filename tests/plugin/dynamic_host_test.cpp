// A host program as the 3D host is one: it loads SLV.flt at run time, knows
// nothing of the library but its four exported functions, and uses what they
// hand out only through the host's interfaces, the class descriptor and the
// ImageFilter base. It links the stand-in host, never the plug-in.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/class_desc.h"
#include "host/image_filter.h"
#include "host/plugin_loader.h"
#include "host/progress_messages.h"
#include "resources/resource_ids.h"
#include "resources/strings.h"
#include "support/frame_builder.h"
#include "support/recording_progress_window.h"

namespace {

/// The stored settings block as the host sees it: 116 bytes at fixed offsets.
class SettingsBlock {
  public:
    static constexpr size_t Size = 116;
    unsigned char* Data() { return bytes_.data(); }
    int32_t Int(size_t offset) const {
        int32_t v;
        std::memcpy(&v, &bytes_[offset], 4);
        return v;
    }
    void SetInt(size_t offset, int32_t v) { std::memcpy(&bytes_[offset], &v, 4); }
    void SetReal(size_t offset, float v) { std::memcpy(&bytes_[offset], &v, 4); }
    void SetColour(size_t offset, uint16_t r, uint16_t g, uint16_t b, uint16_t a) {
        const uint16_t c[4] = {r, g, b, a};
        std::memcpy(&bytes_[offset], c, 8);
    }
    bool operator==(const SettingsBlock& o) const { return bytes_ == o.bytes_; }

  private:
    std::vector<unsigned char> bytes_ = std::vector<unsigned char>(Size, 0xEE);
};

// Offsets of the fields these tests set.
enum : size_t {
    VersionAt = 0,
    SourceModeAt = 4,
    InputModeAt = 16,
    WriteEffectsIdAt = 68,
    EffectsIdValueAt = 72,
    WriteObjectIdAt = 76,
    WriteColorAt = 84,
    ColorModeAt = 88,
    UserColorAt = 92,
    WriteAlphaAt = 104,
    AlphaModeAt = 108,
    UserAlphaAt = 112,
};

// Mode codes as the block stores them.
constexpr int32_t SourceObjectChannelCode = 1002;
constexpr int32_t SourceEntireImageCode = 1004;
constexpr int32_t InputEntireSourceCode = 1012;
constexpr int32_t ColorUserCode = 1009;
constexpr int32_t AlphaUserCode = 1011;

class DynamicHost : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(library.Open(BesideExecutable("SLV.flt"))) << library.Error();
        descriptor = library.ClassDescriptor(0);
        ASSERT_NE(descriptor, nullptr);
    }
    void TearDown() override { library.Close(); }

    /// A filter made by the descriptor, held only as the base class.
    std::unique_ptr<ImageFilter> NewFilter() {
        return std::unique_ptr<ImageFilter>(static_cast<ImageFilter*>(descriptor->NewFilter(0)));
    }

    SettingsBlock Saved(ImageFilter& filter) {
        SettingsBlock block;
        EXPECT_EQ(filter.SaveSettings(block.Data()), 1);
        return block;
    }

    PluginLibrary library;
    ClassDesc* descriptor = nullptr;
};

TEST_F(DynamicHost, ExportsDescribeTheLibrary) {
    EXPECT_EQ(library.NumberClasses(), 1);
    EXPECT_EQ(library.Version(), 0x07D00500u);
    ASSERT_NE(library.Description(), nullptr);
    const std::string description = library.Description();
    EXPECT_EQ(description, SELVANE_LIBRARY_DESCRIPTION);
    EXPECT_EQ(description.rfind("Selvane v2.0b1.  ", 0), 0u);

    EXPECT_EQ(library.ClassDescriptor(0), descriptor);
    for (int index : {1, 2, 1000, INT_MAX, -1, INT_MIN})
        EXPECT_EQ(library.ClassDescriptor(index), nullptr) << "index " << index;
}

TEST_F(DynamicHost, DescriptorIdentifiesTheFilterClass) {
    EXPECT_EQ(descriptor->SuperClassCode(), ImageFilterSuperClass);
    const Class_ID id = descriptor->ClassIdentifier();
    EXPECT_EQ(id.first, 0x07C17A42u);
    EXPECT_EQ(id.second, 0x79156E4Cu);
    EXPECT_STREQ(descriptor->ClassTitle(), "Selvane");
    EXPECT_STREQ(descriptor->CategoryTitle(), SELVANE_AUTHOR_NAME);

    std::unique_ptr<ImageFilter> filter = NewFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(filter->FilterTitle(), "Selvane");
    EXPECT_STREQ(filter->AuthorText(), SELVANE_AUTHOR_TEXT);
    EXPECT_STREQ(filter->CopyrightText(), SELVANE_COPYRIGHT_LINE);
    EXPECT_EQ(filter->FilterVersion(), 200u);
    EXPECT_EQ(filter->FeatureFlags(), 6u);
}

TEST_F(DynamicHost, SettingsSizedSavedAndLoadedThroughTheBase) {
    std::unique_ptr<ImageFilter> filter = NewFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->SettingsSize(), 116u);

    const SettingsBlock fresh = Saved(*filter);
    const unsigned char version200[4] = {0xC8, 0x00, 0x00, 0x00};
    SettingsBlock copy = fresh;
    EXPECT_EQ(std::memcmp(copy.Data(), version200, 4), 0);
    EXPECT_EQ(fresh.Int(SourceModeAt), 1001);
    EXPECT_EQ(fresh.Int(InputModeAt), 1005);
    EXPECT_EQ(fresh.Int(WriteEffectsIdAt), 1);
    EXPECT_EQ(fresh.Int(EffectsIdValueAt), 255);
    EXPECT_EQ(filter->SaveSettings(nullptr), 0);

    // Versions 100 and 200 are taken whole; the version is kept as loaded.
    for (int32_t version : {100, 200}) {
        SettingsBlock block = fresh;
        block.SetInt(VersionAt, version);
        block.SetInt(SourceModeAt, 1004 + version);  // any value is taken as stored
        ASSERT_EQ(filter->LoadSettings(block.Data()), 1) << "version " << version;
        EXPECT_TRUE(Saved(*filter) == block) << "version " << version;
    }

    SettingsBlock old = fresh;
    old.SetInt(VersionAt, 100);
    old.SetInt(SourceModeAt, SourceEntireImageCode);
    ASSERT_EQ(filter->LoadSettings(old.Data()), 1);
    for (int32_t version : {0, 101, 199, 201, -200, 0x7FFFFFFF}) {
        SettingsBlock refused = fresh;
        refused.SetInt(VersionAt, version);
        EXPECT_EQ(filter->LoadSettings(refused.Data()), 0) << "version " << version;
        EXPECT_TRUE(Saved(*filter) == old) << "after version " << version;
    }
    EXPECT_EQ(filter->SettingsSize(), 116u);
}

TEST_F(DynamicHost, RequiredChannelsThroughTheBase) {
    std::unique_ptr<ImageFilter> filter = NewFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->RequiredChannels(), 2u);

    SettingsBlock block = Saved(*filter);
    block.SetInt(SourceModeAt, SourceObjectChannelCode);
    ASSERT_EQ(filter->LoadSettings(block.Data()), 1);
    EXPECT_EQ(filter->RequiredChannels(), 6u);

    block.SetInt(SourceModeAt, SourceEntireImageCode);
    block.SetInt(WriteEffectsIdAt, 0);
    block.SetInt(WriteObjectIdAt, 1);
    ASSERT_EQ(filter->LoadSettings(block.Data()), 1);
    EXPECT_EQ(filter->RequiredChannels(), 4u);

    // A stored code of none of the modes reads the object channel, so it asks for
    // it: a host that gives only what is asked still hands the filter its region.
    block.SetInt(SourceModeAt, 1003);
    block.SetInt(WriteObjectIdAt, 0);
    block.SetInt(WriteColorAt, 1);
    block.SetInt(InputModeAt, InputEntireSourceCode);
    ASSERT_EQ(filter->LoadSettings(block.Data()), 1);
    ASSERT_EQ(filter->RequiredChannels(), 4u);
    BitmapPtr frame = MakeFrame(5, 4, {9000, 5000, 3000, 65535}, filter->RequiredChannels());
    RecordingProgressWindow progress;
    filter->SetSource(frame.get());
    EXPECT_EQ(filter->ApplyFilter(progress.Handle()), 1);
}

// Effects ID 1 marks a region of dark pixels: no pixel is near the default
// input colour (white), so the defaults select nothing.
BitmapPtr SampleFrame() {
    BitmapPtr frame = MakeFrame(5, 4, {9000, 5000, 3000, 65535}, EffectsChannel);
    DrawEffects(*frame, {"01100", "01110", "00100", "00000"});
    SetPixel(*frame, 0, 0, {1000, 20000, 3000, 40000});
    return frame;
}

TEST_F(DynamicHost, FrameRunThroughApplyFilter) {
    BitmapPtr frame = SampleFrame();
    const long liveBitmaps = TheManager->LiveBitmaps();
    std::unique_ptr<ImageFilter> filter = NewFilter();
    ASSERT_NE(filter, nullptr);
    RecordingProgressWindow progress;
    ASSERT_NE(progress.Handle(), nullptr);

    // The defaults: the colour rule scans every row and selects nothing here.
    const FrameContents before = Capture(*frame);
    filter->SetSource(frame.get());
    EXPECT_EQ(filter->ApplyFilter(progress.Handle()), 1);
    EXPECT_TRUE(Capture(*frame) == before);
    EXPECT_EQ(progress.ProgressCount(), 4);
    ASSERT_FALSE(progress.Messages().empty());
    EXPECT_EQ(progress.Messages().front().message, unsigned(ProgressMessage));

    // The source region taken whole, recoloured, given a user alpha and tagged.
    SettingsBlock block = Saved(*filter);
    block.SetInt(InputModeAt, InputEntireSourceCode);
    block.SetInt(WriteEffectsIdAt, 1);
    block.SetInt(EffectsIdValueAt, 200);
    block.SetInt(WriteColorAt, 1);
    block.SetInt(ColorModeAt, ColorUserCode);
    block.SetColour(UserColorAt, 65535, 255, 33023, 65535);
    block.SetInt(WriteAlphaAt, 1);
    block.SetInt(AlphaModeAt, AlphaUserCode);
    block.SetReal(UserAlphaAt, 50.0f);
    ASSERT_EQ(filter->LoadSettings(block.Data()), 1);
    progress.Clear();
    filter->SetSource(frame.get());
    EXPECT_EQ(filter->ApplyFilter(progress.Handle()), 1);

    const char* region[] = {".##..", ".###.", "..#..", "....."};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const BMM_Color_64 was = before.pixels[size_t(x) + size_t(y) * 5];
            const BMM_Color_64 now = PixelAt(*frame, x, y);
            if (region[y][x] == '#') {
                EXPECT_EQ(now.r, 65535) << x << "," << y;
                EXPECT_EQ(now.g, 255) << x << "," << y;
                EXPECT_EQ(now.b, 33023) << x << "," << y;
                EXPECT_EQ(now.a, 32767) << x << "," << y;
                EXPECT_EQ(EffectsAt(*frame, x, y), 200) << x << "," << y;
            } else {
                EXPECT_TRUE(now.r == was.r && now.g == was.g && now.b == was.b && now.a == was.a)
                    << x << "," << y;
                EXPECT_EQ(EffectsAt(*frame, x, y), before.effects[size_t(x) + size_t(y) * 5])
                    << x << "," << y;
            }
        }

    // Destroyed through the virtual destructor, masks and all; the run's own
    // work bitmaps are already gone.
    filter.reset();
    EXPECT_EQ(TheManager->LiveBitmaps(), liveBitmaps);
}

TEST_F(DynamicHost, FiltersDestroyedBeforeAndAfterRunning) {
    std::unique_ptr<ImageFilter> unused = NewFilter();
    ASSERT_NE(unused, nullptr);
    unused.reset();

    BitmapPtr frame = SampleFrame();
    std::vector<std::unique_ptr<ImageFilter>> filters;
    for (int i = 0; i < 3; ++i) {
        filters.push_back(NewFilter());
        ASSERT_NE(filters.back(), nullptr);
    }
    RecordingProgressWindow progress;
    filters[1]->SetSource(frame.get());
    EXPECT_EQ(filters[1]->ApplyFilter(progress.Handle()), 1);
    filters.clear();
}

#if defined(__GNUC__) && defined(__x86_64__)
// A host built by another compiler knows only the places of the operations in
// the two tables. Call them that way, without this program's declarations: the
// object as the first argument, as both x86-64 calling conventions pass it
// (Itanium C++ ABI: a virtual destructor takes places 0 and 1).
template <typename Result, typename... Args>
Result CallPlace(void* object, size_t place, Args... args) {
    void** table = *static_cast<void***>(object);
    using Operation = Result (*)(void*, Args...);
    return reinterpret_cast<Operation>(table[place])(object, args...);
}

TEST_F(DynamicHost, OperationsAnswerAtTheirPlaces) {
    void* d = descriptor;
    EXPECT_EQ(CallPlace<int>(d, 0), 1);                            // DescriptorHookA
    EXPECT_EQ(CallPlace<int>(d, 2, 0u), 0);                        // DescriptorHookB
    EXPECT_EQ(CallPlace<int>(d, 3, 0u), 0);                        // DescriptorHookC
    EXPECT_STREQ(CallPlace<const char*>(d, 4), "Selvane");         // ClassTitle
    EXPECT_EQ(CallPlace<uint32_t>(d, 5), 0xE00u);                  // SuperClassCode
    EXPECT_STREQ(CallPlace<const char*>(d, 7), SELVANE_CATEGORY);  // CategoryTitle
    EXPECT_EQ(CallPlace<int>(d, 8, 0u), 1);                        // DescriptorHookD
    EXPECT_EQ(CallPlace<int>(d, 9), 0);                            // DescriptorHookE
    CallPlace<void>(d, 10, 0u);                                    // DescriptorHookF
    CallPlace<void>(d, 11, 0u);                                    // DescriptorHookG
    EXPECT_EQ(CallPlace<int>(d, 12), 0);                           // DescriptorHookH
    EXPECT_EQ(CallPlace<int>(d, 13, 0u), 0);                       // DescriptorHookI
    EXPECT_EQ(CallPlace<int>(d, 14, 0u), 0);                       // DescriptorHookJ

    void* f = CallPlace<void*>(d, 1, 0u);  // NewFilter
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(CallPlace<const char*>(f, 2), "Selvane");  // FilterTitle
    EXPECT_STREQ(CallPlace<const char*>(f, 3), SELVANE_AUTHOR_TEXT);
    EXPECT_STREQ(CallPlace<const char*>(f, 4), SELVANE_COPYRIGHT_LINE);
    EXPECT_EQ(CallPlace<unsigned>(f, 5), 200u);   // FilterVersion
    EXPECT_EQ(CallPlace<uint32_t>(f, 6), 6u);     // FeatureFlags
    EXPECT_EQ(CallPlace<uint32_t>(f, 17), 116u);  // SettingsSize
    EXPECT_EQ(CallPlace<uint32_t>(f, 21), 2u);    // RequiredChannels

    SettingsBlock block;
    EXPECT_EQ(CallPlace<int>(f, 19, static_cast<void*>(block.Data())), 1);  // SaveSettings
    EXPECT_EQ(block.Int(VersionAt), 200);
    block.SetInt(SourceModeAt, SourceEntireImageCode);
    block.SetInt(InputModeAt, InputEntireSourceCode);
    EXPECT_EQ(CallPlace<int>(f, 18, static_cast<void*>(block.Data())), 1);  // LoadSettings
    EXPECT_EQ(CallPlace<uint32_t>(f, 21), 2u);  // writeEffectsId still set

    BitmapPtr frame = SampleFrame();
    RecordingProgressWindow progress;
    CallPlace<void>(f, 9, frame.get());                      // SetSource
    EXPECT_EQ(CallPlace<int>(f, 13, progress.Handle()), 1);  // ApplyFilter
    EXPECT_EQ(EffectsAt(*frame, 0, 0), 255);                 // the whole image tagged
    CallPlace<void>(f, 1);                                   // deleting destructor
}
#endif

#if defined(_WIN32)
TEST_F(DynamicHost, ModuleCarriesItsStringTableAndPicture) {
    HMODULE module = static_cast<HMODULE>(library.ModuleHandle());
    struct Entry {
        UINT id;
        const char* text;
    };
    const Entry entries[] = {{IDS_PRODUCT_NAME, SELVANE_PRODUCT_NAME},
                             {IDS_AUTHOR, SELVANE_AUTHOR_TEXT},
                             {IDS_LIBRARY_DESCRIPTION, SELVANE_LIBRARY_DESCRIPTION},
                             {IDS_COPYRIGHT, SELVANE_COPYRIGHT_LINE},
                             {IDS_CATEGORY, SELVANE_CATEGORY}};
    for (const Entry& e : entries) {
        char buffer[256];
        EXPECT_EQ(LoadStringA(module, e.id, buffer, sizeof buffer), int(std::strlen(e.text)));
        EXPECT_STREQ(buffer, e.text) << "entry " << e.id;
    }

    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDB_ABOUT_PICTURE), MAKEINTRESOURCEA(2));
    ASSERT_NE(found, nullptr);
    const auto* header =
        static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, 64);
    EXPECT_EQ(header->biHeight, 72);
    EXPECT_EQ(header->biBitCount, 8);
    EXPECT_EQ(header->biCompression, DWORD(BI_RGB));
}
#endif

}  // namespace
