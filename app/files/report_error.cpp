#include "files/report_error.h"

#include "files/json_text.h"

void ReportError(std::ostream& err, const std::string& message) {
    err << "selvane: " << TerminalText(message) << "\n";
}
