/* Resource numbers shared by the resource script and the code. Plain macros
   only: the resource compiler reads this file as well. */
#ifndef SELVANE_RESOURCE_IDS_H
#define SELVANE_RESOURCE_IDS_H

/* String table */
#define IDS_PRODUCT_NAME 1
#define IDS_AUTHOR 2
#define IDS_LIBRARY_DESCRIPTION 3
#define IDS_COPYRIGHT 4
#define IDS_CATEGORY 5

/* Dialog templates */
#define IDD_ABOUT_BOX 101
#define IDD_SETUP_DIALOG 102

/* The About box's picture */
#define IDB_ABOUT_PICTURE 107

#endif
