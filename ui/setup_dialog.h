#pragma once
/// The Setup dialog: the modal dialog in which the user edits one filter's
/// settings. SelvaneFilter::OpenSetupDialog runs it; the messages are handled by
/// SelvaneFilter::HandleSetupMessage on the settings of the filter it was opened
/// for. The native build has no window system: there the dialog never opens.

#include "host/window.h"

#if defined(_WIN32)
/// Routes every message of the open Setup dialog to its filter's
/// HandleSetupMessage; 0 for messages before the first WM_INITDIALOG.
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
#endif
