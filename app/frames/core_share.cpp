#include "frames/core_share.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <utility>

namespace {

/// The frame the calling thread runs, when it holds a share.
thread_local FrameCores* current = nullptr;

}  // namespace

CoreShare::CoreShare(int cores) : cores_(std::max(1, cores)) {}

CoreShare::~CoreShare() = default;

int CoreShare::Fair() const {
    const int frames = std::max(1, frames_.load());
    return (cores_ + frames - 1) / frames;
}

OIIO::thread_pool* CoreShare::Pool() {
    std::lock_guard<std::mutex> hold(lock_);
    // Apart from OpenImageIO's default pool, which the frames' other loops use
    // at their planned width, and which may not be resized while any runs.
    if (!pool_) pool_ = std::make_unique<OIIO::thread_pool>(cores_ - 1);
    return pool_.get();
}

FrameCores::FrameCores(CoreShare& share, int planned, std::function<bool(int)> widen)
    : share_(share), held_(std::max(1, planned)), widen_(std::move(widen)) {
    ++share_.frames_;
    // A worker runs one frame at a time; the first one held is its own.
    if (!current) current = this;
}

FrameCores::~FrameCores() {
    --share_.frames_;
    if (current == this) current = nullptr;
}

int FrameCores::Threads() {
    const int fair = share_.Fair();
    // The widest share the budget holds, down to what the frame was planned with.
    for (int threads = fair; threads > held_; --threads)
        if (widen_(threads)) {
            held_ = threads;
            break;
        }
    return std::max(1, std::min(held_, fair));
}

ChunkThreads ChunkThreadsNow() {
    if (current) return {current->Threads(), current->Pool()};
    return {std::max(1, OIIO::get_int_attribute("threads", 1)), nullptr};
}
