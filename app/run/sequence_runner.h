#pragma once
/// A sequence run: the frames sorted into those made already, those missing and
/// those to make, the jobs chosen for the memory, the frames made on a pool of
/// workers, and the failures and the summary said.

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "run/apply_plan.h"
#include "run/filter_plugin.h"
#include "run/filter_run.h"
#include "run/run_report.h"

/// The frames of a sequence as sorted before any work.
struct SequencePlan {
    FrameSet frames;               ///< every frame the run covers
    std::vector<FramePaths> all;   ///< those with any file on disk, held one by one
    std::vector<FramePaths> todo;  ///< those to make
    FrameSet missing;              ///< those whose input is not there: only counted
    size_t skipped = 0;            ///< made already with these settings
};

/// A sequence run's first step, before anything reads a frame: the frames it
/// covers found on disk and checked as PrepareRun checks them, and what a stopped
/// run left half replaced put back (`restored` gets those frames). False with
/// `error` set.
bool PlanSequence(const ApplyOptions& o, SequencePlan& plan, std::set<long>& restored,
                  std::ostream& err, std::string& error);

/// Runs the frames PlanSequence found. Returns an ExitStatus: the worst frame's.
/// `description` is what a frame's outputs depend on beside its files, as its
/// record keeps it (the block and the options that change what is read or
/// written); `budget` the memory the run may use; `converted` the colours
/// converted into the frames' colour space.
int RunSequence(const ApplyOptions& o, SequencePlan& plan, const std::set<long>& restored,
                const std::string& description, double budget, FilterPlugin& plugin,
                const FilterSettings& settings, const ChannelNeeds& needs,
                const std::vector<ConvertedColour>& converted, std::ostream& out,
                std::ostream& err);
