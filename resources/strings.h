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

/* The Setup dialog's captions: its group boxes, buttons and labels, and the
   titles of its two colour swatches. The dialog template and the table of
   settings fields (engine/settings_table.h) both take them from here. */
#define SELVANE_CAPTION_SOURCE              "Source"
#define SELVANE_CAPTION_INPUT_CHANNEL       "Input Channel"
#define SELVANE_CAPTION_INPUT_OPTIONS       "Input Channel Options"
#define SELVANE_CAPTION_OUTPUT_CHANNEL      "Output Channel"
#define SELVANE_CAPTION_ENTIRE_IMAGE        "Entire Image"
#define SELVANE_CAPTION_EFFECTS_CHANNEL     "Material Effects Channel"
#define SELVANE_CAPTION_OBJECT_CHANNEL      "Object Channel"
#define SELVANE_CAPTION_ENTIRE_SOURCE       "Entire Source"
#define SELVANE_CAPTION_COLOR               "Color"
#define SELVANE_CAPTION_ALPHA_CHANNEL       "Alpha Channel"
#define SELVANE_CAPTION_EDGE                "Edge"
#define SELVANE_CAPTION_CONSTRAIN_TO_SOURCE "Constrain Boundary to Source"
#define SELVANE_CAPTION_SELF_PROPAGATING    "Self-Propagating Boundary"
#define SELVANE_CAPTION_OUTLINE_ONLY        "Outline Only"
#define SELVANE_CAPTION_TINT_SOURCE_COLOR   "Tint Source Color"
#define SELVANE_CAPTION_USER_COLOR          "User Color"
#define SELVANE_CAPTION_SOURCE_BRIGHTNESS   "Source Color Brightness"
#define SELVANE_CAPTION_USER_ALPHA          "User Alpha Value"
#define SELVANE_CAPTION_BOUNDARY_TOLERANCE  "Boundary Tolerance"
#define SELVANE_CAPTION_BOUNDARY_WIDTH      "Boundary Width"
#define SELVANE_CAPTION_TOLERANCE           "Tolerance"
#define SELVANE_CAPTION_MINIMUM             "Minimum"
#define SELVANE_CAPTION_MAXIMUM             "Maximum"
#define SELVANE_CAPTION_INPUT_COLOR         "Input Color"
#define SELVANE_CAPTION_OUTPUT_COLOR        "Output Color"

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
