#pragma once
/// What a sequence says of its frames: each frame's report as the options ask,
/// and the summary line at the end, also when a second Ctrl-C ends the process
/// at once.

#include <atomic>
#include <ostream>
#include <string>

#include "files/frame_pattern.h"
#include "run/apply_plan.h"
#include "run/run_report.h"

/// The run's counts, readable from the signal handler when a second Ctrl-C ends
/// the process before the summary line.
struct LiveCounts {
    std::atomic<long> active{0};
    std::atomic<long> total{0};
    std::atomic<long> written{0};
    std::atomic<long> skipped{0};
    std::atomic<long> failed{0};
};

/// The counts of the run in progress.
LiveCounts& LiveRunCounts();

/// Sets the live counts for a run that starts, and the line a second Ctrl-C
/// prints from them.
void StartLiveCounts(size_t total, size_t skipped);

/// Prints a frame's report as the options ask: with --json its object on `out`;
/// else, unless quiet, the report in words on `out`; the warnings on `err` unless
/// quiet.
void PrintReport(const ApplyOptions& o, FrameRunReport& report, int status,
                 const std::string& message, std::ostream& out, std::ostream& err);

/// How the frames of a run came out.
struct SequenceTally {
    size_t done = 0;
    size_t failedOfTodo = 0;
    FrameSet failedFrames;
    FrameSet stoppedFrames;
    int worst = 0;  ///< an ExitStatus
};

/// The summary line, which goes to the job's log whatever the progress display
/// does (with --json stdout holds only the frames' objects). `total` frames were
/// asked for, `skipped` were made already and `todo` were to be made. Returns the
/// run's status: the worst frame's, and a stop's when frames were stopped or not
/// started.
int PrintSummary(const ApplyOptions& o, size_t total, size_t skipped, size_t todo,
                 const SequenceTally& tally, std::ostream& out, std::ostream& err);
