#pragma once
// In-process tests of the library's code: the test program stands in for the
// loaded module, carrying the library's resources plus the test entries.

#include <gtest/gtest.h>

#include "plugin/library_entry.h"

/// A handle naming the test program's own module, whose resources hold the table.
inline HINSTANCE TestModule() {
#if defined(_WIN32)
    return GetModuleHandleA(nullptr);
#else
    static const char anchor = 0;
    return const_cast<char*>(&anchor);
#endif
}

/// Each test starts with the library attached to the test module, and leaves it
/// detached whatever it did.
class AttachedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        LibraryEntry(nullptr, LibraryProcessDetach);
        ASSERT_EQ(LibraryEntry(TestModule(), LibraryProcessAttach), 1);
    }
    void TearDown() override { LibraryEntry(nullptr, LibraryProcessDetach); }
};
