#include "host/progress_window.h"

// Without a window system the handle names a host object, and SendMessageA calls
// its handler on the calling thread.

HostWindow::~HostWindow() = default;

LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return hWnd ? hWnd->HandleMessage(message, wParam, lParam) : 0;
}

struct ProgressWindow::Platform final : HostWindow {
    explicit Platform(ProgressWindow* owner) : owner(owner) {}
    intptr_t HandleMessage(unsigned int message, uintptr_t wParam, intptr_t lParam) override {
        return owner->Dispatch(message, wParam, lParam);
    }
    ProgressWindow* owner;
};

ProgressWindow::ProgressWindow() : platform_(new Platform(this)) {}
ProgressWindow::~ProgressWindow() { delete platform_; }
HWND ProgressWindow::Handle() const { return platform_; }
