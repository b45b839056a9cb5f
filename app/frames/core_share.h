#pragma once
/// The cores a run shares between its frames in flight and the chunks inside
/// each: a frame's chunks are decoded and encoded on its share of the cores,
/// which grows as the frames beside it finish, so the last frames of a shot
/// keep every core busy as the first ones do.

#include <OpenImageIO/thread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

/// The run's cores and the frames in flight on them, with the pool their
/// chunks' threads come from.
class CoreShare {
  public:
    explicit CoreShare(int cores);
    ~CoreShare();
    CoreShare(const CoreShare&) = delete;
    CoreShare& operator=(const CoreShare&) = delete;

    int Cores() const { return cores_; }
    int FramesInFlight() const { return frames_; }
    /// A frame's share now: the cores over the frames in flight, rounded up so
    /// that none is left idle.
    int Fair() const;
    /// The pool of the run's chunk threads (one fewer than the cores: the
    /// frame's own thread works too), made when first asked for.
    OIIO::thread_pool* Pool();

  private:
    friend class FrameCores;
    const int cores_;
    std::atomic<int> frames_{0};
    std::mutex lock_;
    std::unique_ptr<OIIO::thread_pool> pool_;
};

/// One frame's part of the share, held by the thread that runs the frame from
/// its start to its end. Its memory was planned for `planned` threads; a wider
/// share is taken only as far as `widen(threads)` says the budget holds that
/// many threads' buffers (it keeps what it took until the frame ends).
class FrameCores {
  public:
    FrameCores(CoreShare& share, int planned, std::function<bool(int)> widen);
    ~FrameCores();
    FrameCores(const FrameCores&) = delete;
    FrameCores& operator=(const FrameCores&) = delete;

    /// The threads the frame's chunks may use now, and widens its hold when
    /// its share has grown.
    int Threads();
    OIIO::thread_pool* Pool() { return share_.Pool(); }

  private:
    CoreShare& share_;
    int held_;
    std::function<bool(int)> widen_;
};

/// Where the calling thread's chunks run: on its frame's share when it holds
/// one, else on OpenImageIO's own pool at its thread count, as a lone frame.
struct ChunkThreads {
    int threads = 1;
    OIIO::thread_pool* pool = nullptr;  ///< null: OpenImageIO's default pool
};
ChunkThreads ChunkThreadsNow();
