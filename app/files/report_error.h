#pragma once
/// How every verb says what went wrong, or what a user should know, so each
/// line reads the same way.

#include <ostream>
#include <string>

/// One line on `err` after the program's name. Messages carry paths and names
/// from files and the command line, so they are made safe for a terminal. The
/// line is flushed, so that it stands before whatever a worker says next.
void ReportError(std::ostream& err, const std::string& message);

/// A line, as ReportError's, for what went well but is worth a word: what a run
/// chose, picked or skips.
void ReportNote(std::ostream& err, const std::string& message);

/// A line, as ReportError's, marked as a warning: the run goes on, but the
/// result may not be what was meant.
void ReportWarning(std::ostream& err, const std::string& message);
