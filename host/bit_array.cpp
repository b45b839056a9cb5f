#include "host/bit_array.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {
BitArray::Allocator heap;
// Masks may be allocated from several threads (one filter per worker).
std::atomic<BitArray::Allocator*> installed{nullptr};

uint64_t* AllocateWords(size_t count) {
    BitArray::Allocator* allocator = installed.load();
    return (allocator ? allocator : &heap)->Allocate(count);
}
}  // namespace

BitArray::Allocator::~Allocator() = default;

uint64_t* BitArray::Allocator::Allocate(size_t count) { return new (std::nothrow) uint64_t[count]; }

void BitArray::SetAllocator(Allocator* allocator) { installed = allocator; }

BitArray::BitArray(size_t bits) { SetSize(bits); }

BitArray::BitArray(const BitArray& other) { *this = other; }

BitArray::~BitArray() { delete[] words_; }

bool BitArray::SetSize(size_t bits) {
    const size_t count = (bits + 63) / 64;
    if (count != WordCount() || words_ == nullptr) {
        delete[] words_;
        words_ = nullptr;
        size_ = 0;
        if (count == 0) return true;
        words_ = AllocateWords(count);
        if (words_ == nullptr) return false;
    }
    size_ = bits;
    ClearAll();
    return true;
}

void BitArray::SetAll() {
    if (words_ == nullptr) return;
    std::fill(words_, words_ + WordCount(), ~uint64_t(0));
    TrimLastWord();
}

void BitArray::ClearAll() {
    if (words_ == nullptr) return;
    std::fill(words_, words_ + WordCount(), uint64_t(0));
}

void BitArray::TrimLastWord() {
    const size_t tail = size_ & 63;
    if (tail != 0) words_[WordCount() - 1] &= (uint64_t(1) << tail) - 1;
}

BitArray& BitArray::operator=(const BitArray& other) {
    if (this == &other) return *this;
    if (other.size_ != size_ && !SetSize(other.size_)) return *this;
    if (size_ != 0) std::memcpy(words_, other.words_, WordCount() * sizeof(uint64_t));
    return *this;
}

bool BitArray::operator==(const BitArray& other) const {
    return size_ == other.size_ &&
           (size_ == 0 || std::memcmp(words_, other.words_, WordCount() * sizeof(uint64_t)) == 0);
}

size_t BitArray::NumberSet() const {
    size_t n = 0;
    for (size_t w = 0; w < WordCount(); ++w) n += size_t(__builtin_popcountll(words_[w]));
    return n;
}
