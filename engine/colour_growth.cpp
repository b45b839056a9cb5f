#include "engine/selection_engine.h"

// The colour and alpha rules select nothing yet.
void SelectionEngine::GrowByColor(int, int) {}
void SelectionEngine::GrowByAlpha(int, int) {}
