#pragma once
/// The job manager as its own commands see it: sbatch, scontrol and scancel run
/// as child processes with argument vectors (never through a shell), and their
/// answers parsed. Nothing of it is needed until a farm command runs.

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

/// What a child program said and how it ended.
struct ProgramResult {
    bool started = false;  ///< false when it could not be run at all
    int status = -1;       ///< exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
    bool overflowed = false;  ///< it said more than the limit, and was stopped
};

/// Runs argv[0], found on PATH, with stdin from the file `input` and both outputs
/// captured. A program that says more than `limit` bytes on either is killed.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::string& input = "/dev/null", size_t limit = size_t(16) << 20);

/// The absolute path of `name` on PATH, or empty.
std::string FindOnPath(const std::string& name);

/// One array task as the job manager reports it.
struct TaskState {
    std::string state;     ///< PENDING, RUNNING, COMPLETED, FAILED, CANCELLED, …
    std::string exitCode;  ///< "status:signal", e.g. "0:0"
    std::string node;      ///< where it ran or runs, when known
    std::string reason;    ///< why it waits or failed, when the manager says
    std::string jobName;   ///< the name the job was submitted with
    long userId = -1;      ///< the user the job runs as; -1 when not said
};

/// Indices 0..n-1, each claimed once: claiming a span visits only the indices
/// still free, so any number of overlapping spans costs linear time in all.
class FreeIndices {
  public:
    explicit FreeIndices(size_t n) : next_(n + 1) { std::iota(next_.begin(), next_.end(), 0); }
    /// Calls take(k) for every free k in [first, last], past the end left out.
    template <class Take>
    void Claim(size_t first, size_t last, Take take) {
        const size_t n = next_.size() - 1;
        if (first >= n) return;
        last = std::min(last, n - 1);
        for (size_t k = Find(first); k <= last; k = Find(k)) {
            take(k);
            next_[k] = k + 1;
        }
    }

  private:
    size_t Find(size_t k) {
        while (next_[k] != k) {
            next_[k] = next_[next_[k]];
            k = next_[k];
        }
        return k;
    }
    std::vector<size_t> next_;
};

/// True while the task may still write frames (queued, starting or running).
bool TaskIsLive(const std::string& state);

/// Parses `scontrol -o show job ID`: one record per line, each starting with
/// JobId=; a record for tasks not yet started covers a range ("3-5", "3,7-9",
/// "3-9%2"). Only the records of array job `jobId` count, and only its first
/// `tasks` array tasks; the first record of a task counts. The array's own
/// record with no task index (4294967294, once a filtered cancel took the tasks
/// not yet started) covers the tasks no other record names. Keyed by array task.
std::map<long, TaskState> ParseJobRecords(const std::string& text, const std::string& jobId,
                                          size_t tasks);

/// The job ID in `sbatch --parsable`'s answer ("123" or "123;cluster"), or empty.
std::string ParseSubmittedJobId(const std::string& text);

/// The job manager's message in a failed command's output, on one line.
std::string ManagerMessage(const ProgramResult& result);

/// Submits the script `script` with `sbatch --parsable ARGS`, handing it over on
/// standard input so the job manager keeps no path of ours in the job's record.
/// False with `error` quoting the job manager's refusal.
bool SubmitBatch(const std::vector<std::string>& args, const std::string& script,
                 std::string& jobId, std::string& error);

/// The first `count` tasks of `jobId`. `known` is false once the job manager has
/// forgotten the job; false with `error` set when it could not be asked.
bool QueryJob(const std::string& jobId, size_t count, std::map<long, TaskState>& tasks, bool& known,
              std::string& error);

/// What asking to cancel one job did.
enum class CancelOutcome {
    Cancelled,    ///< its live tasks were cancelled
    NotTheShots,  ///< the ID names a job of another name or user now: left alone
    Ended,        ///< nothing of it was live any more
};

/// Cancels each job's tasks with `scancel`, only those that carry `jobName` and
/// run as `userId`: the job manager checks both as it cancels, so an ID given to
/// another job since it was looked at is left alone. One outcome per job in
/// `outcomes`. False with `error` set when scancel could not be run or refused.
bool CancelJobs(const std::vector<std::string>& jobIds, const std::string& jobName, long userId,
                std::vector<CancelOutcome>& outcomes, std::string& error);
