// Stands in for the platform header while the engine's headers are compiled on
// their own: the engine must not reach it.
#error "an engine header includes windows.h"
