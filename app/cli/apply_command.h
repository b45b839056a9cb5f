#pragma once
/// `selvane apply`: runs the filter on rendered frames from files, one frame or a
/// sequence, and writes the results.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/verb.h"
#include "run/apply_plan.h"
#include "run/filter_plugin.h"
#include "run/run_report.h"

/// Returns an ExitStatus; for a sequence the worst status of any frame.
int RunApply(const ApplyOptions& options, std::ostream& out, std::ostream& err);

/// apply's subcommand with its options.
Verb DeclareApply(CLI::App& app);
