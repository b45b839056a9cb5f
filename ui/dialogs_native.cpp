// No window system natively: neither dialog opens, as DialogBoxParamA reports
// it, and the settings stay as they are.

#include "ui/about_box.h"
#include "ui/setup_dialog.h"

int RunSetupDialog(HINSTANCE, HWND, FilterSettings&) { return -1; }

int RunAboutBox(HINSTANCE, HWND) { return -1; }
