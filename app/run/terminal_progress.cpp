/*
 * Draws one frame's progress bar from row messages, carries the stop request back to the filter,
 * and words the progress line of a whole sequence. The bar is redrawn in place on one terminal
 * line, which Finish erases. With a null terminal nothing is drawn, but rows are still counted and
 * abort queries still answered, which is how FramePool uses it.
 */
#include "run/terminal_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "files/interrupt.h"

TerminalProgress::TerminalProgress(std::FILE* terminal, std::string label)
    : terminal_(terminal), label_(std::move(label)) {}

TerminalProgress::~TerminalProgress() { Finish(); }

void TerminalProgress::OnProgress(long row, long lastRow) {
    ++rows_;
    if (terminal_ == nullptr || lastRow < 0) return;
    // Rows count from 0, so the last one gives 100. Row 539 with lastRow 1079 gives 540 * 100 /
    // 1080 = 50, and 15 of the 30 marks.
    const int percent = int((row + 1) * 100 / (lastRow + 1));
    // Redraw only when the figure changes: a frame sends one message per row.
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    constexpr int width = 30;
    const int filled = percent * width / 100;
    std::fprintf(terminal_, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                 "##############################", width - filled, "", percent);
    std::fflush(terminal_);
    drawn_ = true;
}

bool TerminalProgress::ShouldAbort() {
    // Once set, the stop stays set for the life of the object.
    if (InterruptRequested()) stopped_ = true;
    return stopped_;
}

void TerminalProgress::Finish() {
    if (terminal_ != nullptr && drawn_) {
        std::fputs("\r\033[K", terminal_);
        std::fflush(terminal_);
    }
    // Forgetting the bar makes a second call, such as the destructor's, write nothing, and lets a
    // later message draw afresh.
    drawn_ = false;
    shownPercent_ = -1;
}

std::FILE* ProgressTerminal(bool quiet) {
    return !quiet && isatty(STDERR_FILENO) ? stderr : nullptr;
}

std::string SequenceProgressText(size_t finished, size_t total, double seconds) {
    std::string text = std::to_string(finished) + " of " + std::to_string(total) + " frames";
    if (finished == 0 || !(seconds > 0)) return text;
    const double rate = double(finished) / seconds;
    // The min keeps the unsigned subtraction from wrapping should `finished` exceed `total`. With
    // 20 of 100 done in 10 s the rate is 2 and 40 s are left.
    const double left = double(total - std::min(finished, total)) / rate;
    char figures[96];
    if (left < 60)
        std::snprintf(figures, sizeof figures, ", %.3g frames/s, %.0f s left", rate,
                      std::ceil(left));
    else if (left < 3600)
        std::snprintf(figures, sizeof figures, ", %.3g frames/s, %.0f min %02.0f s left", rate,
                      std::floor(left / 60), std::fmod(std::ceil(left), 60.0));
    else
        std::snprintf(figures, sizeof figures, ", %.3g frames/s, %.0f h %02.0f min left", rate,
                      std::floor(left / 3600), std::floor(std::fmod(left, 3600.0) / 60));
    return text + figures;
}
