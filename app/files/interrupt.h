#pragma once
/// Ctrl-C and SIGTERM as stop requests: the first one is remembered and answered
/// at the filter's next abort query and before each new frame; a second one ends
/// the program at once, after the last-moment hooks have run.

/// Installs the handler for SIGINT and SIGTERM, and ignores SIGXFSZ so that a
/// write past the file size limit fails as a write, not as the process.
void InstallInterruptHandler();

/// True once Ctrl-C (or SIGTERM) has arrived.
bool InterruptRequested();

/// For tests: as if Ctrl-C had arrived, or not.
void SetInterruptRequested(bool requested);

/// A function the handler calls before a second stop request ends the process.
/// It runs inside the signal handler, so it may only use async-signal-safe calls
/// (write, unlink) and lock-free atomics. At most four are kept; the call returns
/// false when there is no room.
bool SetLastMomentCleanUp(void (*hook)());
