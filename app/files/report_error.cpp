#include "files/report_error.h"

#include "files/json_text.h"

namespace {

void Report(std::ostream& err, const char* lead, const std::string& message) {
    err << "selvane: " << lead << TerminalText(message) << std::endl;
}

}  // namespace

void ReportError(std::ostream& err, const std::string& message) { Report(err, "", message); }

void ReportNote(std::ostream& err, const std::string& message) { Report(err, "", message); }

void ReportWarning(std::ostream& err, const std::string& message) {
    Report(err, "warning: ", message);
}
