#pragma once
/// `selvane status JOBDIR`: where every frame of a submitted shot stands, from the
/// files written, the tasks' logs and the job manager's view of the tasks.

#include <ostream>
#include <string>

#include "cli/verb.h"
#include "farm/job_folder.h"
#include "farm/shot_state.h"

/// The report as people read it, and as JSON for scripts.
std::string StatusText(const JobFolder& folder, const ShotReport& report);
std::string StatusJson(const JobFolder& folder, const ShotReport& report);

/// Text as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

/// Prints the report; returns 0 only when every frame is written, 1 when some
/// are not, 2 when JOBDIR is no job folder.
int RunStatus(const std::string& jobFolder, bool json, std::ostream& out, std::ostream& err);

/// status' subcommand with its options.
Verb DeclareStatus(CLI::App& app);
