#pragma once
/// The frames to make, run on a pool of workers with a filter each: every worker
/// takes the next frame until none is left or a stop is asked for, and what each
/// frame gives back is said and counted under one lock.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <vector>

#include "run/apply_plan.h"
#include "run/failure_groups.h"
#include "run/filter_plugin.h"
#include "run/frame_step.h"
#include "run/run_summary.h"

class FramePool {
  public:
    /// `shared` is every frame's context but its filter, which each worker makes.
    FramePool(const ApplyOptions& o, FilterPlugin& plugin, const RunContext& shared,
              const std::vector<FramePaths>& todo, FailureGroups& groups, SequenceTally& tally,
              std::ostream& out, std::ostream& err);

    /// Runs every frame on `jobs` workers, this thread one of them.
    void Run(size_t jobs);

  private:
    void Work();
    void Finish(const FramePaths& paths, int status, FrameResult& result);
    void ClearLine();
    void ShowCount();

    const ApplyOptions& o_;
    FilterPlugin& plugin_;
    const RunContext& shared_;
    const std::vector<FramePaths>& todo_;
    FailureGroups& groups_;
    SequenceTally& tally_;
    std::ostream& out_;
    std::ostream& err_;
    std::FILE* terminal_;
    std::mutex lock_;
    std::atomic<size_t> next_{0};
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};
