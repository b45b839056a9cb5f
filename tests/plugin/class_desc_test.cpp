/*
 * Checks, by direct calls in the test's own process, what the library hands out: its exports lead
 * to one class descriptor, and that descriptor makes the filters. Most tests call the exports
 * without attaching the library first; the title test runs on the AttachedLibrary fixture, which
 * attaches before the body and detaches afterwards. Filters come back as ImageFilter pointers that
 * the tests own and delete.
 */
#include <climits>
#include <cstring>
#include <memory>

#include "attached_library.h"
#include "engine/filter_settings.h"
#include "plugin/library_exports.h"
#include "plugin/selvane_class_desc.h"
#include "plugin/selvane_filter.h"
#include "resources/strings.h"

namespace {

TEST(LibraryExports, OneClassAtIndexZeroOnly) {
    EXPECT_EQ(LibNumberClasses(), 1);
    ClassDesc* descriptor = LibClassDesc(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(LibClassDesc(0), descriptor);
    EXPECT_EQ(descriptor, &TheSelvaneClassDesc);
    // INT_MAX and INT_MIN catch a range check that handles only one side or just the neighbours of
    // zero.
    for (int index : {1, 2, 15, 1000, INT_MAX, -1, -2, INT_MIN})
        EXPECT_EQ(LibClassDesc(index), nullptr) << "index " << index;
    EXPECT_EQ(LibClassDesc(0), descriptor);
}

TEST(LibraryExports, InterfaceVersion) {
    EXPECT_EQ(LibVersion(), 0x07D00500u);
    // The high word is 0x07D0, which is 2000; the next byte down is 0x05.
    EXPECT_EQ(LibVersion() >> 16, 2000u);
    EXPECT_EQ((LibVersion() >> 8) & 0xFF, 5u);
}

TEST(SelvaneClassDesc, IdentityOnEveryCall) {
    ClassDesc& descriptor = *LibClassDesc(0);
    for (int call = 0; call < 3; ++call) {
        const Class_ID id = descriptor.ClassIdentifier();
        EXPECT_EQ(id.first, 0x07C17A42u);
        EXPECT_EQ(id.second, 0x79156E4Cu);
        EXPECT_EQ(descriptor.SuperClassCode(), 3584u);
    }
    // The record is two words, first then second, as the host reads it.
    static_assert(sizeof(Class_ID) == 8, "two 32-bit words");
    const Class_ID id = descriptor.ClassIdentifier();
    // Copying the bytes out checks the order in memory, which reading the fields by name cannot
    // show.
    uint32_t words[2];
    std::memcpy(words, &id, sizeof words);
    EXPECT_EQ(words[0], 0x07C17A42u);
    EXPECT_EQ(words[1], 0x79156E4Cu);
}

TEST(SelvaneClassDesc, HooksGiveTheirFixedAnswers) {
    ClassDesc& d = *LibClassDesc(0);
    for (uint32_t value : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(d.DescriptorHookA(), 1);
        EXPECT_EQ(d.DescriptorHookB(value), 0);
        EXPECT_EQ(d.DescriptorHookC(value), 0);
        EXPECT_EQ(d.DescriptorHookD(value), 1);
        EXPECT_EQ(d.DescriptorHookE(), 0);
        d.DescriptorHookF(value);
        d.DescriptorHookG(value);
        EXPECT_EQ(d.DescriptorHookH(), 0);
        EXPECT_EQ(d.DescriptorHookI(value), 0);
        EXPECT_EQ(d.DescriptorHookJ(value), 0);
    }
}

TEST(SelvaneClassDesc, NewFilterGivesFreshFiltersWithDefaults) {
    ClassDesc& descriptor = *LibClassDesc(0);
    std::unique_ptr<ImageFilter> a(static_cast<ImageFilter*>(descriptor.NewFilter(0)));
    std::unique_ptr<ImageFilter> b(static_cast<ImageFilter*>(descriptor.NewFilter(0xFFFFFFFFu)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both filters are still alive here, so equal addresses could only mean a shared object, not
    // reused memory.
    EXPECT_NE(a.get(), b.get());

    // The static_cast above checks nothing at run time; this confirms the object's real type.
    auto* filter = dynamic_cast<SelvaneFilter*>(a.get());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->SourceMask(), nullptr);
    EXPECT_EQ(filter->SelectionMask(), nullptr);
    const FilterSettings defaults = DefaultSettings();
    unsigned char saved[SettingsBlockSize];
    ASSERT_EQ(a->SaveSettings(saved), 1);
    // Compares the whole block bytewise, so any padding would have to match too.
    EXPECT_EQ(std::memcmp(saved, &defaults, sizeof saved), 0);
}

using DescriptorTexts = AttachedLibrary;

TEST_F(DescriptorTexts, FilterTitleIsTheClassTitle) {
    std::unique_ptr<ImageFilter> filter(static_cast<ImageFilter*>(LibClassDesc(0)->NewFilter(0)));
    // Copied into a string before FilterTitle runs, so the comparison is by content, not by
    // pointer.
    const std::string classTitle = LibClassDesc(0)->ClassTitle();
    EXPECT_EQ(classTitle, "Selvane");
    EXPECT_EQ(std::string(filter->FilterTitle()), classTitle);
}

}  // namespace
