#include "host/progress_window.h"

// A message-only window: SendMessageA from the same thread calls its window
// procedure directly, so the host handles each message before the filter goes on.

namespace {
const char kClassName[] = "SelvaneHostProgressWindow";

LRESULT CALLBACK ProgressWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* owner = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (owner != nullptr && message >= WM_USER) {
        return owner->Dispatch(message, wParam, lParam);
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

bool RegisterProgressClass() {
    static const bool registered = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ProgressWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassA(&wc) != 0;
    }();
    return registered;
}
}  // namespace

struct ProgressWindow::Platform {
    HWND window = nullptr;
};

ProgressWindow::ProgressWindow() : platform_(new Platform) {
    if (RegisterProgressClass())
        platform_->window = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                            GetModuleHandleA(nullptr), this);
}

ProgressWindow::~ProgressWindow() {
    if (platform_->window) DestroyWindow(platform_->window);
    delete platform_;
}

HWND ProgressWindow::Handle() const { return platform_->window; }
