/*
 * Cancels what is still live of a submitted shot and says what became of each job. The job folder
 * names the shot and leads to its manager, whose task states are gathered into a count of live
 * tasks per job; those job IDs go to the manager in one call, and its outcomes are printed. A
 * failure before that call returns an input error with nothing cancelled.
 */
#include "cli/cancel_command.h"

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <vector>

#include "cli/verb.h"
#include "farm/job_folder.h"
#include "farm/job_manager.h"
#include "farm/shot_state.h"
#include "farm/slurm_client.h"
#include "files/exit_status.h"
#include "files/json_text.h"
#include "files/report_error.h"

namespace {

/// What became of each job, one line each; the jobs the manager no longer
/// gives to this shot are said, not passed over.
void SayCancelled(const std::vector<std::string>& jobs, const std::vector<CancelOutcome>& outcomes,
                  const std::map<std::string, size_t>& live, const std::string& managerName,
                  std::ostream& out) {
    std::string list;
    size_t tasks = 0;
    // outcomes[k] belongs to jobs[k], so both lists must have the same length and order.
    for (size_t k = 0; k < jobs.size(); ++k) {
        if (outcomes[k] != CancelOutcome::Cancelled) continue;
        list += (list.empty() ? "" : ", ") + jobs[k];
        tasks += live.at(jobs[k]);
    }
    if (!list.empty())
        out << "cancelled job " << list << " (" << tasks << " task" << (tasks == 1 ? "" : "s")
            << " queued or running); frames already written stay, the rest can be sent again "
               "with selvane submit --resume\n";
    for (size_t k = 0; k < jobs.size(); ++k) {
        if (outcomes[k] == CancelOutcome::NotTheShots)
            out << "job " << jobs[k] << " is not this shot's now (" << managerName
                << " gives its ID to another job); left alone\n";
        else if (outcomes[k] == CancelOutcome::Ended)
            out << "job " << jobs[k] << " ended before it was cancelled; nothing to cancel\n";
    }
}

}  // namespace

int RunCancel(const std::string& jobFolder, std::ostream& out, std::ostream& err) {
    JobFolder folder;
    std::string error;
    if (!ReadJobFolder(jobFolder, folder, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    const JobManager* manager = ManagerOf(folder, error);
    if (!manager) {
        ReportError(err, error);
        return ExitInputError;
    }
    const ShotReport report = CollectShotReport(folder);
    // Without the manager's answer, live tasks could pass for finished ones and the shot be
    // reported as having nothing to cancel.
    if (!report.managerProblem.empty()) {
        ReportError(err, report.managerProblem);
        return ExitInputError;
    }
    // A job gets an entry only with its first live task: three live tasks in job 41 and none in 42
    // give {41: 3}, so an empty map means nothing is live.
    std::map<std::string, size_t> live;  // live tasks of each job
    for (const TaskReport& t : report.tasks)
        if (t.known && TaskIsLive(t.manager.state)) ++live[t.jobId];
    if (live.empty()) {
        out << "nothing to cancel: no task of this shot is queued or running\n";
        return ExitSuccess;
    }
    std::vector<std::string> jobs;
    for (const auto& [job, count] : live) jobs.push_back(job);
    std::vector<CancelOutcome> outcomes;
    // The job name and owner go with the IDs because a manager may have given an ID to another job
    // since.
    if (!manager->Cancel(jobs, ShotJobName(folder.shot.output), folder.owner, outcomes, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    SayCancelled(jobs, outcomes, live, manager->Name(), out);
    return ExitSuccess;
}

Verb DeclareCancel(CLI::App& app) {
    // Parsing fills this string after the function has returned; the lambda's shared copy keeps it
    // alive until the verb runs.
    auto folder = std::make_shared<std::string>();
    CLI::App* command =
        app.add_subcommand("cancel", "Cancel every queued or running task of a submitted shot.");
    command->add_option("JOBDIR", *folder, "The shot's job folder")->required();
    return {command, [folder](std::ostream& out, std::ostream& err) {
                return RunCancel(*folder, out, err);
            }};
}
