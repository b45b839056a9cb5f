#pragma once
/// Blocks of memory that read as zero when handed out, one file per platform.
/// A frame-sized block is taken straight from the system, whose fresh pages are
/// zero already: filling them again would touch every page twice, and the
/// rules overwrite most of what they create.

#include <cstddef>

namespace zeroed_memory {

/// `bytes` (at least 1) of zeroed memory aligned for any pixel, or null.
void* Allocate(size_t bytes);

/// Returns a block from Allocate of the same `bytes`; null does nothing.
void Free(void* block, size_t bytes);

}  // namespace zeroed_memory
