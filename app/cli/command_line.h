#pragma once
/// The command line: subcommands and options, the setting options made from the
/// table of fields.

#include <ostream>

/// Parses the arguments, runs the command and returns its exit status: 0, 1 when
/// the filter returned 0, 2 for usage and input errors.
int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
