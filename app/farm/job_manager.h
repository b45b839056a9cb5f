#pragma once
/// The job manager a shot is sent to, as the farm commands use it: submit an
/// array of tasks, ask about them, cancel them. A job folder records which one
/// ran its shot; Slurm is the one there is, and another is one more
/// implementation of this interface.

#include <map>
#include <string>
#include <vector>

#include "farm/batch_script.h"
#include "farm/job_folder.h"
#include "farm/slurm_client.h"

class JobManager {
  public:
    virtual ~JobManager() = default;
    /// The name the job folder records ("slurm"), and the one people read ("Slurm").
    virtual const char* Key() const = 0;
    virtual const char* Name() const = 0;
    /// What the batch script reads its task's index and CPUs from.
    virtual TaskVariables Variables() const = 0;
    /// Checks the request's texts before anything is made. False with `error`
    /// naming the option.
    virtual bool CheckRequest(const ResourceRequest& request, std::string& error) const = 0;
    /// False with `error` when the manager's commands are not there to be run.
    virtual bool Reachable(std::string& error) const = 0;
    /// The command line that submits `script` as an array of `tasks`, as a dry
    /// run prints it (the script goes on standard input).
    virtual std::vector<std::string> SubmitCommand(const ResourceRequest& request, size_t tasks,
                                                   const std::string& jobName) const = 0;
    /// Submits the script file `script` as an array of `tasks`. False with
    /// `error` quoting the manager's refusal.
    virtual bool SubmitArray(const ResourceRequest& request, size_t tasks,
                             const std::string& jobName, const std::string& script,
                             std::string& jobId, std::string& error) const = 0;
    /// The first `count` tasks of `jobId`; `known` false once the manager has
    /// forgotten the job. False with `error` when it could not be asked.
    virtual bool QueryTasks(const std::string& jobId, size_t count,
                            std::map<long, TaskState>& tasks, bool& known,
                            std::string& error) const = 0;
    /// Cancels the tasks of the jobs that still carry `jobName` and run as
    /// `userId`, the manager checking both as it cancels (it reuses IDs). One
    /// outcome per job. False with `error` set.
    virtual bool Cancel(const std::vector<std::string>& jobIds, const std::string& jobName,
                        uid_t userId, std::vector<CancelOutcome>& outcomes,
                        std::string& error) const = 0;
};

/// The manager a job folder names by its key, or null when this program knows none.
const JobManager* FindJobManager(const std::string& key);

/// The manager of a folder's shot. Null with `error` naming the folder and the
/// manager when this program knows none of that name.
const JobManager* ManagerOf(const JobFolder& folder, std::string& error);

/// The manager new shots are sent to.
const JobManager& DefaultJobManager();
