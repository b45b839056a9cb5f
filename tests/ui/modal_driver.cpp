/*
 * Runs a script of steps inside a modal loop that blocks the caller. Run publishes the script in
 * `running`, starts a thread timer and calls open; each tick goes through Tick to Advance, which
 * tries the current step and moves on once it returns true. A step that fails too often sets the
 * failure text, and GiveUp ends the thread's dialogs so that open can return. The free functions
 * find this thread's windows, read their text, and send or post input to them.
 */
#include "ui/modal_driver.h"

namespace {
// The timer callback receives no user pointer, so Tick finds its script here. Null outside Run.
ModalScript* running = nullptr;
const UINT kTickMs = 10;
const int kMaxTriesPerStep = 300;  // about three seconds

BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
    if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}
}  // namespace

ModalScript& ModalScript::Then(Step step) {
    steps_.push_back(std::move(step));
    names_.push_back("step " + std::to_string(steps_.size()));
    return *this;
}

ModalScript& ModalScript::OnWindow(const std::string& caption, HWND* window) {
    steps_.push_back([caption, window] {
        *window = FindThreadDialog(caption);
        return *window != nullptr;
    });
    names_.push_back("waiting for \"" + caption + "\" (step " + std::to_string(steps_.size()) +
                     ")");
    return *this;
}

int ModalScript::Run(const std::function<int()>& open) {
    next_ = 0;
    triesOfStep_ = 0;
    failure_.clear();
    running = this;
    UINT_PTR timer = SetTimer(nullptr, 0, kTickMs, Tick);
    int result = open();
    KillTimer(nullptr, timer);
    running = nullptr;
    if (failure_.empty() && !Finished()) failure_ = "the modal loop ended before " + names_[next_];
    return result;
}

void CALLBACK ModalScript::Tick(HWND, UINT, UINT_PTR, DWORD) {
    // A step may pump messages while it runs; running_ keeps a tick that arrives then from
    // starting the same step again.
    if (running != nullptr && !running->running_) running->Advance();
}

void ModalScript::Advance() {
    if (Finished() || !failure_.empty()) return;
    running_ = true;
    bool done = steps_[next_]();
    running_ = false;
    if (done) {
        ++next_;
        triesOfStep_ = 0;
    } else if (++triesOfStep_ > kMaxTriesPerStep) {
        // Reached on the 301st failed try in a row, since 300 are still allowed.
        failure_ = "gave up at " + names_[next_];
        GiveUp();
    }
}

void ModalScript::GiveUp() {
    // Message boxes and choosers first, then the dialog under them.
    for (int round = 0; round < 4; ++round)
        for (HWND w : ThreadWindows()) EndDialog(w, -2);
}

std::vector<HWND> ThreadWindows() {
    std::vector<HWND> list;
    EnumThreadWindows(GetCurrentThreadId(), CollectWindow, reinterpret_cast<LPARAM>(&list));
    return list;
}

HWND FindThreadDialog(const std::string& caption) {
    for (HWND w : ThreadWindows()) {
        char name[64];
        GetClassNameA(w, name, sizeof name);
        if (std::string(name) == "#32770" && WindowText(w) == caption) return w;
    }
    return nullptr;
}

std::string WindowText(HWND window) {
    char text[512] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ItemText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void PostClick(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void PostKey(HWND window, WPARAM key) {
    UINT scan = MapVirtualKeyA(static_cast<UINT>(key), 0);
    PostMessageA(window, WM_KEYDOWN, key, 1 | (scan << 16));
    // Bit 30 says the key was down before, bit 31 that it is being released; the low word is the
    // repeat count.
    PostMessageA(window, WM_KEYUP, key, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

void TypeAndEnter(HWND dialog, int editId, const std::string& text) {
    HWND edit = GetDlgItem(dialog, editId);
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    // One backspace deletes the whole selection, so the new text replaces the old.
    SendMessageA(edit, WM_CHAR, VK_BACK, 0);
    for (char c : text) SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 0);
    PostKey(edit, VK_RETURN);
}

void PostMouseClick(HWND window, int x, int y) {
    LPARAM at = MAKELPARAM(x, y);
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(window, WM_LBUTTONUP, 0, at);
}
