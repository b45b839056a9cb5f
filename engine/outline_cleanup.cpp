#include "engine/selection_engine.h"

void SelectionEngine::HollowSelection() {}
void SelectionEngine::DropIsolatedPixels() {}
