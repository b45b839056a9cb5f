#include <sys/mman.h>

#include <cstdlib>

#include "host/zeroed_memory.h"

namespace {
// Below this a block comes from the heap, which may hand back memory freed
// earlier; above it from the kernel, in pages that are mapped on first touch.
// Under AddressSanitizer every block comes from the heap, whose blocks it
// guards, so that a read past a frame's end is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMappedFrom = ~size_t(0);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kMappedFrom = ~size_t(0);
#else
constexpr size_t kMappedFrom = size_t(1) << 21;
#endif
#else
constexpr size_t kMappedFrom = size_t(1) << 21;
#endif
}  // namespace

namespace zeroed_memory {

void* Allocate(size_t bytes) {
    if (bytes < kMappedFrom) return std::calloc(bytes, 1);
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Large pages cut the faults a frame's first pass takes, and the cost of
    // giving the block back, by a factor of hundreds. Only a hint: a system
    // without them maps small pages.
    (void)madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void PreferSmallPages(void* block, size_t bytes) {
    if (block != nullptr && bytes >= kMappedFrom) (void)madvise(block, bytes, MADV_NOHUGEPAGE);
}

void Free(void* block, size_t bytes) {
    if (block == nullptr) return;
    if (bytes < kMappedFrom)
        std::free(block);
    else
        (void)munmap(block, bytes);
}

}  // namespace zeroed_memory
