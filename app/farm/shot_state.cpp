#include "farm/shot_state.h"

#include <algorithm>

#include "farm/batch_script.h"
#include "farm/job_manager.h"
#include "files/frame_pattern.h"

namespace {

bool Running(const std::string& state) {
    return state == "RUNNING" || state == "COMPLETING" || state == "SIGNALING" ||
           state == "STAGE_OUT";
}

/// Ends the job manager gives a task that did not finish its own work.
bool Broken(const std::string& state) {
    return state == "FAILED" || state == "TIMEOUT" || state == "NODE_FAIL" ||
           state == "OUT_OF_MEMORY" || state == "BOOT_FAIL" || state == "DEADLINE" ||
           state == "PREEMPTED";
}

/// A task's log, from its end when long: the summary and the last word on each
/// frame are there. A log that is no plain file reads as empty.
constexpr size_t LogLimit = size_t(8) << 20;
std::string ReadLog(const std::string& path) {
    std::string text, error;
    if (!ReadJobFile(path, LogLimit, text, error, true)) text.clear();
    return text;
}

/// The span of `frames` (ascending) inside [first, last], as indices; empty when none.
std::pair<size_t, size_t> Span(const std::vector<long>& frames, long first, long last) {
    const size_t from =
        size_t(std::lower_bound(frames.begin(), frames.end(), first) - frames.begin());
    const size_t to = size_t(std::upper_bound(frames.begin(), frames.end(), last) - frames.begin());
    return {from, to};
}

std::string TaskName(const TaskReport& t) {
    return "task " + std::to_string(t.task) + " of job " + t.jobId;
}

}  // namespace

size_t ShotReport::Count(FrameState state) const {
    size_t n = 0;
    for (const ShotFrameState& f : frames) n += f.state == state;
    return n;
}

TaskLog ParseTaskLog(const std::string& text, const std::vector<long>& frames) {
    TaskLog log;
    std::vector<std::pair<size_t, size_t>> lines;  // (start, length) of each line
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.emplace_back(at, end - at);
        at = end + 1;
    }
    // The last word on each frame counts: read from the end, each frame is
    // claimed once, however many lines name it.
    FreeIndices free(frames.size());
    bool taskSaid = false;
    auto sayTask = [&](const std::string& reason) {
        if (!taskSaid) log.taskReason = reason;
        taskSaid = true;
    };
    const std::string lead = "selvane: ";
    for (size_t n = lines.size(); n-- > 0;) {
        const auto [start, length] = lines[n];
        if (length < lead.size() || text.compare(start, lead.size(), lead) != 0) continue;
        const std::string rest = text.substr(start + lead.size(), length - lead.size());
        // Frames that failed as an earlier one did: "the same for 3 more frames
        // (4-5, 9): REASON", the list cut short with "..." when long.
        const std::string same = "the same for ";
        const size_t open = rest.find(" (");
        const size_t close = rest.find("): ", open == std::string::npos ? 0 : open);
        if (rest.rfind(same, 0) == 0 && open != std::string::npos && close != std::string::npos) {
            const std::string reason = rest.substr(close + 3);
            std::string list = rest.substr(open + 2, close - open - 2);
            bool complete = true;
            if (list.size() >= 3 && list.compare(list.size() - 3, 3, "...") == 0) {
                complete = false;
                const size_t comma = list.rfind(',');
                list = list.substr(0, comma == std::string::npos ? 0 : comma);
            }
            FrameRanges ranges;
            if (!ParseFrameRanges(list, ranges)) ranges.clear();
            for (const auto& [first, last] : ranges) {
                const auto [from, to] = Span(frames, first, last);
                if (from < to)
                    free.Claim(from, to - 1,
                               [&](size_t k) { log.frameReasons[frames[k]] = reason; });
            }
            // Those the cut list leaves out fall back on the task's own reason.
            if (!complete || ranges.empty()) sayTask(reason);
            continue;
        }
        if (rest.rfind("frame ", 0) == 0) {
            size_t end = 6;
            while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
            if (end > 6 && end + 1 < rest.size() && rest.compare(end, 2, ": ") == 0 &&
                end - 6 < 18) {
                const long frame = std::stol(rest.substr(6, end - 6));
                const auto [from, to] = Span(frames, frame, frame);
                if (from < to)
                    free.Claim(from, from, [&](size_t k) {
                        log.frameReasons[frames[k]] = rest.substr(end + 2);
                    });
                continue;
            }
        }
        sayTask(rest);
    }
    return log;
}

