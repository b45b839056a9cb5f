#pragma once
/// The explicit stack that the spreads of the selection rules keep their pending
/// work on, and the depth-first walk that runs on it.
///
/// A spread can pass through every pixel of the image in one chain, so its depth
/// never comes from the call stack. Each entry stands for a pixel whose
/// neighbours are being examined and holds the reference value its neighbours
/// are compared with and the position of its next neighbour in the neighbourhood
/// order; the walk keeps the top's pixel, so entries need not.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "engine/stack_memory.h"
#include "engine/stop_poll.h"

/// Large blocks start on a large page and ask the system for large pages: a
/// deep spread fills tens of megabytes of stack, and taking them a small page
/// at a time costs more than a tenth of the spread. Advice only; nothing
/// depends on it being taken, and where there is none blocks are as allocated.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr size_t kLargePage = size_t(2) << 20;
#else
constexpr size_t kLargePage = 0;
#endif

/// The bytes allocated beyond a block of `bytes` so that it can start on a
/// large page.
inline size_t LargePageSlack(size_t bytes) {
    return kLargePage != 0 && bytes >= 2 * kLargePage ? kLargePage : 0;
}

/// Where a block of `bytes` starts in `raw`, allocated with LargePageSlack(bytes)
/// more.
inline void* StartOnLargePage(void* raw, size_t bytes) {
    const size_t slack = LargePageSlack(bytes);
    if (slack == 0) return raw;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + slack - 1) & ~uintptr_t(slack - 1);
    void* block = reinterpret_cast<void*>(start);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(block, bytes & ~(slack - 1), MADV_HUGEPAGE);
#endif
    return block;
}

