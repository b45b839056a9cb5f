#pragma once
/// A host window that receives a filter's progress and abort messages.
///
/// On Windows it is a real (message-only) window; natively it is a HostWindow.
/// Either way Handle() is what the host passes to ApplyFilter.

#include <cstdint>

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
