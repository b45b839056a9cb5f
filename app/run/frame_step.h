#pragma once
/// One frame of an apply run, from its files to its outputs: its inputs checked,
/// its share of the memory held, the filter run on it through the one-frame face,
/// and every output written and committed together with the record of what made
/// them.

#include <string>
#include <vector>

#include "frames/core_share.h"
#include "frames/frame_output.h"
#include "frames/memory_budget.h"
#include "run/apply_plan.h"
#include "run/filter_plugin.h"
#include "run/filter_run.h"
#include "run/run_report.h"
#include "run/terminal_progress.h"

/// What one run of the filter on a frame takes from the settings and the plug-in.
struct RunContext {
    ImageFilter* filter;  ///< a worker's own
    const FilterSettings& settings;
    const ChannelNeeds& needs;
    const IdChoice& ids;
    /// Each frame holds its share of the memory budget while it runs.
    MemoryGate& gate;
    FrameOutputOptions output;
    /// The settings and options as a record keeps them; with it each frame's
    /// outputs get a record of what they were made from.
    const std::string* madeKey = nullptr;
    FrameWork work;
    /// The colours converted into the frames' colour space, for each report.
    const std::vector<ConvertedColour>* converted = nullptr;
    /// Only the checks: the frame is read and planned, and no output is made.
    bool checkOnly = false;
    /// The cores a sequence shares between its frames in flight; null for a
    /// lone frame, whose chunks have every thread planned for it.
    CoreShare* cores = nullptr;
};

/// What a frame's run gives back beside its status.
struct FrameResult {
    std::string message;             ///< why the frame failed
    std::vector<std::string> notes;  ///< what the user should know of a frame that succeeded
    FrameRunReport report;           ///< what the run did, when it got as far as the filter
};

/// One frame from its files to its outputs; an exception (memory above all)
/// becomes the frame's own failure. Returns an ExitStatus; `result` says why it
/// failed, or what the user should know of it and what it did.
int ProcessFrameSafely(const RunContext& context, const FramePaths& paths,
                       TerminalProgress& progress, FrameResult& result);

/// What a run reads of a frame before its pixels, from the headers alone: the
/// files there and images, the colour channels, the ID channels the run needs,
/// and the matte layer and names chosen. False with `message` as the run says it.
bool CheckFrameHeaders(const RunContext& context, const FramePaths& paths, std::string& message);

/// Only regular files are read: a device or a FIFO would block or never end.
bool CheckReadable(const std::string& path, std::string& error);

/// The shape of a frame's files, for planning; false when any input is not a
/// regular file (the frame then fails with the reason when it is run).
bool ShapeOfFrame(const IdChoice& ids, const FramePaths& f, FrameShape& shape);

/// What decides the memory each frame of the run takes, but its files.
FrameWork WorkOf(const ApplyOptions& o, int threads);

/// Shares the cores among the frames in flight: OpenImageIO's threads and the EXR
/// library's own pool, whose buffers grow with its threads.
void SetLibraryThreads(int threads);

/// The cores this process may run on (a job manager's CPU set included).
size_t Cores();
