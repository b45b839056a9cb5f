#pragma once
/// The explicit stack that the spreads of the selection rules keep their pending
/// work on, and the depth-first walk that runs on it.
///
/// A spread can pass through every pixel of the image in one chain, so its depth
/// never comes from the call stack. Each entry holds a pixel whose neighbours
/// are being examined, the reference value its neighbours are compared with, and
/// the position of its next neighbour in the neighbourhood order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/stack_memory.h"

/// The neighbourhood order: row offset -1, 0, +1 outer, column offset -1, 0, +1
/// inner, the pixel itself left out. Every rule visits neighbours in this order.
struct NeighbourOffset {
    int dx;
    int dy;
};
constexpr NeighbourOffset kNeighbourhood[8] = {
    {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1},
};

/// Entries of the three spreads, kept small: a deep spread holds one per pixel.
/// Coordinates fit 16 bits because the host's images do.
struct ColourStep {
    uint16_t x, y;
    uint16_t hue, saturation, value;  ///< the reference colour, already converted
    uint8_t chromatic;
    uint8_t next;  ///< position of the next neighbour to examine, 0 ... 8
};
struct AlphaStep {
    uint16_t x, y;
    uint16_t alpha;
    uint8_t next;
};
struct EdgeStep {
    uint16_t x, y;
    uint16_t saturation, value;  ///< the reference strengths
    uint8_t next;
};
static_assert(sizeof(ColourStep) == 12 && sizeof(AlphaStep) == 8 && sizeof(EdgeStep) == 10,
              "spread entries stay small");

/// A stack of trivially copyable entries held in blocks that never move. Block
/// sizes grow geometrically up to a limit, so a deep spread allocates a few dozen
/// times, never copies what it has pushed, and holds at most one block more
/// than it uses. Blocks are kept between the spreads of one run (small spreads
/// then allocate nothing) and given back by Release().
template <typename Entry>
class SpreadStack {
    static_assert(std::is_trivial<Entry>::value, "entries live in raw blocks");

  public:
    static constexpr size_t kFirstBlock = size_t(1) << 10;
    static constexpr size_t kLargestBlock = size_t(1) << 20;

    explicit SpreadStack(StackMemory& memory) : memory_(memory) {}
    ~SpreadStack() { Release(); }
    SpreadStack(const SpreadStack&) = delete;
    SpreadStack& operator=(const SpreadStack&) = delete;

    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }
    /// The most entries held at once since the last Release().
    size_t Peak() const { return peak_; }
    /// Bytes of the blocks held now.
    size_t ReservedBytes() const { return reserved_ * sizeof(Entry); }

    /// False, pushing nothing, when memory for a new block cannot be had.
    bool Push(const Entry& entry) {
        if (top_ == end_ && !NextBlock()) return false;
        *top_++ = entry;
        if (++size_ > peak_) peak_ = size_;
        return true;
    }
    Entry& Top() { return top_[-1]; }
    void Pop() {
        --top_;
        --size_;
        if (top_ == begin_ && current_ > 0) {
            --current_;
            begin_ = blocks_[current_].data;
            end_ = top_ = begin_ + blocks_[current_].capacity;
        }
    }

    /// Empties the stack and gives its memory back.
    void Release() {
        for (const Block& b : blocks_) memory_.Free(b.data);
        blocks_.clear();
        blocks_.shrink_to_fit();
        begin_ = top_ = end_ = nullptr;
        current_ = 0;
        size_ = peak_ = reserved_ = 0;
    }

  private:
    struct Block {
        Entry* data;
        size_t capacity;
    };

    bool NextBlock() {
        const size_t next = begin_ == nullptr ? 0 : current_ + 1;
        if (next == blocks_.size()) {
            const size_t capacity = blocks_.empty()
                                        ? kFirstBlock
                                        : std::min(blocks_.back().capacity * 2, kLargestBlock);
            try {
                blocks_.reserve(blocks_.size() + 1);
            } catch (const std::bad_alloc&) {
                return false;
            }
            void* data = memory_.Allocate(capacity * sizeof(Entry));
            if (data == nullptr) return false;
            blocks_.push_back(Block{static_cast<Entry*>(data), capacity});
            reserved_ += capacity;
        }
        current_ = next;
        begin_ = top_ = blocks_[next].data;
        end_ = begin_ + blocks_[next].capacity;
        return true;
    }

    StackMemory& memory_;
    std::vector<Block> blocks_;
    Entry* begin_ = nullptr;
    Entry* top_ = nullptr;
    Entry* end_ = nullptr;
    size_t current_ = 0;
    size_t size_ = 0;
    size_t peak_ = 0;
    size_t reserved_ = 0;
};

/// The neighbour positions of (x, y) that lie inside a width x height image,
/// one bit per position of the neighbourhood order.
inline unsigned PositionsInside(int x, int y, int width, int height) {
    unsigned inside = 0xFFu;
    if (y == 0) inside &= ~0x07u;           // row offset -1: positions 0, 1, 2
    if (y == height - 1) inside &= ~0xE0u;  // row offset +1: positions 5, 6, 7
    if (x == 0) inside &= ~0x29u;           // column offset -1: positions 0, 3, 5
    if (x == width - 1) inside &= ~0x94u;   // column offset +1: positions 2, 4, 7
    return inside;
}

/// Runs one spread depth first from `first`, whose `next` is 0. For every
/// neighbour inside the image of the top entry, in the neighbourhood order,
/// `examine(nx, ny, index, top, step)` makes the rule's tests against the top
/// entry's reference; when it selects the neighbour it returns true with the
/// neighbour's own reference in `step`, and that neighbour is explored
/// completely before the top entry's next neighbour is examined. `go(steps)`
/// is told of the work before each entry is examined and ends the spread by
/// returning false. False when the spread ended early or the stack could not
/// grow; the spread then ends where it was.
template <typename Entry, typename Examine, typename Go>
bool RunSpread(SpreadStack<Entry>& stack, Entry first, int width, int height, Examine&& examine,
               Go&& go) {
    const int64_t w = width;
    int64_t offsets[8];
    for (int k = 0; k < 8; ++k) offsets[k] = kNeighbourhood[k].dy * w + kNeighbourhood[k].dx;

    if (!stack.Push(first)) return false;
    while (!stack.Empty()) {
        if (!go(8)) return false;  // up to eight neighbours, each read once
        Entry& top = stack.Top();
        const int px = top.x;
        const int py = top.y;
        const size_t base = size_t(px) + size_t(py) * size_t(width);
        unsigned todo = PositionsInside(px, py, width, height) & (0xFFu << top.next);
        Entry step{};
        bool selected = false;
        while (todo != 0) {
            const int k = __builtin_ctz(todo);
            todo &= todo - 1;
            const int nx = px + kNeighbourhood[k].dx;
            const int ny = py + kNeighbourhood[k].dy;
            if (examine(nx, ny, size_t(int64_t(base) + offsets[k]), top, step)) {
                step.x = uint16_t(nx);
                step.y = uint16_t(ny);
                top.next = uint8_t(k + 1);
                selected = true;
                break;
            }
        }
        // An entry with nothing left to examine goes before its successor is
        // pushed: the order is the same and the stack stays shallower.
        if (todo == 0) stack.Pop();
        if (selected && !stack.Push(step)) return false;
    }
    return true;
}
