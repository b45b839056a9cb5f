#include "cli/cancel_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <set>

#include "cli/verb.h"
#include "farm/job_folder.h"
#include "farm/job_manager.h"
#include "farm/shot_state.h"
#include "farm/slurm_client.h"
#include "files/exit_status.h"
#include "files/json_text.h"
#include "files/report_error.h"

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
    if (!report.managerProblem.empty()) {
        ReportError(err, report.managerProblem);
        return ExitInputError;
    }
    std::set<std::string> live;
    size_t tasks = 0;
    for (const TaskReport& t : report.tasks)
        if (t.known && TaskIsLive(t.manager.state)) {
            live.insert(t.jobId);
            ++tasks;
        }
    if (live.empty()) {
        out << "nothing to cancel: no task of this shot is queued or running\n";
        return ExitSuccess;
    }
    const std::vector<std::string> jobs(live.begin(), live.end());
    if (!manager->Cancel(jobs, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    std::string list;
    for (const std::string& j : jobs) list += (list.empty() ? "" : ", ") + j;
    out << "cancelled job " << list << " (" << tasks << " task" << (tasks == 1 ? "" : "s")
        << " queued or running); frames already written stay, the rest can be sent again with "
           "selvane submit --resume\n";
    return ExitSuccess;
}

Verb DeclareCancel(CLI::App& app) {
    auto folder = std::make_shared<std::string>();
    CLI::App* command =
        app.add_subcommand("cancel", "Cancel every queued or running task of a submitted shot.");
    command->add_option("JOBDIR", *folder, "The shot's job folder")->required();
    return {command, [folder](std::ostream& out, std::ostream& err) {
                return RunCancel(*folder, out, err);
            }};
}
