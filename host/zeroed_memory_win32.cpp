#include <cstdlib>

#include "host/zeroed_memory.h"

namespace zeroed_memory {

// The C runtime's heap gives large blocks fresh pages of the system's, which
// are zero already, so calloc does not fill them again.
void* Allocate(size_t bytes) { return std::calloc(bytes, 1); }

void PreferSmallPages(void*, size_t) {}

void Free(void* block, size_t) { std::free(block); }

}  // namespace zeroed_memory
