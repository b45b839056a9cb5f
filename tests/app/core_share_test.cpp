// The cores a sequence shares between its frames in flight: each frame's chunks
// get its share, which grows as the frames beside it finish, only as far as the
// memory budget holds the buffers of the threads it adds.

#include "frames/core_share.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "frames/memory_budget.h"

namespace {

/// A frame whose threads' buffers cost `perThread` bytes each beyond its planned
/// ones, taken from `gate` as it widens, as a run's frame takes them.
struct Frame {
    Frame(CoreShare& share, MemoryGate& gate, int planned, double perThread)
        : gate(gate),
          cores(share, planned,
                [this, perThread](int threads) {
                    const double more = (threads - held) * perThread;
                    if (!this->gate.TryAcquire(more)) return false;
                    taken += more;
                    held = threads;
                    return true;
                }),
          held(planned) {}
    ~Frame() { gate.Release(taken); }
    MemoryGate& gate;
    FrameCores cores;
    int held;
    double taken = 0;
};

TEST(CoreShare, TheFramesLeftTakeTheCoresOfThoseThatFinished) {
    MemoryGate gate(1e12);
    CoreShare share(8);
    std::vector<std::unique_ptr<Frame>> frames;
    for (int k = 0; k < 8; ++k) frames.push_back(std::make_unique<Frame>(share, gate, 1, 1));
    EXPECT_EQ(share.FramesInFlight(), 8);
    EXPECT_EQ(frames[0]->cores.Threads(), 1) << "eight frames on eight cores: one each";
    // Frames in flight: the share of each, rounded up so no core is left idle.
    const struct {
        size_t left;
        int threads;
    } cases[] = {{6, 2}, {4, 2}, {3, 3}, {2, 4}, {1, 8}};
    for (const auto& c : cases) {
        frames.resize(c.left);
        EXPECT_EQ(share.FramesInFlight(), int(c.left));
        EXPECT_EQ(frames[0]->cores.Threads(), c.threads) << c.left << " frames in flight";
    }
    // A frame's hold only grows: when frames start again beside it, it uses its
    // share of them and keeps the memory it took until it ends.
    for (int k = 0; k < 3; ++k) frames.push_back(std::make_unique<Frame>(share, gate, 1, 1));
    EXPECT_EQ(frames[0]->cores.Threads(), 2);
    EXPECT_EQ(frames[0]->held, 8);
    frames.clear();
    EXPECT_EQ(share.FramesInFlight(), 0);
}

TEST(CoreShare, AFrameWidensOnlyAsFarAsTheBudgetHoldsItsThreadsBuffers) {
    // Two frames of 40 with 10 for each thread beyond the first: 20 bytes spare.
    MemoryGate gate(100);
    CoreShare share(8);
    ASSERT_TRUE(gate.Acquire(40));
    ASSERT_TRUE(gate.Acquire(40));
    auto first = std::make_unique<Frame>(share, gate, 1, 10);
    {
        Frame second(share, gate, 1, 10);
        // Its share is four, but the room holds two more threads' buffers.
        EXPECT_EQ(first->cores.Threads(), 3);
        EXPECT_DOUBLE_EQ(first->taken, 20);
    }
    gate.Release(40);
    // Alone, its share is every core, but the room holds 40 more: four threads more.
    EXPECT_EQ(first->cores.Threads(), 7);
    EXPECT_DOUBLE_EQ(first->taken, 60);
    EXPECT_FALSE(gate.TryAcquire(1)) << "the room is all taken";
    first.reset();
    EXPECT_TRUE(gate.TryAcquire(60)) << "what it took went back with it";
}

TEST(CoreShare, ChunksRunOnTheFramesShareOnlyOnTheThreadThatHoldsIt) {
    const int threadsBefore = OIIO::get_int_attribute("threads", 1);
    OIIO::attribute("threads", 3);
    MemoryGate gate(1e12);
    CoreShare share(6);
    const ChunkThreads none = ChunkThreadsNow();
    EXPECT_EQ(none.threads, 3) << "no frame: a lone frame's threads, as the library has them";
    EXPECT_EQ(none.pool, nullptr);
    {
        Frame frame(share, gate, 1, 1);
        const ChunkThreads held = ChunkThreadsNow();
        EXPECT_EQ(held.threads, 6);
        ASSERT_NE(held.pool, nullptr);
        EXPECT_EQ(held.pool->size(), 5) << "the frame's own thread is the sixth";
        ChunkThreads elsewhere;
        std::thread([&] { elsewhere = ChunkThreadsNow(); }).join();
        EXPECT_EQ(elsewhere.pool, nullptr) << "another thread holds no frame";
    }
    EXPECT_EQ(ChunkThreadsNow().pool, nullptr) << "the frame ended: its share with it";
    OIIO::attribute("threads", threadsBefore);
}

}  // namespace
