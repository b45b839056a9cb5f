#include "resources/native_string_table.h"

#include "resources/strings.h"

#define SELVANE_NATIVE_STRING(id, text) {id, text},

const NativeStringEntry NativeStringTable[] = {SELVANE_STRING_TABLE(SELVANE_NATIVE_STRING)};
const size_t NativeStringTableSize = sizeof NativeStringTable / sizeof NativeStringTable[0];
