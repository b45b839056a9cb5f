#pragma once
/// How every verb says what went wrong, so each error reads the same way.

#include <ostream>
#include <string>

/// One line on `err` after the program's name. Messages carry paths and names
/// from files and the command line, so they are made safe for a terminal.
void ReportError(std::ostream& err, const std::string& message);
