#include "app/status_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/batch_script.h"
#include "app/exit_status.h"
#include "app/frame_pattern.h"
#include "app/json_text.h"

namespace fs = std::filesystem;

namespace {

/// Each state's words, in FrameState's order: for people, and as a JSON key.
struct StateWords {
    const char* text;
    const char* key;
};
constexpr StateWords kStateWords[] = {{"done", "done"},
                                      {"failed", "failed"},
                                      {"running", "running"},
                                      {"pending", "pending"},
                                      {"not yet written", "not_written"}};
static_assert(std::size(kStateWords) == size_t(FrameState::NotWritten) + 1,
              "one entry for each frame state");

const char* StateName(FrameState s) { return kStateWords[size_t(s)].text; }
const char* JsonKey(FrameState s) { return kStateWords[size_t(s)].key; }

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

std::string ReadLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    if (in) s << in.rdbuf();
    return s.str();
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

TaskLog ParseTaskLog(const std::string& text) {
    TaskLog log;
    std::stringstream lines(text);
    std::string line;
    const std::string lead = "selvane: ";
    while (std::getline(lines, line)) {
        if (line.rfind(lead, 0) != 0) continue;
        const std::string rest = line.substr(lead.size());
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
                list = list.substr(0, list.rfind(','));
            }
            std::string compact;
            for (char c : list)
                if (c != ' ') compact += c;
            std::vector<long> frames;
            std::string error;
            if (ParseFrameRange(compact, frames, error))
                for (long f : frames) log.frameReasons[f] = reason;
            // Those the cut list leaves out fall back on the task's own reason.
            if (!complete || frames.empty()) log.taskReason = reason;
            continue;
        }
        if (rest.rfind("frame ", 0) == 0) {
            size_t end = 6;
            while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
            if (end > 6 && end + 1 < rest.size() && rest.compare(end, 2, ": ") == 0 &&
                end - 6 < 18) {
                log.frameReasons[std::stol(rest.substr(6, end - 6))] = rest.substr(end + 2);
                continue;
            }
        }
        log.taskReason = rest;
    }
    return log;
}

ShotReport CollectShotReport(const JobFolder& folder) {
    ShotReport report;
    // The latest run that holds each frame, and its task there.
    std::map<long, std::pair<size_t, size_t>> latest;  // frame -> (run index, task)
    std::vector<std::vector<TaskReport>> tasksOfRun(folder.runs.size());
    std::vector<std::vector<TaskLog>> logsOfRun(folder.runs.size());
    for (size_t r = 0; r < folder.runs.size(); ++r) {
        const RunRecord& run = folder.runs[r];
        std::map<long, TaskState> states;
        bool known = false;
        if (!run.jobId.empty() && report.managerProblem.empty()) {
            std::string error;
            if (!QueryJob(run.jobId, states, known, error)) report.managerProblem = error;
        }
        for (size_t t = 0; t < run.taskFrames.size(); ++t) {
            TaskReport task;
            task.run = run.number;
            task.jobId = run.jobId;
            task.task = t;
            task.frames = run.taskFrames[t];
            if (auto s = states.find(long(t)); s != states.end()) {
                task.known = true;
                task.manager = s->second;
            }
            tasksOfRun[r].push_back(task);
            logsOfRun[r].push_back(ParseTaskLog(ReadLog(TaskLogPath(run.folder, t))));
            std::vector<long> frames;
            std::string error;
            if (ParseFrameRange(task.frames, frames, error))
                for (long f : frames) latest[f] = {r, t};
        }
    }

    const std::vector<std::string> outputs = OutputPatterns(folder.shot);
    for (long frame : folder.shot.frames) {
        ShotFrameState f;
        f.frame = frame;
        const auto where = latest.find(frame);
        if (FrameWritten(outputs, frame)) {
            f.state = FrameState::Done;
        } else if (where == latest.end()) {
            f.state = FrameState::NotWritten;
            f.reason = "no submission holds it";
        } else {
            const TaskReport& task = tasksOfRun[where->second.first][where->second.second];
            const TaskLog& log = logsOfRun[where->second.first][where->second.second];
            const std::string& state = task.manager.state;
            const bool live = task.known && TaskIsLive(state);
            if (auto reason = log.frameReasons.find(frame); reason != log.frameReasons.end()) {
                // A frame its task was told to stop is not the frame's fault.
                const bool stopped = task.known && state == "CANCELLED" &&
                                     reason->second.rfind("stopped on request", 0) == 0;
                f.state = stopped ? FrameState::NotWritten : FrameState::Failed;
                f.reason = reason->second;
            } else if (live) {
                f.state = Running(state) ? FrameState::Running : FrameState::Pending;
            } else if (!log.taskReason.empty()) {
                f.state = FrameState::Failed;
                f.reason = log.taskReason;
            } else if (task.known && Broken(state)) {
                f.state = FrameState::Failed;
                f.reason =
                    TaskName(task) + " ended " + state +
                    (task.manager.exitCode.empty() ? "" : " (exit " + task.manager.exitCode + ")");
            } else {
                f.state = FrameState::NotWritten;
                if (task.known)
                    f.reason = TaskName(task) + " ended " + state;
                else if (task.jobId.empty())
                    f.reason = "its submission did not go through";
                else if (report.managerProblem.empty())
                    f.reason = TaskName(task) + " is over and Slurm no longer knows it";
            }
        }
        report.frames.push_back(f);
    }
    for (auto& run : tasksOfRun)
        for (TaskReport& t : run) report.tasks.push_back(t);
    return report;
}

