#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host_api.h"

/// A plain bit set indexed from 0. Storage comes from the heap without throwing:
/// when it cannot be had the set is left with 0 bits and SetSize says so.
class HOST_API BitArray {
public:
    BitArray() = default;
    /// Creates a set of `bits` clear bits; GetSize() is 0 if memory was short.
    explicit BitArray(size_t bits);
    BitArray(const BitArray& other);
    ~BitArray();

    /// Resizes to `bits` clear bits. Returns false, leaving 0 bits, when memory
    /// cannot be had.
    bool SetSize(size_t bits);
    size_t GetSize() const { return size_; }

    void SetAll();
    void ClearAll();
    void Set(size_t i) { words_[i >> 6] |= uint64_t(1) << (i & 63); }
    void Clear(size_t i) { words_[i >> 6] &= ~(uint64_t(1) << (i & 63)); }
    int operator[](size_t i) const { return int((words_[i >> 6] >> (i & 63)) & 1); }

    /// Copies size and bits. If memory for a larger size cannot be had the target
    /// is left with 0 bits.
    BitArray& operator=(const BitArray& other);
    bool operator==(const BitArray& other) const;
    bool operator!=(const BitArray& other) const { return !(*this == other); }

    /// Number of set bits.
    size_t NumberSet() const;

    /// The bits as 64-bit words, bit i in word i / 64 at position i % 64. Bits past
    /// GetSize() in the last word are always clear.
    const uint64_t* Words() const { return words_; }
    size_t WordCount() const { return (size_ + 63) / 64; }

    /// Where bit sets get their words. This one takes them from the heap; a
    /// program may install its own (SetAllocator), e.g. one standing in for a
    /// host whose memory runs short.
    class HOST_API Allocator {
    public:
        virtual ~Allocator();
        /// `count` words, or null when they cannot be had. The words are released
        /// with delete[], so an override hands out what this one gives, or null.
        virtual uint64_t* Allocate(size_t count);
    };
    /// The allocator of every bit set from now on; null for the heap. It must
    /// outlive the allocations it is asked for.
    static void SetAllocator(Allocator* allocator);

private:
    void TrimLastWord();

    uint64_t* words_ = nullptr;
    size_t size_ = 0;
};
