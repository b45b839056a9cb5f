#pragma once
// A progress window that records every message it receives and sets the abort
// flag when asked after a chosen row or at a chosen query.

#include <cstdint>
#include <vector>

#include "host/progress_window.h"

class RecordingProgressWindow : public ProgressWindow {
  public:
    struct Message {
        unsigned int message;
        uintptr_t wParam;
        intptr_t lParam;
    };

    /// Answers stop to the abort query that follows the progress of `row`; -1 never.
    void AbortAfterRow(long row) { abortRow_ = row; }
    /// Answers stop to the n-th abort query (0-based); -1 never.
    void AbortAtQuery(long n) { abortQuery_ = n; }

    const std::vector<Message>& Messages() const { return messages_; }
    long ProgressCount() const;
    void Clear() {
        messages_.clear();
        lastRow_ = -1;
        queries_ = 0;
    }

    void OnMessage(unsigned int message, uintptr_t wParam, intptr_t lParam) override;
    void OnProgress(long row, long lastRow) override;
    bool ShouldAbort() override;

  private:
    std::vector<Message> messages_;
    long abortRow_ = -1;
    long abortQuery_ = -1;
    long lastRow_ = -1;
    long queries_ = 0;
};
