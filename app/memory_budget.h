#pragma once
/// Memory for a whole run: what one frame needs, estimated from its files'
/// headers before any pixel is decoded, and a gate that starts a frame only when
/// it fits beside the frames already in flight.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/filter_settings.h"

/// The bytes a run may hold at once: SELVANE_MEMORY_BUDGET when set (bytes, or
/// with a K, M or G suffix), else the memory the system reports available (and
/// the control group allows), less a margin.
double MemoryBudget();

/// Bytes one frame of `pixels` pixels needs from reading to writing, when its
/// input files hold `storedBytesPerPixel` bytes a pixel as decoded, under
/// `settings` (each rule's spread has its own peak).
double FrameMemoryEstimate(double pixels, double storedBytesPerPixel,
                           const FilterSettings& settings);

/// Reads the headers of a frame's files (`colour`, and the sidecars when not
/// empty) and estimates its memory. False with `error` naming the file when a
/// header cannot be read.
bool EstimateFrameMemory(const std::string& colour, const std::string& objectIds,
                         const std::string& effectsIds, const FilterSettings& settings,
                         double& bytes, std::string& error);

/// "1.5 GiB", "300 MiB": a size for messages.
std::string MemoryText(double bytes);

/// Frames in flight and the bytes they hold.
class MemoryGate {
  public:
    explicit MemoryGate(double budget) : budget_(budget) {}

    /// Waits until `bytes` fit beside the frames in flight (a frame alone always
    /// starts when it fits the budget). False, at once, when `bytes` exceed the
    /// whole budget, or when a stop was requested while waiting.
    bool Acquire(double bytes);
    void Release(double bytes);
    double Budget() const { return budget_; }

  private:
    double budget_;
    double inFlight_ = 0;
    std::mutex lock_;
    std::condition_variable freed_;
};
