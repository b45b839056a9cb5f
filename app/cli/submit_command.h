#pragma once
/// `selvane submit`: a sequence sent to the job manager as one array job, a task
/// per chunk of frames, each running `selvane apply` on its chunk; and
/// `submit --resume`, which sends again only the frames not yet written.

#include <ostream>
#include <string>
#include <vector>

#include "cli/apply_options.h"
#include "cli/verb.h"
#include "farm/job_folder.h"

struct SubmitOptions {
    ApplyOptions apply;  ///< what each task's apply takes; --jobs comes from the task's CPUs
    ResourceRequest request;
    std::string jobFolder;  ///< empty: beside the output
    std::string resume;     ///< a job folder to resume
    bool dryRun = false;
    std::vector<std::string>
        applyOptionsGiven;                  ///< apply's options named on the line, for --resume
    std::vector<std::string> requestGiven;  ///< the resource options named on the line
};

/// The options of apply that each task is handed as given, from apply's declaration.
const std::vector<ForwardedOption>& ForwardedApplyOptions();

/// Returns an ExitStatus: 0 submitted (or nothing left to submit), 2 for usage,
/// input and job-manager errors, with nothing submitted.
int RunSubmit(const SubmitOptions& options, std::ostream& out, std::ostream& err);

/// Checks that files can be made in `folder` by trying it. False with `error`.
bool CheckFolderWritable(const std::string& folder, const std::string& what, std::string& error);

/// submit's subcommand with its options.
Verb DeclareSubmit(CLI::App& app);