/// For the per-pixel steps of the walks, which the compiler would otherwise
/// leave as calls once a rule's tests make them long.
#define SELVANE_ALWAYS_INLINE __attribute__((always_inline))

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
/// An entry does not hold its pixel: every entry but the first is the neighbour
/// of the entry below it at position `next - 1` of that entry, so the walk
/// keeps the top's position itself and finds the one below from it.
struct ColourStep {
    uint16_t hue, saturation, value;  ///< the reference colour, already converted
    uint8_t chromatic;
    uint8_t next;  ///< position of the next neighbour to examine, 0 ... 8
};
struct AlphaStep {
    uint16_t alpha;
    uint8_t next;
};
struct EdgeStep {
    uint16_t saturation, value;  ///< the reference strengths
    uint8_t next;
};
static_assert(sizeof(ColourStep) == 8 && sizeof(AlphaStep) == 4 && sizeof(EdgeStep) == 6,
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
        Entry* slot = Grow();
        if (slot == nullptr) return false;
        *slot = entry;
        return true;
    }
    /// A new top entry for the caller to fill, or null, pushing nothing, when
    /// memory for a new block cannot be had. Filled where it lies, an entry is
    /// not built elsewhere and copied.
    SELVANE_ALWAYS_INLINE Entry* Grow() {
        if (top_ == end_ && !NextBlock()) return nullptr;
        if (++size_ > peak_) peak_ = size_;
        return top_++;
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

    /// Empties the stack, keeping its blocks for the next spread.
    void Clear() {
        current_ = 0;
        size_ = 0;
        if (blocks_.empty()) {
            begin_ = top_ = end_ = nullptr;
            return;
        }
        begin_ = top_ = blocks_[0].data;
        end_ = begin_ + blocks_[0].capacity;
    }

    /// Empties the stack and gives its memory back.
    void Release() {
        for (const Block& b : blocks_) memory_.Free(b.raw);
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
        void* raw;  ///< as allocated; data may start further on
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
            const size_t bytes = capacity * sizeof(Entry);
            void* raw = memory_.Allocate(bytes + LargePageSlack(bytes));
            if (raw == nullptr) return false;
            blocks_.push_back(
                Block{static_cast<Entry*>(StartOnLargePage(raw, bytes)), capacity, raw});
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

/// Calls at(std::integral_constant<int, k>) for k = `first` ... 7 (`first` 0 ...
/// 8) in order until one returns true.
template <typename At>
SELVANE_ALWAYS_INLINE inline void ForEachPositionFrom(unsigned first, At&& at) {
    using std::integral_constant;
    switch (first) {
        case 0:
            if (at(integral_constant<int, 0>{})) return;
            [[fallthrough]];
        case 1:
            if (at(integral_constant<int, 1>{})) return;
            [[fallthrough]];
        case 2:
            if (at(integral_constant<int, 2>{})) return;
            [[fallthrough]];
        case 3:
            if (at(integral_constant<int, 3>{})) return;
            [[fallthrough]];
        case 4:
            if (at(integral_constant<int, 4>{})) return;
            [[fallthrough]];
        case 5:
            if (at(integral_constant<int, 5>{})) return;
            [[fallthrough]];
        case 6:
            if (at(integral_constant<int, 6>{})) return;
            [[fallthrough]];
        case 7:
            at(integral_constant<int, 7>{});
            [[fallthrough]];
        default:
            return;
    }
}

/// The neighbour positions of (x, y) that lie inside a width x height image,
/// one bit per position of the neighbourhood order.
inline unsigned PositionsInside(int x, int y, int width, int height) {
    // Most pixels lie off the border: one test each way tells them apart.
    if (unsigned(x - 1) < unsigned(width - 2) && unsigned(y - 1) < unsigned(height - 2))
        return 0xFFu;
    unsigned inside = 0xFFu;
    if (y == 0) inside &= ~0x07u;           // row offset -1: positions 0, 1, 2
    if (y == height - 1) inside &= ~0xE0u;  // row offset +1: positions 5, 6, 7
    if (x == 0) inside &= ~0x29u;           // column offset -1: positions 0, 3, 5
    if (x == width - 1) inside &= ~0x94u;   // column offset +1: positions 2, 4, 7
    return inside;
}

/// Runs one spread depth first from `first`, whose `next` is 0, at (x, y). For
/// every neighbour inside the image of the top entry, in the neighbourhood
/// order, `examine(nx, ny, index, top, claim)` makes the rule's tests against the
/// top entry's reference; when it selects the neighbour it returns true, having
/// filled the entry `claim()` gives (null when the stack cannot grow) with the
/// neighbour's own reference, and that neighbour is explored completely before
/// the top entry's next neighbour is examined. `poll` is told of the work before
/// each entry is examined, as Go(8), and ends the spread when a stop is asked
/// for. False when the spread ended early or the stack could not grow; the
/// spread then ends where it was, and the next one starts from an empty stack.
template <typename Entry, typename Examine>
bool RunSpread(SpreadStack<Entry>& stack, const Entry& first, int x, int y, int width, int height,
               const Examine& examineAll, StopPoll& poll) {
    Examine examine = examineAll;  // kept in registers, not loaded after every read
    const size_t w = size_t(width);
    // A spread that ended early left its entries; this one must never walk
    // back into them.
    stack.Clear();
    if (!stack.Push(first)) return false;
    // The work is counted here and handed to the poll when it is due to ask the
    // progress, or when the spread ends: the same queries at the same steps,
    // without the poll's counters in memory around every read.
    uint64_t counted = 0;
    uint64_t room = poll.Room();
    auto go = [&]() SELVANE_ALWAYS_INLINE {
        counted += 8;  // up to eight neighbours, each read once
        if (counted < room) return true;
        const bool more = poll.Go(counted);
        counted = 0;
        room = poll.Room();
        return more;
    };
    auto end = [&](bool complete) {
        poll.Go(counted);  // below the room: counts, asks nothing
        return complete;
    };
    int px = x;
    int py = y;
    size_t pi = size_t(x) + size_t(y) * w;
    bool fresh = true;  // the top was pushed just now: its next is 0
    for (;;) {
        Entry& top = stack.Top();
        const unsigned inside = PositionsInside(px, py, width, height);
        Entry* pushed = nullptr;
        int taken = -1;
        const size_t above = pi - w;
        const size_t below = pi + w;
        auto claim = [&]() SELVANE_ALWAYS_INLINE { return pushed = stack.Grow(); };
        // The eight positions written out, so that each one's offsets are
        // constants, from the entry's next on.
        auto at = [&](auto position) SELVANE_ALWAYS_INLINE {
            constexpr int k = decltype(position)::value;
            if (!(inside & (1u << k))) return false;
            constexpr int dx = kNeighbourhood[k].dx;
            constexpr int dy = kNeighbourhood[k].dy;
            const size_t ni = (dy < 0 ? above : dy > 0 ? below : pi) + size_t(dx);
            if (!examine(px + dx, py + dy, ni, top, claim)) return false;
            taken = k;
            return true;
        };
        // A new entry starts at position 0 with no look at its next: its own
        // copy of the eight steps. An entry with nothing left is removed
        // without counting as work.
        if (fresh) {
            if (!go()) return false;
            ForEachPositionFrom(0, at);
        } else if ((inside & (0xFFu << top.next)) != 0) {
            if (!go()) return false;
            ForEachPositionFrom(top.next, at);
        }
        if (taken >= 0) {
            if (pushed == nullptr) return end(false);
            top.next = uint8_t(taken + 1);
            pushed->next = 0;
            const NeighbourOffset o = kNeighbourhood[taken];
            px += o.dx;
            py += o.dy;
            pi += size_t(int64_t(o.dy) * int64_t(w) + o.dx);
            fresh = true;
            continue;
        }
        // The top is done: back to the entry it was reached from.
        stack.Pop();
        if (stack.Empty()) return end(true);
        fresh = false;
        const NeighbourOffset o = kNeighbourhood[stack.Top().next - 1];
        px -= o.dx;
        py -= o.dy;
        pi -= size_t(int64_t(o.dy) * int64_t(w) + o.dx);
    }
}
