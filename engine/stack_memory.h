#pragma once
/// The memory the spreads' stacks are made of.

#include <cstddef>
#include <new>
#include <vector>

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

/// Keeps the blocks a stack gives back for the next stack that asks for blocks
/// of the same sizes, instead of returning them to `source`. A filter run frame
/// after frame then reuses the pages of the last frame's spreads: fresh pages
/// cost a fault and the system's clearing each, about a tenth of a deep spread.
/// Kept blocks go back to the source on Release(), and on destruction; once
/// the source could not give a block, none is kept (so a short source is not
/// kept short by blocks lying idle here) until every block has gone back. One thread at a time, as
/// the engine that owns it.
class KeptStackMemory : public StackMemory {
  public:
    explicit KeptStackMemory(StackMemory& source) : source_(&source) {}
    ~KeptStackMemory() override { Release(); }
    KeptStackMemory(const KeptStackMemory&) = delete;
    KeptStackMemory& operator=(const KeptStackMemory&) = delete;

    void* Allocate(size_t bytes) noexcept override {
        for (Block& b : blocks_)
            if (!b.inUse && b.bytes == bytes) {
                b.inUse = true;
                return b.data;
            }
        void* data = source_->Allocate(bytes);
        if (data == nullptr && KeptBytes() > 0) {
            Release();
            data = source_->Allocate(bytes);
        }
        if (data == nullptr) {
            short_ = true;
            return nullptr;
        }
        try {
            blocks_.push_back(Block{data, bytes, source_, true});
        } catch (const std::bad_alloc&) {
            // Not recorded, so not kept: Free hands it straight back.
        }
        return data;
    }
    void Free(void* block) noexcept override {
        for (Block& b : blocks_)
            if (b.data == block && b.inUse) {
                // A block from a source given up meanwhile goes back to it now.
                if (b.from == source_ && !short_)
                    b.inUse = false;
                else
                    Forget(b);
                if (short_ && blocks_.empty()) short_ = false;
                return;
            }
        source_->Free(block);
    }

    /// Gives every kept block not in use back to the source.
    void Release() noexcept {
        size_t kept = 0;
        for (const Block& b : blocks_) {
            if (b.inUse)
                blocks_[kept++] = b;
            else
                b.from->Free(b.data);
        }
        blocks_.resize(kept);
        if (kept == 0) std::vector<Block>().swap(blocks_);
    }
    /// Releases what is kept and takes blocks from `source` from now on; blocks
    /// in use go back to the source they came from.
    void SetSource(StackMemory& source) noexcept {
        Release();
        source_ = &source;
    }
    /// Bytes of the blocks kept and not in use.
    size_t KeptBytes() const noexcept {
        size_t bytes = 0;
        for (const Block& b : blocks_)
            if (!b.inUse) bytes += b.bytes;
        return bytes;
    }

  private:
    struct Block {
        void* data;
        size_t bytes;
        StackMemory* from;
        bool inUse;
    };
    void Forget(Block& b) noexcept {
        b.from->Free(b.data);
        b = blocks_.back();
        blocks_.pop_back();
    }
    StackMemory* source_;
    std::vector<Block> blocks_;
    bool short_ = false;
};
