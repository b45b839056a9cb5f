#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <new>

#include "cli/apply_command.h"
#include "cli/cancel_command.h"
#include "cli/demo_command.h"
#include "cli/ids_command.h"
#include "cli/settings_command.h"
#include "cli/status_command.h"
#include "cli/submit_command.h"
#include "files/exit_status.h"
#include "files/report_error.h"

namespace {

/// Parses the line. Returns -1 when a verb is to run, else the exit status of
/// --help or of a usage error, said already.
int Parse(CLI::App& app, int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ArgumentMismatch& e) {
        // An option that takes one value, given again: say so in plain words.
        const std::string what = e.what();
        const size_t colon = what.find(": At Most 1 required but received ");
        if (colon == std::string::npos) {
            app.exit(e, out, err);
        } else {
            const size_t count =
                colon + std::char_traits<char>::length(": At Most 1 required but received ");
            ReportError(err, what.substr(0, colon) + " is given " + what.substr(count) +
                                 " times; it takes one value (several source IDs go in one "
                                 "list, such as --source-object-id 2,5,10-12)");
        }
        return ExitInputError;
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
        return ExitInputError;
    }
    return -1;
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Selvane: picks a region of a rendered frame and tags or recolours it, "
        "as the filter does inside a 3D host."};
    app.name("selvane");
    app.require_subcommand(1);
    app.get_formatter()->column_width(44);
    const Verb verbs[] = {DeclareApply(app), DeclareSettings(app), DeclareDemo(app),
                          DeclareIds(app),   DeclareSubmit(app),   DeclareStatus(app),
                          DeclareCancel(app)};
    if (const int status = Parse(app, argc, argv, out, err); status >= 0) return status;
    // The image library and the standard library may throw (memory above all); a
    // message and an input error's status beat an abort. Outputs not yet renamed
    // into place are removed as the stack unwinds.
    try {
        for (const Verb& verb : verbs)
            if (verb.command->parsed()) return verb.run(out, err);
    } catch (const std::bad_alloc&) {
        ReportError(err, "not enough memory");
    } catch (const std::exception& e) {
        ReportError(err, e.what());
    }
    return ExitInputError;
}