namespace {

/// Each run's tasks as the job manager reports them. A job manager that cannot
/// be asked is said in `report.managerProblem`, once.
std::vector<std::vector<TaskReport>> QueryRunTasks(const JobFolder& folder,
                                                   const JobManager* manager,
                                                   const std::string& managerError,
                                                   const std::string& managerName,
                                                   ShotReport& report) {
    const std::string jobName = ShotJobName(folder.shot.output);
    std::vector<std::vector<TaskReport>> tasksOfRun(folder.runs.size());
    for (size_t r = 0; r < folder.runs.size(); ++r) {
        const RunRecord& run = folder.runs[r];
        std::map<long, TaskState> states;
        bool known = false;
        std::string otherJob;
        if (!run.jobId.empty() && report.managerProblem.empty()) {
            std::string error;
            if (!manager)
                report.managerProblem = managerError;
            else if (!manager->QueryTasks(run.jobId, run.taskFrames.size(), states, known, error))
                report.managerProblem = error;
            // The job manager reuses IDs: a job of another name or user under this
            // ID is another job, and not this shot's to report or cancel.
            for (const auto& [k, t] : states)
                if (t.jobName != jobName || t.userId < 0 || uid_t(t.userId) != folder.owner) {
                    otherJob = managerName + " now gives job ID " + run.jobId +
                               " to another job ('" + t.jobName + "', of user " +
                               std::to_string(t.userId) + ")";
                    states.clear();
                    break;
                }
        }
        for (size_t t = 0; t < run.taskFrames.size(); ++t) {
            TaskReport task;
            task.run = run.number;
            task.jobId = run.jobId;
            task.task = t;
            task.frames = run.taskFrames[t];
            task.otherJob = otherJob;
            if (auto s = states.find(long(t)); s != states.end()) {
                task.known = true;
                task.manager = s->second;
            }
            tasksOfRun[r].push_back(task);
        }
    }
    return tasksOfRun;
}

/// The run and task that hold a frame; `run` SIZE_MAX for none.
struct Holder {
    size_t run = SIZE_MAX, task = 0;
};

/// The latest run that holds each frame, and its task there: claimed from the
/// last run back, so each frame is visited once whatever the tasks files say.
/// Only the logs of tasks that still hold a frame are read, into `logsOfRun`.
std::vector<Holder> FrameHolders(const JobFolder& folder,
                                 std::vector<std::vector<TaskLog>>& logsOfRun) {
    const std::vector<long>& shotFrames = folder.shot.frames;
    std::vector<Holder> holder(shotFrames.size());
    std::vector<std::vector<std::vector<long>>> framesOfTask(folder.runs.size());
    FreeIndices free(shotFrames.size());
    for (size_t r = folder.runs.size(); r-- > 0;) {
        const RunRecord& run = folder.runs[r];
        framesOfTask[r].resize(run.taskFrames.size());
        for (size_t t = run.taskRanges.size(); t-- > 0;)
            for (const auto& [first, last] : run.taskRanges[t]) {
                const auto [from, to] = Span(shotFrames, first, last);
                if (from < to) free.Claim(from, to - 1, [&](size_t k) { holder[k] = {r, t}; });
            }
    }
    for (size_t k = 0; k < shotFrames.size(); ++k)
        if (holder[k].run != SIZE_MAX)
            framesOfTask[holder[k].run][holder[k].task].push_back(shotFrames[k]);
    logsOfRun.assign(folder.runs.size(), {});
    for (size_t r = 0; r < folder.runs.size(); ++r) {
        logsOfRun[r].resize(folder.runs[r].taskFrames.size());
        for (size_t t = 0; t < logsOfRun[r].size(); ++t)
            if (!framesOfTask[r][t].empty())
                logsOfRun[r][t] = ParseTaskLog(ReadLog(TaskLogPath(folder.runs[r].folder, t)),
                                               framesOfTask[r][t]);
    }
    return holder;
}

/// Where a frame that is not written stands, from its task's state and log.
void StateFromTask(const TaskReport& task, const TaskLog& log, const std::string& managerName,
                   const ShotReport& report, ShotFrameState& f) {
    const std::string& state = task.manager.state;
    const bool live = task.known && TaskIsLive(state);
    const bool cancelled = task.known && state == "CANCELLED";
    if (auto reason = log.frameReasons.find(f.frame); reason != log.frameReasons.end()) {
        // A frame its task was told to stop is not the frame's fault.
        const bool stopped = cancelled && reason->second.rfind("stopped on request", 0) == 0;
        f.state = stopped ? FrameState::Cancelled : FrameState::Failed;
        f.reason = reason->second;
    } else if (live) {
        f.state = Running(state) ? FrameState::Running : FrameState::Pending;
    } else if (!log.taskReason.empty()) {
        f.state = FrameState::Failed;
        f.reason = log.taskReason;
    } else if (task.known && Broken(state)) {
        f.state = FrameState::Failed;
        f.reason = TaskName(task) + " ended " + state +
                   (task.manager.exitCode.empty() ? "" : " (exit " + task.manager.exitCode + ")");
    } else if (cancelled) {
        f.state = FrameState::Cancelled;
        f.reason = TaskName(task) + " was cancelled";
    } else {
        f.state = FrameState::NotWritten;
        if (task.known)
            f.reason = TaskName(task) + " ended " + state;
        else if (!task.otherJob.empty())
            f.reason = TaskName(task) + " is over: " + task.otherJob;
        else if (task.jobId.empty())
            f.reason = "its submission did not go through";
        else if (report.managerProblem.empty())
            f.reason = TaskName(task) + " is over and " + managerName + " no longer knows it";
    }
}

}  // namespace

ShotReport CollectShotReport(const JobFolder& folder) {
    ShotReport report;
    const std::vector<long>& shotFrames = folder.shot.frames;
    std::string managerError;
    const JobManager* manager = ManagerOf(folder, managerError);
    const std::string managerName = manager ? manager->Name() : folder.shot.manager;
    std::vector<std::vector<TaskReport>> tasksOfRun =
        QueryRunTasks(folder, manager, managerError, managerName, report);
    std::vector<std::vector<TaskLog>> logsOfRun;
    const std::vector<Holder> holder = FrameHolders(folder, logsOfRun);
    const std::vector<std::string> outputs = OutputPatterns(folder.shot);
    for (size_t k = 0; k < shotFrames.size(); ++k) {
        ShotFrameState f;
        f.frame = shotFrames[k];
        if (FrameWritten(outputs, f.frame)) {
            f.state = FrameState::Done;
        } else if (holder[k].run == SIZE_MAX) {
            f.state = FrameState::NotWritten;
            f.reason = "no submission holds it";
        } else {
            StateFromTask(tasksOfRun[holder[k].run][holder[k].task],
                          logsOfRun[holder[k].run][holder[k].task], managerName, report, f);
        }
        report.frames.push_back(f);
    }
    for (auto& run : tasksOfRun)
        for (TaskReport& t : run) report.tasks.push_back(t);
    return report;
}
