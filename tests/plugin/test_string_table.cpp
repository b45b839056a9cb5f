// The native test programs' string table: the library's own, plus the test entries.
#include "test_strings.h"
#include "resources/native_string_table.h"
#include "resources/strings.h"

#define SELVANE_NATIVE_STRING(id, text) {id, text},

const NativeStringEntry NativeStringTable[] = {
    SELVANE_STRING_TABLE(SELVANE_NATIVE_STRING)
    {IDS_TEST_LONG, SELVANE_TEST_LONG_TEXT},
    {IDS_TEST_EMPTY, ""},
};
const size_t NativeStringTableSize = sizeof NativeStringTable / sizeof NativeStringTable[0];
