#include <cstring>
#include <string>

#include "attached_library.h"
#include "plugin/library_exports.h"
#include "plugin/load_string.h"
#include "plugin/selvane_class_desc.h"
#include "plugin/selvane_filter.h"
#include "resources/strings.h"
#include "test_strings.h"

namespace {

/// Every text operation of the library, by what it answers.
struct TextOperation {
    const char* name;
    const char* (*call)(SelvaneFilter&);
    const char* expected;
};

const TextOperation textOperations[] = {
    {"LibDescription", [](SelvaneFilter&) { return LibDescription(); },
     SELVANE_LIBRARY_DESCRIPTION},
    {"ClassTitle", [](SelvaneFilter&) { return LibClassDesc(0)->ClassTitle(); },
     SELVANE_PRODUCT_NAME},
    {"CategoryTitle", [](SelvaneFilter&) { return LibClassDesc(0)->CategoryTitle(); },
     SELVANE_CATEGORY},
    {"FilterTitle", [](SelvaneFilter& f) { return f.FilterTitle(); }, SELVANE_PRODUCT_NAME},
    {"AuthorText", [](SelvaneFilter& f) { return f.AuthorText(); }, SELVANE_AUTHOR_TEXT},
    {"CopyrightText", [](SelvaneFilter& f) { return f.CopyrightText(); }, SELVANE_COPYRIGHT_LINE},
};

void ExpectEveryTextNull(const char* when) {
    SelvaneFilter filter;
    for (const TextOperation& op : textOperations)
        EXPECT_EQ(op.call(filter), nullptr) << op.name << " " << when;
}

using LibraryEntryTest = AttachedLibrary;
using ResourceTextTest = AttachedLibrary;

TEST(LibraryLifecycle, TextsOnlyBetweenAttachAndDetach) {
    LibraryEntry(nullptr, LibraryProcessDetach);
    EXPECT_EQ(LibraryInstance(), nullptr);
    ExpectEveryTextNull("before attach");

    ASSERT_EQ(LibraryEntry(TestModule(), LibraryProcessAttach), 1);
    EXPECT_EQ(LibraryInstance(), TestModule());
    SelvaneFilter filter;
    for (const TextOperation& op : textOperations) {
        const char* text = op.call(filter);
        ASSERT_NE(text, nullptr) << op.name;
        EXPECT_STREQ(text, op.expected) << op.name;
    }

    EXPECT_EQ(LibraryEntry(TestModule(), LibraryProcessDetach), 1);
    EXPECT_EQ(LibraryInstance(), nullptr);
    ExpectEveryTextNull("after detach");

    // A library loaded again after its unload attaches afresh.
    EXPECT_EQ(LibraryEntry(TestModule(), LibraryProcessAttach), 1);
    EXPECT_STREQ(LibClassDesc(0)->ClassTitle(), SELVANE_PRODUCT_NAME);
    LibraryEntry(nullptr, LibraryProcessDetach);
}

TEST_F(LibraryEntryTest, SecondAttachRefusedAndHeldHandleKept) {
    static char otherModule;
    EXPECT_EQ(LibraryEntry(reinterpret_cast<HINSTANCE>(&otherModule), LibraryProcessAttach), 0);
    EXPECT_EQ(LibraryInstance(), TestModule());
    EXPECT_STREQ(LibDescription(), SELVANE_LIBRARY_DESCRIPTION);
}

TEST_F(LibraryEntryTest, ThreadNotificationsSucceedAndChangeNothing) {
    EXPECT_EQ(LibraryEntry(nullptr, LibraryThreadAttach), 1);
    EXPECT_EQ(LibraryInstance(), TestModule());
    EXPECT_EQ(LibraryEntry(nullptr, LibraryThreadDetach), 1);
    EXPECT_EQ(LibraryInstance(), TestModule());
}

TEST_F(ResourceTextTest, LaterTextOverwritesTheSharedBuffer) {
    const char* description = LibDescription();
    ASSERT_NE(description, nullptr);
    const std::string copy = description;
    EXPECT_EQ(copy, SELVANE_LIBRARY_DESCRIPTION);

    const char* title = LibClassDesc(0)->ClassTitle();
    EXPECT_EQ(title, description);
    EXPECT_STREQ(description, "Selvane");

    SelvaneFilter filter;
    EXPECT_EQ(filter.CopyrightText(), description);
    EXPECT_STREQ(description, SELVANE_COPYRIGHT_LINE);
}

TEST_F(ResourceTextTest, LongEntryCutTo255Characters) {
    const std::string full = SELVANE_TEST_LONG_TEXT;
    ASSERT_EQ(full.size(), 300u);
    const char* text = ResourceText(IDS_TEST_LONG);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), full.substr(0, 255));
}

TEST_F(ResourceTextTest, MissingOrEmptyEntriesAreNull) {
    for (unsigned id : {0u, unsigned(IDS_TEST_MISSING_SAME_BLOCK), unsigned(IDS_TEST_EMPTY),
                        unsigned(IDS_TEST_MISSING), 65535u})
        EXPECT_EQ(ResourceText(id), nullptr) << "entry " << id;
}

// The native LoadStringA stands in for Windows' own: the same table of cases
// runs against the stand-in natively and against the system's under Wine.
TEST(LoadStringA, BufferLengthsAndEntriesAsWindowsHasThem) {
    const std::string longText = SELVANE_TEST_LONG_TEXT;
    struct Case {
        unsigned id;
        int bufferMax;
        int result;
        std::string text;  // what the buffer holds after a non-zero result
    };
    const Case cases[] = {
        {IDS_PRODUCT_NAME, 256, 7, "Selvane"},
        {IDS_PRODUCT_NAME, 8, 7, "Selvane"},
        {IDS_PRODUCT_NAME, 7, 6, "Selvan"},
        {IDS_PRODUCT_NAME, 2, 1, "S"},
        {IDS_PRODUCT_NAME, 1, 0, ""},
        {IDS_TEST_LONG, 256, 255, longText.substr(0, 255)},
        {IDS_TEST_LONG, 301, 300, longText},
        {IDS_TEST_LONG, 300, 299, longText.substr(0, 299)},
        {IDS_TEST_EMPTY, 256, 0, ""},
        {IDS_TEST_MISSING_SAME_BLOCK, 256, 0, ""},
        {IDS_TEST_MISSING, 256, 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[400];
        std::memset(buffer, 'x', sizeof buffer);
        const int result = LoadStringA(TestModule(), c.id, buffer, c.bufferMax);
        EXPECT_EQ(result, c.result) << "entry " << c.id << ", buffer " << c.bufferMax;
        if (result > 0) {
            EXPECT_EQ(std::string(buffer), c.text)
                << "entry " << c.id << ", buffer " << c.bufferMax;
        }
        // Nothing is written past the given length.
        EXPECT_EQ(buffer[c.bufferMax], 'x') << "entry " << c.id << ", buffer " << c.bufferMax;
    }
}

}  // namespace
