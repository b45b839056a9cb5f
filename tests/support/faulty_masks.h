#pragma once
// Bit-set memory that runs short on request: the allocation numbered n fails.

#include <atomic>

#include "host/bit_array.h"

class FaultyMasks : public BitArray::Allocator {
  public:
    ~FaultyMasks() override;
    uint64_t* Allocate(size_t count) override;

    /// The allocation numbered n (0-based, counted from now) fails; -1 for none.
    void FailAllocationNumber(long n);
    /// Allocations made since the last FailAllocationNumber call.
    long AllocationCount() const { return allocations_; }

  private:
    // Filters on several threads may allocate masks at once.
    std::atomic<long> allocations_{0};
    std::atomic<long> failNumber_{-1};
};

/// This program's allocator, installed for every bit set by the call.
FaultyMasks& TestMasks();
