#pragma once
/// The progress window this host hands the filter: it draws a progress bar on a
/// terminal from the filter's own per-row progress messages and answers the
/// abort query with stop once Ctrl-C has arrived.

#include <cstdio>
#include <string>

#include "host/progress_window.h"

class TerminalProgress : public ProgressWindow {
  public:
    /// Draws on `terminal` labelled `label`; null for no drawing at all.
    TerminalProgress(std::FILE* terminal, std::string label);
    ~TerminalProgress() override;

    void OnProgress(long row, long lastRow) override;
    bool ShouldAbort() override;

    /// A host's own stop request: the next abort query answers stop.
    void Stop() { stopped_ = true; }
    /// True when an abort query was answered with stop.
    bool Stopped() const { return stopped_; }
    /// Rows reported so far.
    long Rows() const { return rows_; }
    /// Clears the bar's line.
    void Finish();

  private:
    std::FILE* terminal_;
    std::string label_;
    int shownPercent_ = -1;
    long rows_ = 0;
    bool stopped_ = false;
    bool drawn_ = false;
};

/// The stream to draw progress on: stderr when it is a terminal and `quiet` is
/// off, else null.
std::FILE* ProgressTerminal(bool quiet);

/// A sequence's progress line: "12 of 100 frames, 2.5 frames/s, 35 s left" after
/// `seconds` of work; the rate and time left once a frame has finished.
std::string SequenceProgressText(size_t finished, size_t total, double seconds);
