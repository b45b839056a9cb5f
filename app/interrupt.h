#pragma once
/// Ctrl-C as a stop request: the first one is remembered and answered at the
/// filter's next abort query; a second one ends the program at once.

/// Installs the handler for SIGINT and SIGTERM.
void InstallInterruptHandler();

/// True once Ctrl-C (or SIGTERM) has arrived.
bool InterruptRequested();

/// For tests: as if Ctrl-C had arrived, or not.
void SetInterruptRequested(bool requested);
