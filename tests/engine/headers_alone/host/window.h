// Stands in for the host's window header while the engine's headers are
// compiled on their own: the engine must not reach it.
#error "an engine header includes host/window.h"
