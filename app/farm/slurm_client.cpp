/*
 * Runs Slurm's commands as child processes and turns what they print into job IDs, task states and
 * error messages. Each child is started by RunProgram, which captures both outputs; SubmitBatch,
 * QueryJob and CancelJobs build an argument vector, call it, and test `started` before they read
 * the exit status or the text. Job reports go on to ParseJobRecords, which spreads each record
 * over the array indices it covers. SlurmManager keeps no state and forwards the JobManager
 * interface to these functions, and FindJobManager hands out its one shared instance.
 */
#include "farm/slurm_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "farm/job_manager.h"
#include "files/plain_text.h"

extern char** environ;

namespace {

// An entry of -1 stands for an end that was never opened and is skipped.
void CloseBoth(int fds[2]) {
    for (int k = 0; k < 2; ++k)
        if (fds[k] >= 0) close(fds[k]);
}

/// Reads both pipes to their end together, so a child filling one cannot stall.
/// False once either has said more than `limit` bytes.
bool Drain(int outFd, int errFd, std::string& out, std::string& err, size_t limit) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    // Counts the pipes that have not yet reached their end; the loop runs until both have.
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // POLLHUP must count as readable: once the writer has closed an empty pipe, poll may
            // report nothing else, and skipping it would loop forever without reaching the read
            // that returns 0.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                // Tested before appending, so neither string ever grows past `limit`. The limit
                // holds for each stream on its own, and exactly `limit` bytes still pass.
                if (sinks[k]->size() + size_t(n) > limit) return false;
                sinks[k]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores an entry with a negative descriptor, so the finished pipe drops out
                // while the other is still read. The descriptor itself stays open for the caller
                // to close. An interrupted read does not come here and is tried again after the
                // next poll.
                fds[k].fd = -1;
                --open;
            }
        }
    }
    return true;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    // For " 42\n" first is 1 and last is 2, so two characters are kept. Text of white space alone
    // has already returned empty.
    return text.substr(first, last - first + 1);
}

/// The ranges of an array-task field: "4", "3-5", "1,3-9", "3-9%2". False when
/// the field is not one; the numbers may be any size (beyond any array: held as
/// the largest, which no task index reaches).
bool TaskRanges(const std::string& field, std::vector<std::pair<size_t, size_t>>& ranges) {
    RangeListForm form;
    form.saturate = true;
    // The part from '%' on limits how many tasks run at once and names no index, so "3-9%2" is
    // parsed as "3-9". Without a '%', find gives npos and substr keeps the whole field.
    return ParseRangeList(std::string_view(field).substr(0, field.find('%')), ranges, form) &&
           !ranges.empty();
}

}  // namespace

// Blocks until the child has ended. When nothing could be started, the result keeps its defaults:
// started false and status -1.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         size_t limit) {
    ProgramResult result;
    if (argv.empty()) return result;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child, and out of children other
    // threads start meanwhile; a stray copy of a write end would keep Drain from seeing the end.
    // The copies dup2 makes on 1 and 2 do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        CloseBoth(outPipe);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // posix_spawnp wants pointers to mutable characters, so the words are copied. `words` must not
    // change after its pointers are taken, and the list must end in a null pointer.
    std::vector<std::string> words = argv;
    std::vector<char*> cargs;
    for (std::string& w : words) cargs.push_back(w.data());
    cargs.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed before Drain; while they are open the pipes never
    // report their end, even after the child has gone.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) {
        result.started = true;
        if (!Drain(outPipe[0], errPipe[0], result.out, result.err, limit)) {
            result.overflowed = true;
            // Killed before the wait: nobody reads the pipes any more, so a child blocked on a
            // full one would never exit and waitpid would hang. The ID cannot belong to another
            // process yet, as the child has not been reaped.
            kill(pid, SIGKILL);
        }
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal, or stopped for saying too much, keeps status -1, so it can
        // never pass for success.
        if (WIFEXITED(wstatus) && !result.overflowed) result.status = WEXITSTATUS(wstatus);
    } else {
        // posix_spawnp returns the error number instead of setting errno.
        result.err = std::strerror(spawned);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH gives an empty stream, so the loop finds no folder and the result is empty.
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH means the current folder.
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            // With a null buffer realpath allocates the answer, which must be freed here. It also
            // resolves symbolic links, so the name returned may differ from `name`; if it fails,
            // the unresolved path is returned.
            char* real = realpath(candidate.c_str(), nullptr);
            std::string found = real ? real : candidate;
            std::free(real);
            return found;
        }
    }
    return "";
}

