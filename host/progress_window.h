#pragma once
/// A host window that receives a filter's progress and abort messages.
///
/// On Windows it is a real (message-only) window; natively it is a HostWindow.
/// Either way Handle() is what the host passes to ApplyFilter.

#include <cstdint>
#include <vector>

#include "host/host_api.h"
#include "host/progress_messages.h"
#include "host/window.h"


class HOST_API ProgressWindow {
public:
    ProgressWindow();
    virtual ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    /// The handle to pass to ApplyFilter; null if the window could not be made.
    HWND Handle() const;

    /// Called for every message the window receives.
    virtual void OnMessage(unsigned int message, uintptr_t wParam, intptr_t lParam);
    /// Called for ProgressMessage.
    virtual void OnProgress(long row, long lastRow);
    /// Called for AbortQueryMessage; a true answer sets the filter's abort flag.
    virtual bool ShouldAbort();

    /// Routes one message to the handlers above; the platform window calls it.
    intptr_t Dispatch(unsigned int message, uintptr_t wParam, intptr_t lParam);

private:
    struct Platform;
    Platform* platform_;
};

/// A progress window for tests: records every message it receives and sets the
/// abort flag when asked after a chosen row.
class HOST_API RecordingProgressWindow : public ProgressWindow {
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
    void Clear() { messages_.clear(); lastRow_ = -1; queries_ = 0; }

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
