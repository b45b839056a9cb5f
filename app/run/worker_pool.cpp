/*
 * Spreads the frames over threads that draw their work from one atomic index, so no frame is
 * handed out twice. Each worker loops in Work: take an index, process the frame without the lock,
 * then pass the result to Finish. Finish holds the lock while it updates the tally and failure
 * groups, prints, and redraws the count line. The pool keeps references to what it is given, so
 * all of that must outlive Run.
 */
#include "run/worker_pool.h"

#include <algorithm>
#include <string>
#include <thread>

#include "files/exit_status.h"
#include "files/interrupt.h"
#include "files/report_error.h"
#include "run/terminal_progress.h"

FramePool::FramePool(const ApplyOptions& o, FilterPlugin& plugin, const RunContext& shared,
                     const std::vector<FramePaths>& todo, FailureGroups& groups,
                     SequenceTally& tally, std::ostream& out, std::ostream& err)
    : o_(o),
      plugin_(plugin),
      shared_(shared),
      todo_(todo),
      groups_(groups),
      tally_(tally),
      out_(out),
      err_(err),
      terminal_(ProgressTerminal(o.quiet)) {}

void FramePool::Run(size_t jobs) {
    std::vector<std::thread> threads;
    for (size_t k = 1; k < jobs; ++k) threads.emplace_back([this] { Work(); });
    // With nothing to make, this thread does not create a filter for no use.
    if (!todo_.empty()) Work();
    for (std::thread& t : threads) t.join();
    ClearLine();
}

void FramePool::Work() {
    // One filter per worker: a filter object is used by one thread only.
    std::string message;
    // When no filter can be made the worker goes on all the same: each frame it takes fails with
    // this message and ExitFilterFailed, so every frame is still accounted for.
    FilterPtr filter = plugin_.NewFilter(message);
    for (;;) {
        // After Ctrl-C no new frame starts; those running stop at their next row.
        if (InterruptRequested()) return;
        // Taken after the interrupt check, so a frame left behind by a stop counts as not started.
        // The index runs past the end as the workers finish, which the next line catches.
        const size_t k = next_++;
        if (k >= todo_.size()) return;
        const FramePaths& paths = todo_[k];
        FrameResult result;
        result.message = message;
        result.report.frame = paths.frame;
        int status = ExitFilterFailed;
        if (filter) {
            // No bar of its own: the workers share one terminal, where ShowCount draws the line
            // for them all.
            TerminalProgress progress(nullptr, "");
            RunContext context = shared_;
            context.filter = filter.get();
            status = ProcessFrameSafely(context, paths, progress, result);
        }
        Finish(paths, status, result);
    }
}

void FramePool::Finish(const FramePaths& paths, int status, FrameResult& result) {
    std::lock_guard<std::mutex> hold(lock_);
    LiveCounts& live = LiveRunCounts();
    if (!o_.quiet && !result.notes.empty()) {
        ClearLine();
        for (const std::string& note : result.notes)
            ReportNote(err_, "frame " + std::to_string(paths.frame) + ": " + note);
    }
    if (status == ExitSuccess) {
        ++tally_.done;
        ++live.written;
    } else {
        // A stopped frame still raises `worst` but is not a failure, so the live counts leave it
        // among the unfinished.
        if (StoppedOnRequest(status, result.message)) {
            tally_.stoppedFrames.Add(paths.frame);
        } else {
            tally_.failedFrames.Add(paths.frame);
            ++tally_.failedOfTodo;
            ++live.failed;
        }
        tally_.worst = std::max(tally_.worst, status);
        ClearLine();
        groups_.Add(FailureKey(o_, paths, result.message), paths.frame, result.message);
    }
    ClearLine();
    PrintReport(o_, result.report, status, result.message, out_, err_);
    ShowCount();
}

void FramePool::ClearLine() {
    if (terminal_) std::fputs("\r\033[K", terminal_);
}

void FramePool::ShowCount() {
    if (!terminal_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const size_t finished = tally_.done + tally_.failedOfTodo + tally_.stoppedFrames.Count();
    std::fprintf(terminal_, "\r\033[K%s",
                 SequenceProgressText(finished, todo_.size(), seconds).c_str());
    std::fflush(terminal_);
}
