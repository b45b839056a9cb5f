#include "cli/apply_command.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <set>

#include "cli/apply_options.h"
#include "files/exit_status.h"
#include "files/interrupt.h"
#include "files/pending_outputs.h"
#include "files/report_error.h"
#include "run/apply_usage.h"
#include "run/filter_preparation.h"
#include "run/frame_step.h"
#include "run/run_summary.h"
#include "run/sequence_runner.h"
#include "run/terminal_progress.h"

namespace fs = std::filesystem;

namespace {

/// What a run has once its frames are planned and its filter prepared: the
/// frames and those put back, the plug-in, the block and what the plug-in said it
/// needs.
struct PreparedRun {
    FramePaths single;  ///< a lone frame's files
    SequencePlan plan;  ///< a sequence's frames
    std::set<long> restored;
    double budget = 0;
    FilterPlugin plugin;
    FilterPtr filter;
    FilterSettings settings;
    ChannelNeeds needs;
    std::vector<ConvertedColour> converted;
};

/// Every check before a frame is read, the filter loaded with the run's block,
/// and the notes it should say before it starts. What a stopped run left half
/// replaced is put back first: --pick and a choice of names read a frame, which
/// in place is an output.
bool PrepareApply(const ApplyOptions& o, bool sequence, PreparedRun& run, std::ostream& err,
                  std::string& error) {
    if (!CheckApplyUsage(o, error) || !MemoryBudget(run.budget, error)) return false;
    if (sequence) {
        if (!PlanSequence(o, run.plan, run.restored, err, error)) return false;
    } else {
        run.single = PathsOfFrame(o, false, 0);
        if (!PrepareRun(o, false, {run.single}, run.restored, err, error)) return false;
    }
    std::vector<std::string> notes;
    if (!PrepareFilter(o, run.plugin, run.filter, run.settings, error, &notes, &run.converted))
        return false;
    if (!o.quiet) ReportPreparationNotes(notes, err);
    return AskChannelNeeds(run.plugin, run.settings, run.needs, error);
}

/// A lone frame: every core, unless fewer threads are what lets it fit.
int RunSingleFrame(const ApplyOptions& o, PreparedRun& run, std::ostream& out, std::ostream& err) {
    const FramePaths& paths = run.single;
    MemoryGate gate(run.budget, ResidentBytes() + RunOverhead);
    JobPlan plan;
    plan.threads = int(Cores());
    FrameShape shape;
    if (ShapeOfFrame(o.ids, paths, shape))
        plan = PlanJobs(shape, run.settings, WorkOf(o, 1), 1, Cores(), gate.Room());
    SetLibraryThreads(plan.threads);
    TerminalProgress progress(ProgressTerminal(o.quiet), fs::path(o.input).filename().string());
    FrameResult result;
    const RunContext context{
        run.filter.get(),        run.settings,  run.needs, o.ids, gate, {o.compression}, nullptr,
        WorkOf(o, plan.threads), &run.converted};
    const int status = ProcessFrameSafely(context, paths, progress, result);
    if (!InterruptRequested()) SweepStaleTemporaries(TargetsOf({paths}), true);
    if (status != ExitSuccess) ReportError(err, result.message);
    if (!o.quiet)
        for (const std::string& note : result.notes) ReportError(err, note);
    PrintReport(o, result.report, status, result.message, out, err);
    return status;
}

/// What a frame's outputs depend on besides its input files: the block handed to
/// the filter (a picked colour and a choice of names included) and the options
/// that change what is read or written.
std::string RunDescription(const ApplyOptions& o, const FilterSettings& settings) {
    std::string text(reinterpret_cast<const char*>(&settings), SettingsBlockSize);
    // Lengths keep values that hold the separators apart.
    for (const auto& [name, value] : DescribedApplyOptions(o))
        text += "\n" + name + " " + std::to_string(value.size()) + " " + value;
    return text;
}

}  // namespace

int RunApply(const ApplyOptions& o, std::ostream& out, std::ostream& err) {
    // However the run ends, an output folder it made and left empty goes again.
    struct Tidy {
        ~Tidy() { RemoveFoldersLeftEmpty(); }
    } tidy;
    const bool sequence = IsSequence(o);
    std::string error;
    PreparedRun run;
    if (!PrepareApply(o, sequence, run, err, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    ReturnLargeBlocksAtOnce();
    if (!sequence) return RunSingleFrame(o, run, out, err);
    run.filter.reset();
    return RunSequence(o, run.plan, run.restored, RunDescription(o, run.settings), run.budget,
                       run.plugin, run.settings, run.needs, run.converted, out, err);
}

Verb DeclareApply(CLI::App& app) {
    struct Given {
        ApplyOptions options;
        SettingValues values;
    };
    auto given = std::make_shared<Given>();
    CLI::App* command = app.add_subcommand(
        "apply",
        "Run the filter on a rendered frame, or on a sequence of them, and write the result. "
        "Values the filter leaves alone are written back exactly as stored, every other "
        "channel and pass included; every value it writes into the selection is exactly the "
        "one asked for, in the channel's own format. ID passes may hold IDs beyond the "
        "host's channels (a material index of 300): they are kept, and selected by their "
        "stored values. The filter works on a 16-bit view of the frame, which "
        "clamps colour and alpha outside 0..1; the colour, alpha and edge rules therefore see "
        "values above 1 as 1 and negative values or NaN as 0 (a line says how many such "
        "pixels they read). Only what is asked for is written: without --settings every output "
        "channel is off until a --write-* option turns it on, and a source region chosen by "
        "ID, list or name is taken whole (entire-source) unless --input-mode says otherwise; a "
        "--settings block's values stand. A run that writes no channel and asks for no --mask "
        "or ID output is refused. EXR colour is premultiplied: the rules see it divided by alpha, "
        "as "
        "the artist does, and colour written into a partly transparent pixel is stored "
        "multiplied by its alpha, so none exceeds it; PNG, TIFF and other formats hold colour "
        "as it is. #RRGGBB and colours picked with --pick-file are display (sRGB) colours, "
        "converted into the frame's colour space (scene-linear for float and half files, as "
        "they are for 8- and 16-bit ones; see --colour-space).");
    AddApplyOptions(*command, given->options, given->values, ApplyOptionsFor::Apply);
    command->footer(RulesFooter);
    return {command, [given, command](std::ostream& out, std::ostream& err) {
                ApplyOptions& apply = given->options;
                apply.overrides = Overrides(given->values, *command);
                std::string error;
                if (!CheckOneInput(*command, error) || !CompleteIdChoice(apply, error)) {
                    ReportError(err, error);
                    return int(ExitInputError);
                }
                return RunApply(apply, out, err);
            }};
}
