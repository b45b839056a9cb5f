#pragma once
/// Blocks of memory that read as zero when handed out, one file per platform.
/// A frame-sized block is taken straight from the system, whose fresh pages are
/// zero already: filling them again would touch every page twice, and the
/// rules overwrite most of what they create.

#include <cstddef>

namespace zeroed_memory {

/// `bytes` (at least 1) of zeroed memory aligned for any pixel, or null.
void* Allocate(size_t bytes);

/// Asks that a block from Allocate of the same `bytes` be mapped in small pages
/// from now on: for a block of which only a few parts will be touched, so that
/// each costs only the pages it lies in. A hint; nothing in the block changes.
void PreferSmallPages(void* block, size_t bytes);

/// Returns a block from Allocate of the same `bytes`; null does nothing.
void Free(void* block, size_t bytes);

}  // namespace zeroed_memory
