#pragma once
/// The library's four exports, by their plain undecorated names. They are the
/// only symbols the library exports: natively everything else is hidden, and on
/// Windows SLV.def names just these.

#include <cstdint>

#include "host/class_desc.h"

#if defined(_WIN32)
#define SELVANE_LIBRARY_EXPORT
#else
#define SELVANE_LIBRARY_EXPORT __attribute__((visibility("default")))
#endif

/// The plug-in interface version: 2000 in the upper 16 bits, 5 in the next byte.
constexpr uint32_t SelvaneInterfaceVersion = 0x07D00500;

extern "C" {
/// The text of string-table entry 3; null when it cannot be loaded.
SELVANE_LIBRARY_EXPORT const char* LibDescription();
/// The number of classes: 1.
SELVANE_LIBRARY_EXPORT int LibNumberClasses();
/// The descriptor for index 0; null for every other index.
SELVANE_LIBRARY_EXPORT ClassDesc* LibClassDesc(int index);
/// SelvaneInterfaceVersion.
SELVANE_LIBRARY_EXPORT uint32_t LibVersion();
}
