#pragma once
/// The About box: names the filter and its version, with a picture and the
/// maintainers' lines. SelvaneFilter::OpenAboutBox runs it; it reads and changes
/// nothing of the filter. The native build has no window system: there the box
/// never opens.

#include "host/window.h"

#if defined(_WIN32)
/// Ends the box with 1 for OK, Enter, Escape and the close box.
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
#endif
