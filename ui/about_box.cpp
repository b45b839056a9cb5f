#include "ui/about_box.h"

#include "plugin/library_entry.h"
#include "plugin/selvane_filter.h"

#if defined(_WIN32)

#include "host/custom_controls.h"
#include "resources/resource_ids.h"

namespace {
const WORD kAboutTemplate = IDD_ABOUT_BOX;
}  // namespace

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

int SelvaneFilter::OpenAboutBox(HWND parent) {
    INT_PTR result = DialogBoxParamA(LibraryInstance(), MAKEINTRESOURCEA(kAboutTemplate), parent,
                                     AboutDialogProc, reinterpret_cast<LPARAM>(this));
    return static_cast<int>(result);
}

#else

// No window system natively: the box fails to open, as DialogBoxParamA reports it.
int SelvaneFilter::OpenAboutBox(HWND) { return -1; }

#endif
