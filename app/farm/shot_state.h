#pragma once
/// Where every frame of a submitted shot stands, from the files written, the
/// tasks' logs and the job manager's view of the tasks.
#include <map>
#include <string>
#include <vector>

#include "farm/job_folder.h"
#include "farm/slurm_client.h"

enum class FrameState { Done, Failed, Running, Pending, Cancelled, NotWritten };

struct ShotFrameState {
    long frame = 0;
    FrameState state = FrameState::NotWritten;
    std::string reason;  ///< why it failed, or why nothing will write it; one line
};

struct TaskReport {
    int run = 0;
    std::string jobId;
    size_t task = 0;
    std::string frames;
    bool known = false;  ///< the job manager still knows the task
    TaskState manager;
    /// Set when the job manager gives the run's job ID to a job that is not this
    /// shot's (it reuses IDs): that job is neither reported nor cancelled.
    std::string otherJob;
};

struct ShotReport {
    std::vector<ShotFrameState> frames;  ///< every frame of the shot, in order
    std::vector<TaskReport> tasks;       ///< every task of every run
    std::string managerProblem;          ///< set when the job manager could not be asked
    size_t Count(FrameState state) const;
    bool AllWritten() const { return Count(FrameState::Done) == frames.size(); }
};

/// What a task's log says went wrong: apply's "selvane: frame N: reason" lines,
/// the last for each frame, and the last other "selvane: …" line, which is about
/// the task as a whole. Only the task's own `frames` (ascending) are kept, so a
/// log costs time and memory in its size and the task's frames, whatever it says.
struct TaskLog {
    std::map<long, std::string> frameReasons;
    std::string taskReason;
};
TaskLog ParseTaskLog(const std::string& text, const std::vector<long>& frames);

/// The shot's state now. The job manager is asked about every run it may still
/// know; when it cannot be asked, `managerProblem` says why and the tasks count
/// as unknown.
ShotReport CollectShotReport(const JobFolder& folder);
