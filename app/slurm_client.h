#pragma once
/// The job manager as its own commands see it: sbatch, scontrol and scancel run
/// as child processes with argument vectors (never through a shell), and their
/// answers parsed. Nothing of it is needed until a farm command runs.

#include <map>
#include <string>
#include <vector>

/// What a child program said and how it ended.
struct ProgramResult {
    bool started = false;  ///< false when it could not be run at all
    int status = -1;       ///< exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

/// Runs argv[0], found on PATH, with stdin from the file `input` and both outputs
/// captured.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::string& input = "/dev/null");

/// The absolute path of `name` on PATH, or empty.
std::string FindOnPath(const std::string& name);

/// One array task as the job manager reports it.
struct TaskState {
    std::string state;     ///< PENDING, RUNNING, COMPLETED, FAILED, CANCELLED, …
    std::string exitCode;  ///< "status:signal", e.g. "0:0"
    std::string node;      ///< where it ran or runs, when known
    std::string reason;    ///< why it waits or failed, when the manager says
};

/// True while the task may still write frames (queued, starting or running).
bool TaskIsLive(const std::string& state);

/// Parses `scontrol -o show job ID`: one record per line, each starting with
/// JobId=; a record for tasks not yet started covers a range ("3-5", "3,7-9",
/// "3-9%2"). Only the records of array job `jobId` count. Keyed by array task.
std::map<long, TaskState> ParseJobRecords(const std::string& text, const std::string& jobId);

/// The job ID in `sbatch --parsable`'s answer ("123" or "123;cluster"), or empty.
std::string ParseSubmittedJobId(const std::string& text);

/// The job manager's message in a failed command's output, on one line.
std::string ManagerMessage(const ProgramResult& result);

/// Submits the script `script` with `sbatch --parsable ARGS`, handing it over on
/// standard input so the job manager keeps no path of ours in the job's record.
/// False with `error` quoting the job manager's refusal.
bool SubmitBatch(const std::vector<std::string>& args, const std::string& script,
                 std::string& jobId, std::string& error);

/// The tasks of `jobId`. `known` is false once the job manager has forgotten the
/// job; false with `error` set when it could not be asked.
bool QueryJob(const std::string& jobId, std::map<long, TaskState>& tasks, bool& known,
              std::string& error);

/// Cancels every task of the jobs. False with `error` set.
bool CancelJobs(const std::vector<std::string>& jobIds, std::string& error);
