/* Every text of the library, written once. The resource script builds its
   string table from SELVANE_STRING_TABLE and the native build serves the same
   list; the About box uses the author's lines from here too. Plain ASCII, so
   the texts read the same in any ANSI code page. Plain macros only: the
   resource compiler reads this file as well. */
#ifndef SELVANE_STRINGS_H
#define SELVANE_STRINGS_H

#include "resource_ids.h"

#define SELVANE_PRODUCT_NAME "Selvane"
#define SELVANE_VERSION_LINE "Version 2.0b1"
#define SELVANE_AUTHOR_NAME "The Selvane maintainers"
#define SELVANE_EMAIL_ADDRESS "maintainers@selvane.example"
#define SELVANE_WEB_ADDRESS "https://selvane.example"
#define SELVANE_COPYRIGHT_MARK "(c) 2026"
#define SELVANE_COPYRIGHT_LINE SELVANE_COPYRIGHT_MARK " " SELVANE_AUTHOR_NAME

#define SELVANE_AUTHOR_TEXT SELVANE_AUTHOR_NAME " <" SELVANE_EMAIL_ADDRESS ">"
#define SELVANE_LIBRARY_DESCRIPTION                                               \
    "Selvane v2.0b1.  Copyright " SELVANE_COPYRIGHT_LINE ", " SELVANE_EMAIL_ADDRESS \
    ", " SELVANE_WEB_ADDRESS "."
#define SELVANE_CATEGORY SELVANE_AUTHOR_NAME

/* The Setup dialog's warnings, shown when OK refuses a combination (the command
   line quotes them too). */
#define SELVANE_WARNING_CAPTION "Invalid Options"
#define SELVANE_WARNING_OUTLINE_ON_ENTIRE_IMAGE \
    "Entire Image and Edge Outline Only cannot be used at the same time."
#define SELVANE_WARNING_NO_OUTPUT_CHANNEL "At least one output channel must be selected."

/* The string table: ENTRY(id, text) for each entry, in entry order. */
#define SELVANE_STRING_TABLE(ENTRY)                       \
    ENTRY(IDS_PRODUCT_NAME, SELVANE_PRODUCT_NAME)         \
    ENTRY(IDS_AUTHOR, SELVANE_AUTHOR_TEXT)                \
    ENTRY(IDS_LIBRARY_DESCRIPTION, SELVANE_LIBRARY_DESCRIPTION) \
    ENTRY(IDS_COPYRIGHT, SELVANE_COPYRIGHT_LINE)          \
    ENTRY(IDS_CATEGORY, SELVANE_CATEGORY)

#endif
