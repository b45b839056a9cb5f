#pragma once
/// Memory for a whole run: what one frame needs, estimated from its files'
/// headers before any pixel is decoded, and a gate that starts a frame only when
/// it fits beside the frames already in flight.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/filter_settings.h"

/// A size as SELVANE_MEMORY_BUDGET spells it: a whole number of bytes, or a number
/// (a decimal point allowed) with K, M, G or T, 1024-based, an optional B after
/// it, either case: 1048576, 512M, 2G, 2GB, 1.5g. False on anything else,
/// zero and negative sizes included.
bool ParseMemorySize(const std::string& text, double& bytes);

/// The bytes a run may hold at once: SELVANE_MEMORY_BUDGET when set (an empty
/// value counts as unset), else the memory the system reports available (and the
/// control group allows), less a margin. False with `error` when the variable is
/// set to anything ParseMemorySize does not take.
bool MemoryBudget(double& bytes, std::string& error);

/// The same figure for callers past the run's own check: a variable that is not
/// a size (which a run refuses before any work) counts as unset.
double MemoryBudget();

/// What this process holds in memory now (its code and libraries included), or
/// 0 when the system does not say.
double ResidentBytes();

/// Makes the large blocks a frame allocates go back to the system as soon as
/// they are freed, so that what the process holds follows the frames in flight
/// rather than the largest any thread once held.
void ReturnLargeBlocksAtOnce();

/// What a run holds beyond what it held before its first frame and its frames'
/// own figures: library code the first frame pages in, thread stacks and heaps.
constexpr double RunOverhead = 32.0 * 1024 * 1024;

/// How a run treats each frame beyond its settings: what decides the copies it makes.
struct FrameWork {
    int threads = 1;           ///< threads the file libraries use for one frame's reads and writes
    bool hostRegion = false;   ///< the host works out the source region (several IDs, names)
    std::string outputFormat;  ///< the colour output's format ("openexr", "png"), empty for none
    std::string compression;   ///< the colour output's compression when asked for, else empty
    int sideOutputs = 0;       ///< mask and ID outputs
};

/// A frame's files as their headers give them.
struct FrameShape {
    double width = 0;
    double height = 0;
    double colourBytesPerPixel = 0;   ///< the colour image as stored
    double sidecarBytesPerPixel = 0;  ///< the ID sidecars as stored, per pixel of the frame
    double otherBytes = 0;            ///< the colour file's other parts, pages and levels
    double extraBytes = 0;    ///< what else the frame reads whole (manifests, a file of mattes)
    std::string format;       ///< the colour file's format
    std::string compression;  ///< its compression, empty when the header names none
    /// Bytes of one chunk (the rows or the tile compressed together) of the first
    /// image, and of every other part together: an EXR reader or writer keeps two
    /// chunk buffers, each with a compressor of its own, per library thread and part.
    double chunkBytes = 0;
    double otherChunkBytes = 0;
    /// Bytes the readers decode whole before handing any over (formats other than
    /// EXR, and a row of tiles).
    double wholeReadBytes = 0;
    double Pixels() const { return width * height; }
};

/// Bytes one frame of `shape` needs from reading to writing under `settings`:
/// every copy the host makes, the rule's own peak, and the file libraries'
/// buffers at `work.threads` threads.
double FrameMemoryEstimate(const FrameShape& shape, const FilterSettings& settings,
                           const FrameWork& work);

/// Reads the headers of a frame's files (`colour`, and the sidecars when not
/// empty). False with `error` naming the file when a header cannot be read.
bool ReadFrameShape(const std::string& colour, const std::string& objectIds,
                    const std::string& effectsIds, FrameShape& shape, std::string& error);

/// ReadFrameShape and FrameMemoryEstimate together.
bool EstimateFrameMemory(const std::string& colour, const std::string& objectIds,
                         const std::string& effectsIds, const FilterSettings& settings,
                         const FrameWork& work, double& bytes, std::string& error);

/// How many frames run at once, and the file libraries' threads each then has.
struct JobPlan {
    size_t jobs = 1;
    int threads = 1;
    double frameBytes = 0;  ///< one frame's estimate at those threads
};

/// The most frames of `shape` that fit in `room` together, at most `wanted` (at
/// least 1), then for each as much of its share of `cores` as library threads
/// as the room allows: threads hold buffers of their own, so frames side by side
/// come first. A frame that does not fit even alone with one thread is planned
/// all the same, to be refused with its figure.
JobPlan PlanJobs(const FrameShape& shape, const FilterSettings& settings, FrameWork work,
                 size_t wanted, size_t cores, double room);

/// "1.5 GiB", "300 MiB", "64 KiB", "10 bytes": a size for messages, never
/// rounded up to a larger unit it does not reach.
std::string MemoryText(double bytes);

/// Frames in flight and the bytes they hold.
class MemoryGate {
  public:
    /// `budget` is the run's whole budget; `held` what the process holds before
    /// any frame (its code, libraries and tables), which frames cannot use.
    explicit MemoryGate(double budget, double held = 0) : budget_(budget), held_(held) {}

    /// Waits until `bytes` fit beside the frames in flight (a frame alone always
    /// starts when it fits the room). False, at once, when `bytes` exceed the
    /// whole room, or when a stop was requested while waiting.
    bool Acquire(double bytes);
    /// Takes `bytes` only when they fit beside the frames in flight now, without
    /// waiting: for what a frame in flight may add to its share.
    bool TryAcquire(double bytes);
    void Release(double bytes);
    double Budget() const { return budget_; }
    double Held() const { return held_; }
    /// What the frames may hold together.
    double Room() const { return budget_ > held_ ? budget_ - held_ : 0; }
    /// Why a frame of `bytes` cannot start, for its message: "… and the run may use …".
    std::string TooLarge(double bytes) const;

  private:
    double budget_;
    double held_;
    double inFlight_ = 0;
    std::mutex lock_;
    std::condition_variable freed_;
};
