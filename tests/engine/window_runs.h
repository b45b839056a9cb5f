#pragma once
// The engine driven through a host progress window, as the plug-in drives it,
// so that tests see the messages the host would see.

#include "engine/selection_engine.h"
#include "plugin/window_progress.h"

inline int RunWithWindow(SelectionEngine& engine, Bitmap* frame, HWND window) {
    WindowProgress progress(window);
    return engine.Run(frame, progress);
}

inline int BuildSelectionWithWindow(SelectionEngine& engine, HWND window) {
    WindowProgress progress(window);
    return engine.BuildSelection(progress);
}
