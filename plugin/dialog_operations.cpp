#include "plugin/selvane_filter.h"

// Until the dialogs exist, both answer as DialogBoxParamA does when a dialog
// cannot be opened, and change nothing.
int SelvaneFilter::OpenSetupDialog(HWND) { return -1; }
int SelvaneFilter::OpenAboutBox(HWND) { return -1; }
