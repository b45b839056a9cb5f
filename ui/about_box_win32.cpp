#include "host/custom_controls.h"
#include "resources/resource_ids.h"
#include "ui/about_box.h"

namespace {

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            CenterWindow(dialog, GetParent(dialog));
            SetCursor(LoadCursorA(nullptr, IDC_ARROW));
            return 1;
        case WM_COMMAND:
            // Escape and the close box arrive as control 2: every way out is a close.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 1);
            return 1;
        default:
            return 0;
    }
}

}  // namespace

int RunAboutBox(HINSTANCE instance, HWND parent) {
    const INT_PTR result =
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_ABOUT_BOX), parent, AboutDialogProc, 0);
    return static_cast<int>(result);
}
