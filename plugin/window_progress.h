#pragma once
/// A run's progress sent to the host's progress window: the row message after
/// each row, then the abort query carrying the run's one abort flag.

#include "engine/run_progress.h"
#include "host/progress_messages.h"
#include "host/window.h"

class WindowProgress final : public RunProgress {
  public:
    /// A null window receives nothing and never stops the run.
    explicit WindowProgress(HWND window) : window_(window) {}

    void RowDone(int row, int lastRow) override {
        SendMessageA(window_, ProgressMessage, WPARAM(row), LPARAM(lastRow));
    }
    bool StopRequested() override {
        // The host sets the flag and never clears it, so a stop holds for the run.
        SendMessageA(window_, AbortQueryMessage, 0, reinterpret_cast<LPARAM>(&abortFlag_));
        return abortFlag_ != 0;
    }

  private:
    HWND window_;
    int abortFlag_ = 0;
};
