#include "engine/selection_engine.h"

// The edge rule selects nothing yet; its row scan already reports progress.
int SelectionEngine::SelectEdges(HWND progressWindow) {
    int abortFlag = 0;
    for (int y = 0; y < Height(); ++y)
        if (ReportRowAndAskStop(progressWindow, y, &abortFlag)) return 0;
    return 1;
}

EdgeStrength SelectionEngine::EdgeResponse(int, int) { return EdgeStrength{0, 0}; }
