#pragma once
/// The library's entry point, its instance handle and the string-table loader.

#include "host/window.h"

/// Loader notifications, with the Win32 values.
enum LibraryNotification : unsigned long {
    LibraryProcessDetach = 0,
    LibraryProcessAttach = 1,
    LibraryThreadAttach = 2,
    LibraryThreadDetach = 3,
};

/// Acts on one loader notification; 1 for success, 0 to fail the load.
int LibraryEntry(HINSTANCE instance, unsigned long reason);

/// The library's own handle; null before process attach and after detach.
HINSTANCE LibraryInstance();

/// Characters in the one text buffer, its terminating zero included.
constexpr int ResourceTextCapacity = 256;

/// Loads string-table entry `id` into the library's one 256-character buffer and
/// returns it; null without an instance handle or when the entry is missing or
/// empty. The text stays valid until the next text is loaded.
const char* ResourceText(unsigned int id);
