#include "app/report_error.h"

#include "app/json_text.h"

void ReportError(std::ostream& err, const std::string& message) {
    err << "selvane: " << TerminalText(message) << "\n";
}