// Compares whole words, so a state that is not listed, an empty one included, counts as ended.
bool TaskIsLive(const std::string& state) {
    for (const char* live : {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED",
                             "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING",
                             "STAGE_OUT", "STOPPED", "RESV_DEL_HOLD"})
        if (state == live) return true;
    return false;
}

std::map<long, TaskState> ParseJobRecords(const std::string& text, const std::string& jobId,
                                          size_t count) {
    std::map<long, TaskState> tasks;
    // One set of free indices serves all records, which is what makes the first record of a task
    // win. With count 5, "3-5" takes 3 and 4, as 5 is past the end; a later record for "3" then
    // finds nothing free and changes nothing.
    FreeIndices free(count);
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<TaskState> rest;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line that does not start a record continues a value that held a line
        // break; its fields belong to no record.
        if (line.rfind("JobId=", 0) != 0) continue;
        // Fields are KEY=VALUE separated by spaces; later fields (the command, its
        // folders) may hold spaces of their own, so each key's first field counts.
        std::map<std::string, std::string> fields;
        std::stringstream words(line);
        std::string word;
        while (words >> word) {
            // Split at the first '=', so a value may hold more of them.
            const size_t eq = word.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            fields.emplace(word.substr(0, eq), word.substr(eq + 1));
        }
        const auto task = fields.find("ArrayTaskId");
        const auto state = fields.find("JobState");
        const auto array = fields.find("ArrayJobId");
        // A job that is not an array has no ArrayTaskId and so yields no task.
        if (task == fields.end() || state == fields.end() || state->second.empty() ||
            array == fields.end() || array->second != jobId)
            continue;
        TaskState t;
        t.state = state->second;
        if (auto f = fields.find("ExitCode"); f != fields.end()) t.exitCode = f->second;
        if (auto f = fields.find("BatchHost"); f != fields.end() && f->second != "(null)")
            t.node = f->second;
        if (auto f = fields.find("Reason"); f != fields.end() && f->second != "None")
            t.reason = f->second;
        if (auto f = fields.find("JobName"); f != fields.end()) t.jobName = f->second;
        // "UserId=name(1000)": the number counts, a name may be missing or change.
        if (auto f = fields.find("UserId"); f != fields.end()) {
            // The last '(' is taken, since the name before it could hold one too. For "name(1000)"
            // the digits between it and the final ')' must parse to the very end; "name()" or
            // "name(10x)" leaves -1.
            const size_t open = f->second.rfind('(');
            long uid = -1;
            if (open != std::string::npos && f->second.back() == ')') {
                const char* from = f->second.data() + open + 1;
                const char* to = f->second.data() + f->second.size() - 1;
                const auto [end, ec] = std::from_chars(from, to, uid);
                if (ec != std::errc() || end != to || uid < 0) uid = -1;
            }
            t.userId = uid;
        }
        // The array's own record once the tasks it held back were cancelled as a
        // whole by a filtered scancel: Slurm drops their range and says "no task".
        // It stands for every task without a record of its own, so it counts last.
        const auto id = fields.find("JobId");
        if (task->second == "4294967294" && id != fields.end() && id->second == jobId &&
            !TaskIsLive(t.state)) {
            rest.push_back(t);
            continue;
        }
        if (!TaskRanges(task->second, ranges)) continue;
        for (const auto& [first, last] : ranges)
            free.Claim(first, last, [&](size_t k) { tasks[long(k)] = t; });
    }
    // Runs after every line is read, so tasks with a record of their own keep it: with count 4 and
    // records for 0-1, this fills 2 and 3. The test of count keeps count - 1 from wrapping round
    // at zero.
    if (!rest.empty() && count > 0)
        free.Claim(0, count - 1, [&](size_t k) { tasks[long(k)] = rest.front(); });
    return tasks;
}

// "123;cluster" and "123\n" both give "123". Anything but digits, such as a notice printed ahead
// of the number, gives an empty string, which SubmitBatch treats as a refusal.
std::string ParseSubmittedJobId(const std::string& text) {
    const std::string line = Trimmed(text.substr(0, text.find(';')));
    if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) return "";
    return line;
}

// Standard output is used only when standard error is wholly empty. Each line break becomes a
// space, so the message fits inside a one-line error.
std::string ManagerMessage(const ProgramResult& result) {
    std::string text = Trimmed(result.err.empty() ? result.out : result.err);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text.empty() ? "no message, exit status " + std::to_string(result.status) : text;
}

