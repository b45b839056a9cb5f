#include "files/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "files/exit_status.h"

namespace {
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

constexpr int HookCount = 4;
std::atomic<void (*)()> hooks[HookCount];

extern "C" void OnInterrupt(int) {
    if (!requested.exchange(true)) return;
    // A user who asks twice means it: end now, but leave no temporary file and say
    // what was done.
    static const char words[] = "\nselvane: stopped at once on a second request\n";
    const ssize_t ignored = write(STDERR_FILENO, words, sizeof words - 1);
    (void)ignored;
    for (auto& hook : hooks)
        if (void (*h)() = hook.load()) h();
    _exit(ExitFilterFailed);
}
}  // namespace

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: an open or read blocked on a slow file returns, and the run stops.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool InterruptRequested() { return requested.load(); }

void SetInterruptRequested(bool value) { requested.store(value); }

bool SetLastMomentCleanUp(void (*hook)()) {
    for (auto& slot : hooks) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, hook) || expected == hook) return true;
    }
    return false;
}
