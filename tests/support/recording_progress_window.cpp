#include "support/recording_progress_window.h"

void RecordingProgressWindow::OnMessage(unsigned int message, uintptr_t wParam, intptr_t lParam) {
    messages_.push_back({message, wParam, lParam});
}

void RecordingProgressWindow::OnProgress(long row, long) { lastRow_ = row; }

bool RecordingProgressWindow::ShouldAbort() {
    const long query = queries_++;
    return (abortRow_ >= 0 && lastRow_ == abortRow_) || (abortQuery_ >= 0 && query == abortQuery_);
}

long RecordingProgressWindow::ProgressCount() const {
    long n = 0;
    for (const Message& m : messages_) n += m.message == ProgressMessage;
    return n;
}
