/* Test-only string-table entries, added to the library's own table in the test
   programs' resources. Plain macros: the resource compiler reads this file too. */
#ifndef SELVANE_TEST_STRINGS_H
#define SELVANE_TEST_STRINGS_H

#define IDS_TEST_LONG 900  /* 300 characters, longer than the text buffer */
#define IDS_TEST_EMPTY 901 /* present but empty */
#define IDS_TEST_MISSING_SAME_BLOCK 6
#define IDS_TEST_MISSING 999

#define SELVANE_TEST_TEN "0123456789"
#define SELVANE_TEST_FIFTY \
    "A" SELVANE_TEST_TEN SELVANE_TEST_TEN SELVANE_TEST_TEN SELVANE_TEST_TEN "123456789"
#define SELVANE_TEST_HUNDRED SELVANE_TEST_FIFTY SELVANE_TEST_FIFTY
#define SELVANE_TEST_LONG_TEXT SELVANE_TEST_HUNDRED SELVANE_TEST_HUNDRED SELVANE_TEST_HUNDRED

#endif