bool SubmitBatch(const std::vector<std::string>& args, const std::string& script,
                 std::string& jobId, std::string& error) {
    std::vector<std::string> argv{"sbatch", "--parsable"};
    argv.insert(argv.end(), args.begin(), args.end());
    // `script` is a path, opened as the child's standard input. sbatch reads the script from there
    // only when no script is named, so `args` must hold options alone.
    const ProgramResult r = RunProgram(argv, script);
    if (!r.started) {
        error = "cannot run sbatch: it is not on the PATH";
        return false;
    }
    // An exit status of 0 is not enough: without a readable ID the submission is reported as
    // failed, since the job could not be queried or cancelled later.
    jobId = r.status == 0 ? ParseSubmittedJobId(r.out) : "";
    if (jobId.empty()) {
        error = "Slurm refused the job: \"" + ManagerMessage(r) + "\"";
        return false;
    }
    return true;
}

// Has three results: false with `error`; true with `known` false, when there is nothing to report;
// and true with `known` set and at least one task in `tasks`.
bool QueryJob(const std::string& jobId, size_t count, std::map<long, TaskState>& tasks, bool& known,
              std::string& error) {
    tasks.clear();
    known = false;
    // -o puts each record on one line, the form ParseJobRecords depends on.
    const ProgramResult r = RunProgram({"scontrol", "-o", "show", "job", jobId});
    if (!r.started) {
        error = "cannot run scontrol: it is not on the PATH";
        return false;
    }
    // Comes before the status test because a stopped child also has status -1, and would otherwise
    // be reported with a fragment of its huge output as the message.
    if (r.overflowed) {
        error = "scontrol's report of job " + jobId + " is larger than any it gives";
        return false;
    }
    if (r.status != 0) {
        // A job past its keep time is no error: the manager has let it go.
        if ((r.err + r.out).find("Invalid job id") != std::string::npos) return true;
        error = "scontrol could not report job " + jobId + ": " + ManagerMessage(r);
        return false;
    }
    tasks = ParseJobRecords(r.out, jobId, count);
    // Also false when the command succeeded but no record belonged to this array or to its first
    // `count` tasks.
    known = !tasks.empty();
    return true;
}

namespace {

/// scancel's own error lines, on one line: its verbose output also names every
/// plug-in it loads.
std::string CancelMessage(const ProgramResult& result) {
    // When no line holds "error:", the whole output is used through ManagerMessage.
    std::stringstream lines(result.err + result.out);
    std::string line, said;
    while (std::getline(lines, line))
        if (line.find("error:") != std::string::npos) said += (said.empty() ? "" : " ") + line;
    return said.empty() ? ManagerMessage(result) : said;
}

}  // namespace

// Outcomes are added in the order of `jobIds`. On failure the list holds only the jobs dealt with
// so far, so its size is the index of the job that failed; the earlier ones stay cancelled.
bool CancelJobs(const std::vector<std::string>& jobIds, const std::string& jobName, long userId,
                std::vector<CancelOutcome>& outcomes, std::string& error) {
    outcomes.clear();
    // One job a call: with filters, scancel says only whether none of its jobs
    // matched, and cancelling a mismatched one is no error to it (exit 0).
    for (const std::string& id : jobIds) {
        const ProgramResult r = RunProgram(
            {"scancel", "--verbose", "--name=" + jobName, "--user=" + std::to_string(userId), id});
        if (!r.started) {
            error = "cannot run scancel: it is not on the PATH";
            return false;
        }
        const std::string said = r.err + r.out;
        // Looked for before the exit status, so an ID Slurm does not know is an outcome and does
        // not stop the remaining jobs.
        if (said.find("Invalid job id specified") != std::string::npos) {
            outcomes.push_back(CancelOutcome::Ended);
        } else if (r.status != 0) {
            error = "Slurm did not cancel job " + id + ": \"" + CancelMessage(r) + "\"";
            return false;
        } else if (said.find("No active jobs match") != std::string::npos) {
            // The exit status is 0 here whether or not the filters matched, so only the text tells
            // a mismatch from a cancelled job.
            outcomes.push_back(CancelOutcome::NotTheShots);
        } else {
            outcomes.push_back(CancelOutcome::Cancelled);
        }
    }
    return true;
}

