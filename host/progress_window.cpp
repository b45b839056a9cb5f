#include "host/progress_window.h"

// Platform-independent part; the window itself lives in progress_window_native.cpp
// or progress_window_win32.cpp.

void ProgressWindow::OnMessage(unsigned int, uintptr_t, intptr_t) {}
void ProgressWindow::OnProgress(long, long) {}
bool ProgressWindow::ShouldAbort() { return false; }

intptr_t ProgressWindow::Dispatch(unsigned int message, uintptr_t wParam, intptr_t lParam) {
    OnMessage(message, wParam, lParam);
    if (message == ProgressMessage) {
        OnProgress(long(wParam), long(lParam));
    } else if (message == AbortQueryMessage) {
        int* flag = reinterpret_cast<int*>(lParam);
        if (flag != nullptr && ShouldAbort()) *flag = 1;
    }
    return 0;
}
