#pragma once
/// The string table as the native build links it into a module, standing in for
/// the resource section a Windows module carries. Whatever table a module is
/// linked with is the one its LoadStringA serves.

#include <cstddef>

struct NativeStringEntry {
    unsigned int id;
    const char* text;
};

extern const NativeStringEntry NativeStringTable[];
extern const size_t NativeStringTableSize;
