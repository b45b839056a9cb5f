#include "support/faulty_masks.h"

FaultyMasks::~FaultyMasks() { BitArray::SetAllocator(nullptr); }

uint64_t* FaultyMasks::Allocate(size_t count) {
    const long number = allocations_++;
    if (number == failNumber_) return nullptr;
    return BitArray::Allocator::Allocate(count);
}

void FaultyMasks::FailAllocationNumber(long n) {
    allocations_ = 0;
    failNumber_ = n;
}

FaultyMasks& TestMasks() {
    static FaultyMasks allocator;
    BitArray::SetAllocator(&allocator);
    return allocator;
}
