#pragma once
/// A sequence run: the frames sorted into those made already, those missing and
/// those to make, the jobs chosen for the memory, the frames made on a pool of
/// workers, and the failures and the summary said.

#include <ostream>
#include <string>
#include <vector>

#include "run/apply_plan.h"
#include "run/filter_plugin.h"
#include "run/filter_run.h"
#include "run/run_report.h"

/// Returns an ExitStatus: the worst frame's. `description` is what a frame's
/// outputs depend on beside its files, as its record keeps it (the block and the
/// options that change what is read or written); `budget` the memory the run
/// may use; `converted` the colours converted into the frames' colour space.
int RunSequence(const ApplyOptions& o, const std::string& description, double budget,
                FilterPlugin& plugin, const FilterSettings& settings, const ChannelNeeds& needs,
                const std::vector<ConvertedColour>& converted, std::ostream& out,
                std::ostream& err);