std::string StatusText(const JobFolder& folder, const ShotReport& report) {
    std::ostringstream s;
    s << "shot " << TerminalText(folder.shot.output) << ": " << report.frames.size() << " frames\n";
    s << "job folder " << TerminalText(folder.path) << "\n";
    for (FrameState state : {FrameState::Done, FrameState::Failed, FrameState::Running,
                             FrameState::Pending, FrameState::NotWritten}) {
        std::vector<long> frames;
        for (const ShotFrameState& f : report.frames)
            if (f.state == state) frames.push_back(f.frame);
        char line[64];
        std::snprintf(line, sizeof line, "  %-16s %6zu", StateName(state), frames.size());
        s << line;
        if (state != FrameState::Done && !frames.empty()) {
            s << "  (" << FrameListText(frames) << ")";
        }
        s << "\n";
    }
    bool heading = false;
    for (const ShotFrameState& f : report.frames) {
        if (f.state != FrameState::Failed &&
            !(f.state == FrameState::NotWritten && !f.reason.empty()))
            continue;
        if (!heading) s << "frames not written:\n";
        heading = true;
        s << "  frame " << f.frame << " " << StateName(f.state) << ": " << TerminalText(f.reason)
          << "\n";
    }
    if (!report.tasks.empty()) s << "tasks:\n";
    for (const TaskReport& t : report.tasks) {
        s << "  run " << t.run << ", job " << (t.jobId.empty() ? "(none)" : TerminalText(t.jobId))
          << " task " << t.task << " (frames " << TerminalText(t.frames) << "): ";
        if (!t.known) {
            s << (t.jobId.empty() ? "never submitted" : "unknown to Slurm now") << "\n";
            continue;
        }
        s << TerminalText(t.manager.state);
        if (!t.manager.exitCode.empty() && !TaskIsLive(t.manager.state))
            s << ", exit " << TerminalText(t.manager.exitCode);
        if (!t.manager.node.empty()) s << ", on " << TerminalText(t.manager.node);
        if (!t.manager.reason.empty()) s << ", " << TerminalText(t.manager.reason);
        s << "\n";
    }
    if (!report.managerProblem.empty())
        s << "note: " << TerminalText(report.managerProblem) << "; task states are not shown\n";
    return s.str();
}

std::string JsonString(const std::string& text) { return JsonQuote(text); }

std::string StatusJson(const JobFolder& folder, const ShotReport& report) {
    std::ostringstream s;
    s << "{\"job_folder\": " << JsonString(folder.path)
      << ", \"output\": " << JsonString(folder.shot.output)
      << ", \"frames\": " << report.frames.size()
      << ", \"all_written\": " << (report.AllWritten() ? "true" : "false") << ", \"counts\": {";
    const FrameState all[] = {FrameState::Done, FrameState::Failed, FrameState::Running,
                              FrameState::Pending, FrameState::NotWritten};
    for (FrameState state : all)
        s << (state == FrameState::Done ? "" : ", ") << "\"" << JsonKey(state)
          << "\": " << report.Count(state);
    s << "}";
    for (FrameState state : all) {
        if (state == FrameState::Done) continue;
        s << ", \"" << JsonKey(state) << "\": [";
        bool first = true;
        for (const ShotFrameState& f : report.frames) {
            if (f.state != state) continue;
            s << (first ? "" : ", ");
            first = false;
            if (state == FrameState::Running || state == FrameState::Pending)
                s << f.frame;
            else
                s << "{\"frame\": " << f.frame << ", \"reason\": " << JsonString(f.reason) << "}";
        }
        s << "]";
    }
    s << ", \"tasks\": [";
    for (size_t k = 0; k < report.tasks.size(); ++k) {
        const TaskReport& t = report.tasks[k];
        s << (k ? ", " : "") << "{\"run\": " << t.run << ", \"job\": " << JsonString(t.jobId)
          << ", \"task\": " << t.task << ", \"frames\": " << JsonString(t.frames)
          << ", \"state\": " << (t.known ? JsonString(t.manager.state) : "null");
        if (t.known) {
            s << ", \"exit_code\": " << JsonString(t.manager.exitCode)
              << ", \"node\": " << JsonString(t.manager.node);
        }
        s << "}";
    }
    s << "]";
    if (!report.managerProblem.empty()) s << ", \"note\": " << JsonString(report.managerProblem);
    s << "}\n";
    return s.str();
}

int RunStatus(const std::string& jobFolder, bool json, std::ostream& out, std::ostream& err) {
    JobFolder folder;
    std::string error;
    if (!ReadJobFolder(jobFolder, folder, error)) {
        err << "selvane: " << error << "\n";
        return ExitInputError;
    }
    const ShotReport report = CollectShotReport(folder);
    out << (json ? StatusJson(folder, report) : StatusText(folder, report));
    return report.AllWritten() ? ExitSuccess : ExitFilterFailed;
}
