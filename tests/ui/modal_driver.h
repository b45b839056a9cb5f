#pragma once
// Drives modal windows from inside their own modal loop, as a user would: a
// thread timer keeps firing inside DialogBoxParamA and inside any message box or
// chooser opened from it, and each tick runs the next step of a script.

#include <functional>
#include <string>
#include <vector>

#include "host/window.h"

class ModalScript {
  public:
    /// A step returns true when done, false to be tried again on the next tick
    /// (for example while the window it acts on has not opened yet). A step must
    /// not block: anything that opens a modal window is posted, not sent.
    using Step = std::function<bool()>;

    ModalScript& Then(Step step);
    /// Waits for a top-level window of this thread with `caption`, stores it in
    /// *window and then runs `step` on it.
    ModalScript& OnWindow(const std::string& caption, HWND* window);

    /// Calls `open` (which enters a modal loop) while the script runs; returns
    /// open's result. When a step keeps failing, the script gives up: it closes
    /// every window of the thread it opened and Failure() says where it stopped.
    int Run(const std::function<int()>& open);

    bool Finished() const { return next_ == steps_.size(); }
    const std::string& Failure() const { return failure_; }

  private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void Advance();
    void GiveUp();

    std::vector<Step> steps_;
    std::vector<std::string> names_;
    size_t next_ = 0;
    int triesOfStep_ = 0;
    bool running_ = false;
    std::string failure_;
};

/// A visible top-level dialog of the calling thread with this caption, or null.
HWND FindThreadDialog(const std::string& caption);
/// Every visible top-level window of the calling thread.
std::vector<HWND> ThreadWindows();

std::string WindowText(HWND window);
std::string ItemText(HWND dialog, int id);

/// A user's click on a button, radio button or check box (sent: must not open a
/// modal window).
void Click(HWND dialog, int id);
/// The same, posted: for buttons whose click may open a modal window (OK).
void PostClick(HWND dialog, int id);
/// A key pressed and released while `window` has the focus, through the queue.
void PostKey(HWND window, WPARAM key);
/// Types `text` into an edit box over what it held (focus, select all, one
/// character at a time) and presses Enter; the value is taken when the posted
/// key arrives, before the next tick.
void TypeAndEnter(HWND dialog, int editId, const std::string& text);
/// A left click at the given client point of `window`, posted.
void PostMouseClick(HWND window, int x, int y);
