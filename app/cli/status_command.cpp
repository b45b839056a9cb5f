/*
 * Reports where each frame of a submitted shot stands, as aligned text for people or as one JSON
 * object for scripts. RunStatus reads the job folder, has CollectShotReport gather the frame and
 * task states, and hands both to StatusText or StatusJson, which only format them. The two
 * formatters share the state tables, so wording and order are set in one place. Once the folder is
 * read, the exit status depends on the frames alone, not on the format.
 */
#include "cli/status_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>

#include "farm/job_manager.h"
#include "files/exit_status.h"
#include "files/frame_pattern.h"
#include "files/json_text.h"
#include "files/report_error.h"

namespace {

/// Each state's words, in FrameState's order: for people, and as a JSON key.
struct StateWords {
    const char* text;
    const char* key;
};
// Indexed by the state's numeric value. The assert below checks the number of rows but not their
// order, so a state inserted into FrameState needs its row at the same position.
constexpr StateWords kStateWords[] = {
    {"done", "done"},       {"failed", "failed"},       {"running", "running"},
    {"pending", "pending"}, {"cancelled", "cancelled"}, {"not yet written", "not_written"}};
static_assert(std::size(kStateWords) == size_t(FrameState::NotWritten) + 1,
              "one entry for each frame state");

const char* StateName(FrameState s) { return kStateWords[size_t(s)].text; }
const char* JsonKey(FrameState s) { return kStateWords[size_t(s)].key; }

/// Every state, in the order they are shown.
constexpr FrameState kAllStates[] = {FrameState::Done,      FrameState::Failed,
                                     FrameState::Running,   FrameState::Pending,
                                     FrameState::Cancelled, FrameState::NotWritten};
static_assert(std::size(kAllStates) == std::size(kStateWords), "every state shown");

/// The shot's file patterns that hold a frame number: INPUT, the outputs and the
/// other frame files its tasks were given.
std::vector<std::string> FramePatternsOf(const ShotManifest& shot) {
    std::vector<std::string> patterns;
    // An argument counts as a pattern when it starts with '/' and HasFrameRun accepts it; option
    // names and relative paths are passed over.
    for (const std::string& a : shot.applyArgs)
        if (!a.empty() && a[0] == '/' && HasFrameRun(a)) patterns.push_back(a);
    // The longest first, so a pattern inside another's path is put back last.
    std::sort(patterns.begin(), patterns.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return patterns;
}

/// A reason with the frame's own file names put back as their patterns, so the
/// same failure on many frames reads the same.
std::string ReasonKey(const std::vector<std::string>& patterns, long frame, std::string reason) {
    // With a pattern that gives /s/a.0012.exr for frame 12, that path in frame 12's reason turns
    // back into the pattern, and frame 13's reason then yields the same key.
    for (const std::string& pattern : patterns) {
        const std::string path = FramePath(pattern, frame);
        // The search resumes after the inserted pattern, so the loop ends even where the pattern
        // contains the path itself.
        for (size_t at = reason.find(path); at != std::string::npos;
             at = reason.find(path, at + pattern.size()))
            reason.replace(at, path.size(), pattern);
    }
    return reason;
}

}  // namespace

// Goes from the header to a count line for each state, then grouped reasons, tasks and a note;
// these last three appear only when there is something to show.
std::string StatusText(const JobFolder& folder, const ShotReport& report) {
    std::ostringstream s;
    s << "shot " << TerminalText(folder.shot.output) << ": " << report.frames.size() << " frames\n";
    s << "job folder " << TerminalText(folder.path) << "\n";
    for (FrameState state : kAllStates) {
        std::vector<long> frames;
        for (const ShotFrameState& f : report.frames)
            if (f.state == state) frames.push_back(f.frame);
        char line[64];
        // The name is padded to 16 columns, enough for the 15 characters of "not yet written", and
        // the count is right-aligned in 6, so the lines form a table.
        std::snprintf(line, sizeof line, "  %-16s %6zu", StateName(state), frames.size());
        s << line;
        if (state != FrameState::Done && !frames.empty()) {
            s << "  (" << FrameListText(frames) << ")";
        }
        s << "\n";
    }
    // Frames that stand the same way for the same reason share one line, which
    // counts them and names each, as apply groups its failures.
    struct Group {
        FrameState state;
        std::string key;
        std::string reason;  ///< the first frame's own words
        std::vector<long> frames;
    };
    std::vector<Group> groups;
    // Maps a state and key to an index in groups. The vector keeps the groups in the order they
    // were first met, and an index stays valid while it grows.
    std::map<std::pair<FrameState, std::string>, size_t> groupOf;
    const std::vector<std::string> patterns = FramePatternsOf(folder.shot);
    for (const ShotFrameState& f : report.frames) {
        // Failed and cancelled frames are listed even with an empty reason; a frame not yet
        // written is listed only when it has one.
        if (f.state != FrameState::Failed && f.state != FrameState::Cancelled &&
            !(f.state == FrameState::NotWritten && !f.reason.empty()))
            continue;
        const std::string key = ReasonKey(patterns, f.frame, f.reason);
        // The size before the push is the index the new group will get. If frames 5 and 7 fail
        // alike, 5 creates group 0, and 7 finds that entry, leaves it unchanged and only adds its
        // number.
        const auto [at, added] = groupOf.emplace(std::pair{f.state, key}, groups.size());
        if (added) groups.push_back({f.state, key, f.reason, {}});
        groups[at->second].frames.push_back(f.frame);
    }
    if (!groups.empty()) s << "frames not written:\n";
    for (const Group& g : groups) {
        // A lone frame shows its own reason with the real file names; a larger group shows the
        // key, since one frame's names would not fit the others.
        if (g.frames.size() == 1)
            s << "  frame " << g.frames[0] << " " << StateName(g.state) << ": "
              << TerminalText(g.reason) << "\n";
        else
            s << "  " << g.frames.size() << " frames " << StateName(g.state) << " ("
              << FrameRangeList(g.frames) << "): " << TerminalText(g.key) << "\n";
    }
    // FindJobManager can return null, in which case the name stored with the shot is shown
    // instead.
    const JobManager* manager = FindJobManager(folder.shot.manager);
    const std::string managerName = manager ? manager->Name() : folder.shot.manager;
    if (!report.tasks.empty()) s << "tasks:\n";
    for (const TaskReport& t : report.tasks) {
        s << "  run " << t.run << ", job " << (t.jobId.empty() ? "(none)" : TerminalText(t.jobId))
          << " task " << t.task << " (frames " << TerminalText(t.frames) << "): ";
        if (!t.known) {
            s << (t.jobId.empty()       ? std::string("never submitted")
                  : !t.otherJob.empty() ? "not reported: " + TerminalText(t.otherJob)
                                        : "unknown to " + managerName + " now")
              << "\n";
            continue;
        }
        s << TerminalText(t.manager.state);
        // An exit code is shown only for a task that is no longer live.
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
    // The comma test relies on Done being first in kAllStates; with another state in front, the
    // object would open with a comma.
    for (FrameState state : kAllStates)
        s << (state == FrameState::Done ? "" : ", ") << "\"" << JsonKey(state)
          << "\": " << report.Count(state);
    s << "}";
    // Every state but done gets an array, even an empty one, so a script can count on the key
    // being there. Done frames appear only in the counts.
    for (FrameState state : kAllStates) {
        if (state == FrameState::Done) continue;
        s << ", \"" << JsonKey(state) << "\": [";
        bool first = true;
        for (const ShotFrameState& f : report.frames) {
            if (f.state != state) continue;
            s << (first ? "" : ", ");
            first = false;
            // Running and pending frames are bare numbers, while the other arrays hold objects
            // with a reason, which may be an empty string.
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
        // A task the manager does not know has a null state and lacks these two keys.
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
        ReportError(err, error);
        return ExitInputError;
    }
    const ShotReport report = CollectShotReport(folder);
    out << (json ? StatusJson(folder, report) : StatusText(folder, report));
    // Frames still running or pending also give ExitFilterFailed, so a script that must tell
    // waiting from failure has to read the counts.
    return report.AllWritten() ? ExitSuccess : ExitFilterFailed;
}

Verb DeclareStatus(CLI::App& app) {
    struct Given {
        std::string folder;
        bool json = false;
    };
    // Shared with the callback, because parsing writes into these fields after this function has
    // returned.
    auto given = std::make_shared<Given>();
    CLI::App* command = app.add_subcommand(
        "status",
        "Where a submitted shot stands: frames done, failed (with the reason), running, "
        "pending and not yet written, and each task's Slurm state. Exit 0 only when every "
        "frame is written.");
    command->add_option("JOBDIR", given->folder, "The shot's job folder")->required();
    command->add_flag("--json", given->json, "The same as one JSON object, for scripts");
    return {command, [given](std::ostream& out, std::ostream& err) {
                return RunStatus(given->folder, given->json, out, err);
            }};
}
