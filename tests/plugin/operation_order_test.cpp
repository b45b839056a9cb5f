// The host reaches the descriptor's and the filter's operations by their place
// in its tables. These tests read each operation's place from its member
// pointer, as the Itanium C++ ABI that GCC uses on both platforms lays it out:
// a virtual member pointer holds 1 + the byte offset of its slot.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

#include "host/class_desc.h"
#include "host/image_filter.h"
#include "plugin/selvane_class_desc.h"
#include "plugin/selvane_filter.h"

#if defined(__GNUC__)
namespace {

template <typename MemberPointer>
long SlotOf(MemberPointer member) {
    static_assert(sizeof(MemberPointer) == 2 * sizeof(ptrdiff_t), "Itanium member pointer");
    ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    if ((words[0] & 1) == 0) return -1;  // not a virtual operation
    return long((words[0] - 1) / ptrdiff_t(sizeof(void*)));
}

template <typename Descriptor>
void ExpectDescriptorTable() {
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookA), 0);
    EXPECT_EQ(SlotOf(&Descriptor::NewFilter), 1);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookB), 2);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookC), 3);
    EXPECT_EQ(SlotOf(&Descriptor::ClassTitle), 4);
    EXPECT_EQ(SlotOf(&Descriptor::SuperClassCode), 5);
    EXPECT_EQ(SlotOf(&Descriptor::ClassIdentifier), 6);
    EXPECT_EQ(SlotOf(&Descriptor::CategoryTitle), 7);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookD), 8);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookE), 9);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookF), 10);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookG), 11);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookH), 12);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookI), 13);
    EXPECT_EQ(SlotOf(&Descriptor::DescriptorHookJ), 14);
}

TEST(OperationOrder, DescriptorTableHoldsFifteenOperationsInOrder) {
    ExpectDescriptorTable<ClassDesc>();
    ExpectDescriptorTable<SelvaneClassDesc>();
    // Fifteen slots and nothing else: no destructor, no data.
    static_assert(!std::has_virtual_destructor<ClassDesc>::value, "no virtual destructor");
    static_assert(sizeof(SelvaneClassDesc) == sizeof(void*), "only the table pointer");
}

template <typename Filter>
void ExpectFilterTable() {
    // Slots 0 and 1 are the virtual destructor's two entries (complete and
    // deleting); every other slot is accounted for below.
    using Base = ImageFilter;
    EXPECT_EQ(SlotOf(&Filter::FilterTitle), 2);
    EXPECT_EQ(SlotOf(&Filter::AuthorText), 3);
    EXPECT_EQ(SlotOf(&Filter::CopyrightText), 4);
    EXPECT_EQ(SlotOf(&Filter::FilterVersion), 5);
    EXPECT_EQ(SlotOf(&Filter::FeatureFlags), 6);
    EXPECT_EQ(SlotOf(&Filter::OpenAboutBox), 7);
    EXPECT_EQ(SlotOf(&Filter::OpenSetupDialog), 8);
    EXPECT_EQ(SlotOf(&Base::SetSource), 9);
    EXPECT_EQ(SlotOf(&Base::SetForeground), 10);
    EXPECT_EQ(SlotOf(&Base::SetMask), 11);
    EXPECT_EQ(SlotOf(&Base::SetFilterInfo), 12);
    EXPECT_EQ(SlotOf(&Filter::ApplyFilter), 13);
    EXPECT_EQ(SlotOf(&Base::Max), 14);
    EXPECT_EQ(SlotOf(static_cast<int (Base::*)(int, int, float)>(&Base::Lerp)), 15);
    EXPECT_EQ(SlotOf(static_cast<int (Base::*)(int, int, int)>(&Base::Lerp)), 16);
    EXPECT_EQ(SlotOf(&Filter::SettingsSize), 17);
    EXPECT_EQ(SlotOf(&Filter::LoadSettings), 18);
    EXPECT_EQ(SlotOf(&Filter::SaveSettings), 19);
    EXPECT_EQ(SlotOf(&Base::CreatePreview), 20);
    EXPECT_EQ(SlotOf(&Filter::RequiredChannels), 21);
    EXPECT_EQ(SlotOf(&Base::DlgHandle), 22);
    EXPECT_EQ(SlotOf(&Base::MakeDlgInteractive), 23);
    EXPECT_EQ(SlotOf(&Base::IsInteractive), 24);
    EXPECT_EQ(SlotOf(&Base::CreateNode), 25);
    EXPECT_EQ(SlotOf(&Base::Node), 26);
    EXPECT_EQ(SlotOf(&Base::FilterUpdate), 27);
}

TEST(OperationOrder, FilterTableStartsWithTheDestructorAndKeepsTheHostsOrder) {
    static_assert(std::has_virtual_destructor<ImageFilter>::value, "released by the host");
    ExpectFilterTable<ImageFilter>();
    ExpectFilterTable<SelvaneFilter>();
}

}  // namespace
#endif