namespace {

// `tasks` must be at least 1: five tasks give "--array=0-4", while zero would wrap round. The
// indices start at 0, as do the keys ParseJobRecords returns.
std::vector<std::string> SbatchArguments(const ResourceRequest& request, size_t tasks,
                                         const std::string& jobName) {
    // Each task writes its own log from inside the script: the job manager's
    // output option reads % and \ in a path as patterns, and a shot's folder may
    // hold both. The script names every path absolutely, so the task starts in a
    // folder every node has.
    std::vector<std::string> args{"--array=0-" + std::to_string(tasks - 1), "--job-name=" + jobName,
                                  "--output=/dev/null", "--chdir=/"};
    // An option that was not asked for is left out entirely, so the cluster's own default applies.
    if (request.cpusPerTask > 0)
        args.push_back("--cpus-per-task=" + std::to_string(request.cpusPerTask));
    if (!request.partition.empty()) args.push_back("--partition=" + request.partition);
    if (!request.time.empty()) args.push_back("--time=" + request.time);
    if (!request.mem.empty()) args.push_back("--mem=" + request.mem);
    if (!request.account.empty()) args.push_back("--account=" + request.account);
    return args;
}

// Empty texts pass, as SbatchArguments leaves them out. The first offending option is the one
// reported.
bool CheckSlurmRequest(const ResourceRequest& request, std::string& error) {
    const std::pair<const char*, const std::string*> texts[] = {{"--partition", &request.partition},
                                                                {"--time", &request.time},
                                                                {"--mem", &request.mem},
                                                                {"--account", &request.account}};
    for (const auto& [option, text] : texts)
        for (char c : *text)
            if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
                error = std::string(option) + " '" + *text +
                        "' holds a space or a control character; Slurm's names and amounts "
                        "hold none";
                return false;
            }
    return true;
}

// Without members to change, one const instance can serve every caller.
class SlurmManager final : public JobManager {
  public:
    const char* Key() const override { return "slurm"; }
    const char* Name() const override { return "Slurm"; }
    TaskVariables Variables() const override {
        // The per-task count when one was asked for, else what the node gave the
        // job ("4", or "4(x2)" across nodes).
        return {"SLURM_ARRAY_TASK_ID", {"SLURM_CPUS_PER_TASK", "SLURM_JOB_CPUS_PER_NODE"}};
    }
    bool CheckRequest(const ResourceRequest& request, std::string& error) const override {
        return CheckSlurmRequest(request, error);
    }
    // Looks for sbatch alone; a missing scontrol or scancel shows up when QueryJob or CancelJobs
    // tries to run it.
    bool Reachable(std::string& error) const override {
        if (!FindOnPath("sbatch").empty()) return true;
        error =
            "sbatch is not on the PATH: submit hands the shot to Slurm, so it needs Slurm's "
            "commands (the slurm-client package) on this machine";
        return false;
    }
    std::vector<std::string> SubmitCommand(const ResourceRequest& request, size_t tasks,
                                           const std::string& jobName) const override {
        // SubmitBatch puts the same two words ahead of the same arguments. The two must be changed
        // together, or this line would no longer match what SubmitArray runs.
        std::vector<std::string> line{"sbatch", "--parsable"};
        const std::vector<std::string> args = SbatchArguments(request, tasks, jobName);
        line.insert(line.end(), args.begin(), args.end());
        return line;
    }
    bool SubmitArray(const ResourceRequest& request, size_t tasks, const std::string& jobName,
                     const std::string& script, std::string& jobId,
                     std::string& error) const override {
        return SubmitBatch(SbatchArguments(request, tasks, jobName), script, jobId, error);
    }
    bool QueryTasks(const std::string& jobId, size_t count, std::map<long, TaskState>& tasks,
                    bool& known, std::string& error) const override {
        return QueryJob(jobId, count, tasks, known, error);
    }
    bool Cancel(const std::vector<std::string>& jobIds, const std::string& jobName, uid_t userId,
                std::vector<CancelOutcome>& outcomes, std::string& error) const override {
        return CancelJobs(jobIds, jobName, long(userId), outcomes, error);
    }
};

}  // namespace

// The instance is built on the first call and lives until the program ends, so callers must not
// delete the pointer. An unknown key gives null.
const JobManager* FindJobManager(const std::string& key) {
    static const SlurmManager slurm;
    return key == slurm.Key() ? &slurm : nullptr;
}

// Dereferenced without a test, so DefaultManagerKey must stay a key FindJobManager knows.
const JobManager& DefaultJobManager() { return *FindJobManager(DefaultManagerKey); }

// `error` is written only when the result is null.
const JobManager* ManagerOf(const JobFolder& folder, std::string& error) {
    const JobManager* manager = FindJobManager(folder.shot.manager);
    if (!manager)
        error = "the job folder " + folder.path + " names the job manager '" + folder.shot.manager +
                "', which this program does not know";
    return manager;
}
