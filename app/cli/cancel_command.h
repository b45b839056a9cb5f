#pragma once
/// `selvane cancel JOBDIR`: cancels every queued or running task of a shot.

#include <ostream>
#include <string>

#include "cli/verb.h"

/// Returns 0 when nothing of the shot is left queued or running, 2 on errors.
int RunCancel(const std::string& jobFolder, std::ostream& out, std::ostream& err);

/// cancel's subcommand with its options.
Verb DeclareCancel(CLI::App& app);
