/*
 * Reports on a run in two ways: a report per frame through ostreams, and one closing line of
 * counts. PrintSummary builds that line from the finished tally, while SummaryAtOnce builds it
 * inside a signal handler from the atomics in `live`, using nothing but loads and write().
 * StartLiveCounts must come before the run adds to the live counts, since it resets them.
 */
#include "run/run_summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "files/exit_status.h"
#include "files/interrupt.h"
#include "files/report_error.h"

namespace {

LiveCounts live;  // read from the signal handler

// `value` must not be negative. The digits come out lowest first and are then turned round: 120 is
// gathered as 0, 2, 1. The do-while makes 0 print as "0" rather than as nothing.
void WriteNumber(long value) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof digits);
    char text[24];
    for (size_t k = 0; k < n; ++k) text[k] = digits[n - 1 - k];
    const ssize_t ignored = write(STDOUT_FILENO, text, n);
    (void)ignored;
}

void WriteText(const char* text) {
    const ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

/// Async-signal-safe: the summary line from the live counts.
void SummaryAtOnce() {
    if (live.active.load() == 0) return;
    const long total = live.total.load(), written = live.written.load(),
               skipped = live.skipped.load(), failed = live.failed.load();
    WriteNumber(total);
    WriteText(total == 1 ? " frame: " : " frames: ");
    WriteNumber(written);
    WriteText(" written, ");
    WriteNumber(skipped);
    WriteText(" skipped (output exists), ");
    WriteNumber(failed);
    WriteText(" failed, ");
    // Stopped frames have no live count, so they fall in this remainder with those running or not
    // started: 10 in total, 4 written, 2 skipped and 1 failed leave 3.
    WriteNumber(std::max(0L, total - written - skipped - failed));
    WriteText(" not finished (stopped at once)\n");
}

}  // namespace

/// Prints a frame's report as the options ask: with --json its object on `out`;
/// else, unless quiet, the report in words on `out`; the warnings on `err` unless
/// quiet.
void PrintReport(const ApplyOptions& o, FrameRunReport& report, int status,
                 const std::string& message, std::ostream& out, std::ostream& err) {
    report.ok = status == ExitSuccess;
    if (!report.ok) report.error = message;
    // --json is for scripts, which often also ask for quiet: its objects stay.
    if (!o.quiet)
        for (const std::string& w : report.warnings) ReportWarning(err, w);
    // Without --json a failed frame prints nothing here; FramePool::Finish hands its message to
    // the failure groups.
    if (o.json)
        out << ReportJson(report) << std::endl;
    else if (report.ok && !o.quiet)
        out << ReportText(report) << std::endl;
}

LiveCounts& LiveRunCounts() { return live; }

int PrintSummary(const ApplyOptions& o, size_t total, size_t skipped, size_t todo,
                 const SequenceTally& tally, std::ostream& out, std::ostream& err) {
    int status = tally.worst;
    std::ostream& log = o.json ? err : out;
    log << total << (total == 1 ? " frame: " : " frames: ") << tally.done << " written, " << skipped
        << " skipped (output exists), " << tally.failedFrames.Count() << " failed";
    if (!tally.failedFrames.Empty()) log << " (" << FrameSetText(tally.failedFrames) << ")";
    if (!tally.stoppedFrames.Empty())
        log << ", " << tally.stoppedFrames.Count() << " stopped ("
            << FrameSetText(tally.stoppedFrames) << ")";
    const size_t notStarted = todo - tally.done - tally.failedOfTodo - tally.stoppedFrames.Count();
    if (notStarted > 0) log << ", " << notStarted << " not started (stopped on request)";
    if (notStarted > 0 || !tally.stoppedFrames.Empty())
        status = std::max(status, int(ExitFilterFailed));
    log << std::endl;
    return status;
}

void StartLiveCounts(size_t total, size_t skipped) {
    live.total = long(total);
    live.skipped = long(skipped);
    live.written = 0;
    live.failed = 0;
    // Set after the counts, because SummaryAtOnce prints nothing while this is 0.
    live.active = 1;
    SetLastMomentCleanUp(SummaryAtOnce);
}
