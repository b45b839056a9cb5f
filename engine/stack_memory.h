#pragma once
/// The memory the spreads' stacks are made of.

#include <cstddef>
#include <new>

/// Where spread stacks get their blocks: the free store unless the engine's
/// owner supplies another source (a memory budget, or a test's failing one).
class StackMemory {
  public:
    virtual ~StackMemory() = default;
    /// `bytes` of memory aligned for any entry, or null when it cannot be had.
    virtual void* Allocate(size_t bytes) noexcept { return ::operator new(bytes, std::nothrow); }
    virtual void Free(void* block) noexcept { ::operator delete(block); }

    /// The free store; it holds no state, so every run and thread may share it.
    static StackMemory& FreeStore() {
        static StackMemory memory;
        return memory;
    }
};
