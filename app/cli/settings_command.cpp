#include "cli/settings_command.h"

#include "files/exit_status.h"
#include "files/report_error.h"
#include "settings/settings_file.h"
#include "settings/settings_text.h"

int RunSettingsShow(const std::string& path, std::ostream& out, std::ostream& err) {
    FilterSettings settings;
    std::string error;
    if (!ReadSettingsFile(path, settings, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    out << SettingsText(settings);
    for (const std::string& w : SettingsWarnings(settings)) out << "note: " << w << "\n";
    return ExitSuccess;
}

int RunSettingsMake(const SettingsMakeOptions& o, std::ostream& out, std::ostream& err) {
    FilterSettings settings;
    std::string error;
    if (!ResolveSettings(o.base, TableDefaults(), o.overrides, settings, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    for (const std::string& w : SettingsWarnings(settings))
        err << "selvane: warning: " << w << "\n";
    if (!WriteSettingsFile(o.output, settings, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    out << "wrote " << o.output << "\n";
    return ExitSuccess;
}
