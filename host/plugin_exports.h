#pragma once
/// The four functions every plug-in library exports, by their plain names, as the
/// host calls them.

#include <cstdint>

#include "host/class_desc.h"

/// The library's description text; may be null.
using LibDescriptionFunction = const char* (*)();
/// How many classes the library holds.
using LibNumberClassesFunction = int (*)();
/// The descriptor of class `index`; null for an index the library does not hold.
using LibClassDescFunction = ClassDesc* (*)(int index);
/// The plug-in interface version the library was built for.
using LibVersionFunction = uint32_t (*)();

constexpr const char* LibDescriptionName = "LibDescription";
constexpr const char* LibNumberClassesName = "LibNumberClasses";
constexpr const char* LibClassDescName = "LibClassDesc";
constexpr const char* LibVersionName = "LibVersion";
