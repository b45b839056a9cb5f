#include "app/terminal_progress.h"

#include <unistd.h>

#include "app/interrupt.h"

TerminalProgress::TerminalProgress(std::FILE* terminal, std::string label)
    : terminal_(terminal), label_(std::move(label)) {}

TerminalProgress::~TerminalProgress() { Finish(); }

void TerminalProgress::OnProgress(long row, long lastRow) {
    ++rows_;
    if (terminal_ == nullptr || lastRow < 0) return;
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
    if (InterruptRequested()) stopped_ = true;
    return stopped_;
}

void TerminalProgress::Finish() {
    if (terminal_ != nullptr && drawn_) {
        std::fputs("\r\033[K", terminal_);
        std::fflush(terminal_);
    }
    drawn_ = false;
    shownPercent_ = -1;
}

std::FILE* ProgressTerminal(bool quiet) {
    return !quiet && isatty(STDERR_FILENO) ? stderr : nullptr;
}
