#include "cli/submit_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "cli/apply_options.h"
#include "cli/command_options.h"
#include "cli/verb.h"
#include "farm/batch_script.h"
#include "farm/job_manager.h"
#include "farm/shot_state.h"
#include "farm/slurm_client.h"
#include "files/exit_status.h"
#include "files/frame_pattern.h"
#include "files/interrupt.h"
#include "files/json_text.h"
#include "files/report_error.h"
#include "run/apply_usage.h"
#include "run/filter_preparation.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;

namespace {

std::string Absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::path p = fs::absolute(path, ec);
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

/// The program running now, so every task runs the same build the shot was
/// submitted with, whatever PATH the node has.
std::string ThisProgram() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

/// apply's arguments for every task: absolute paths, the frozen block.
std::vector<std::string> TaskArguments(const ApplyOptions& a, const std::string& jobFolder) {
    std::vector<std::string> args{a.input, "-o", a.outputs[ColourOutput], "--settings",
                                  SettingsPath(jobFolder)};
    for (const ForwardedOption& option : ForwardedApplyOptions())
        for (const std::string& value : option.values(a)) {
            args.push_back(option.name);
            args.push_back(value);
        }
    return args;
}

std::vector<std::string> ChunkTexts(const std::vector<long>& frames, long chunk) {
    std::vector<std::string> texts;
    for (const std::vector<long>& c : SplitIntoChunks(frames, chunk))
        texts.push_back(FrameRangeList(c));
    return texts;
}

std::string SampleOf(const std::vector<long>& frames) { return FrameListText(frames, 120); }

/// The parts every submission shares: make the run's script, submit it and
/// record the job. On failure the run folder is removed again.
struct Submission {
    const JobManager* manager = nullptr;
    JobFolder* folder = nullptr;
    std::vector<std::string> command;  ///< program, "apply" and its arguments
    std::vector<long> frames;
    ResourceRequest request;
    std::string jobName;
};

int Submit(const Submission& s, bool dryRun, bool newFolder, std::ostream& out, std::ostream& err) {
    std::string error;
    const std::vector<std::string> tasks = ChunkTexts(s.frames, s.request.chunk);
    const std::string runFolder = NextRunFolder(*s.folder);
    std::string script;
    if (!MakeBatchScript({runFolder, s.command, tasks, s.manager->Variables()}, script, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    const std::string scriptPath = runFolder + "/batch.sh";
    if (dryRun) {
        out << script << "\n";
        const std::vector<std::string> line =
            s.manager->SubmitCommand(s.request, tasks.size(), s.jobName);
        out << "# would submit " << s.frames.size() << " frames as " << tasks.size()
            << " tasks, from the job folder " << ShellQuote(s.folder->path) << ":\n"
            << ShellCommandLine(line) << " < " << ShellQuote(scriptPath) << "\n";
        return ExitSuccess;
    }
    RunRecord run;
    if (!AddRun(*s.folder, tasks, script, run, error)) {
        ReportError(err, error);
        return ExitInputError;
    }
    std::error_code ec;
    // A stop asked for while the shot was looked at is answered before anything is queued.
    if (InterruptRequested()) {
        fs::remove_all(newFolder ? s.folder->path : run.folder, ec);
        ReportError(err, "stopped on request; nothing was submitted");
        return ExitFilterFailed;
    }
    std::string jobId;
    if (!s.manager->SubmitArray(s.request, tasks.size(), s.jobName, scriptPath, jobId, error)) {
        fs::remove_all(newFolder ? s.folder->path : run.folder, ec);
        // Slurm's default MaxArraySize is 1001; its refusal does not say so.
        if (tasks.size() > 1000)
            error += " (" + std::to_string(tasks.size()) +
                     " tasks: more than a cluster's array size may allow; a larger --chunk makes "
                     "fewer)";
        ReportError(err, error + "; nothing was submitted");
        return ExitInputError;
    }
    if (!RecordJobId(run, jobId, error))
        ReportWarning(err, "job " + jobId + " was submitted, but " + error);
    out << "submitted job " << jobId << ": " << s.frames.size() << " frame"
        << (s.frames.size() == 1 ? "" : "s") << " in " << tasks.size() << " task"
        << (tasks.size() == 1 ? "" : "s") << " of up to " << s.request.chunk << "\n";
    out << "job folder: " << s.folder->path << "\n";
    return ExitSuccess;
}

/// A resumed shot asks for what it asked before, unless told otherwise.
void ApplyRequest(const SubmitOptions& o, ResourceRequest& request) {
    for (std::string name : o.requestGiven) {
        name.erase(0, name.find_first_not_of('-'));
        if (name == "chunk") request.chunk = o.request.chunk;
        if (name == "cpus-per-task") request.cpusPerTask = o.request.cpusPerTask;
        if (name == "partition") request.partition = o.request.partition;
        if (name == "time") request.time = o.request.time;
        if (name == "mem") request.mem = o.request.mem;
        if (name == "account") request.account = o.request.account;
    }
}

/// The arguments a resumed shot hands its tasks: the shot file's, read as a task
/// would read them and taken only when they are exactly what submit writes for
/// the frozen block and the options it forwards. The job folder is data: an
/// edited shot file never decides what runs. The plug-in is code, so a shot that
/// names one is resumed only when the same one is given again.
bool ResumedArguments(const JobFolder& folder, const std::string& plugin,
                      std::vector<std::string>& args, std::string& error) {
    const ShotManifest& shot = folder.shot;
    auto refuse = [&](const std::string& why) {
        error = "the job folder " + folder.path + " is not resumed: its shot file " + why;
        return false;
    };
    CLI::App parser;
    ApplyOptions a;
    std::map<const SettingsField*, std::string> values;
    AddApplyOptions(parser, a, values, ApplyOptionsFor::Apply);
    std::vector<std::string> reversed(shot.applyArgs.rbegin(), shot.applyArgs.rend());
    try {
        parser.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return refuse(std::string("holds arguments apply does not take (") + e.what() + ")");
    }
    std::set<std::string> allowed{"INPUT", "--output", "--settings"};
    for (const ForwardedOption& f : ForwardedApplyOptions()) allowed.insert(f.name);
    for (const CLI::Option* option : parser.get_options())
        if (option->count() > 0 && !allowed.count(option->get_name()))
            return refuse("gives " + option->get_name() +
                          ", which submit never hands a task: the settings are frozen in its "
                          "block");
    a.overrides = Overrides(values, parser);
    if (!CompleteIdChoice(a, error)) return refuse(error);
    if (!a.overrides.empty())
        return refuse("gives --" + std::string(a.overrides.front().first->option) +
                      ", which submit never hands a task: the settings are frozen in its block");
    // The folder may be reached by another name than at submission (a link, a
    // mount): the block is the folder's own when it is the same file.
    std::error_code ec;
    const fs::path block(a.settingsFile);
    if (a.outputs[ColourOutput] != shot.output || block.filename() != "settings.slv" ||
        !fs::equivalent(block, SettingsPath(folder.path), ec) ||
        TaskArguments(a, block.parent_path().string()) != shot.applyArgs)
        return refuse("was changed: its arguments are not the ones submit writes");
    if (!a.plugin.empty() && a.plugin != plugin)
        return refuse("names the plug-in " + a.plugin +
                      "; a job folder does not choose the code that runs, so give --plugin " +
                      ShellQuote(a.plugin) + " to resume with it");
    if (!CheckApplyUsage(a, error)) return refuse(error);
    args = shot.applyArgs;
    return true;
}

/// --resume takes only the options that do not change what the shot makes.
bool RefuseApplyOptions(const SubmitOptions& o, std::ostream& err) {
    std::vector<std::string> refused;
    for (const std::string& name : o.applyOptionsGiven)
        if (name != "--plugin") refused.push_back(name);
    if (refused.empty()) return true;
    std::string list;
    for (const std::string& name : refused) list += (list.empty() ? "" : ", ") + name;
    ReportError(err,
                "--resume sends the shot again as it was submitted: its files and settings "
                "are frozen in the job folder, so " +
                    list +
                    " cannot be given with it (only --chunk, --plugin and the Slurm options "
                    "can)");
    return false;
}

/// The job folder, its manager and the request the resumed shot makes, checked.
/// False with `error` set.
bool ReadResumedShot(const SubmitOptions& o, JobFolder& folder, const JobManager*& manager,
                     ResourceRequest& request, std::string& error) {
    if (!ReadJobFolder(o.resume, folder, error)) return false;
    manager = ManagerOf(folder, error);
    if (!manager) return false;
    request = folder.shot.request;
    ApplyRequest(o, request);
    return manager->CheckRequest(request, error);
}

/// The frames a resumed shot sends again (failed, cancelled or not yet written),
/// said of those still queued or running. False, said on `err`, when the job
/// manager cannot say which those are.
bool FramesToResume(const JobFolder& folder, std::vector<long>& todo, std::ostream& out,
                    std::ostream& err) {
    const ShotReport report = CollectShotReport(folder);
    if (!report.managerProblem.empty()) {
        ReportError(err, report.managerProblem +
                             "; without it the frames still queued or running are not known, so "
                             "nothing was submitted");
        return false;
    }
    std::vector<long> live;
    for (const ShotFrameState& f : report.frames) {
        if (f.state == FrameState::Failed || f.state == FrameState::NotWritten ||
            f.state == FrameState::Cancelled)
            todo.push_back(f.frame);
        else if (f.state == FrameState::Running || f.state == FrameState::Pending)
            live.push_back(f.frame);
    }
    if (!live.empty())
        out << "frames " << SampleOf(live) << " are still queued or running; they are left to "
            << "their tasks\n";
    if (todo.empty())
        out << (live.empty() ? "every frame of the shot is written; nothing to submit\n"
                             : "nothing else to submit\n");
    return true;
}

/// The resumed shot's frozen block and output folder are as a task needs them.
bool CheckResumedFolder(const SubmitOptions& o, const JobFolder& folder, const JobManager& manager,
                        std::ostream& err, std::string& error) {
    FilterSettings frozen;
    if (!ReadSettingsFile(SettingsPath(folder.path), frozen, error)) {
        ReportError(err, "the job folder " + folder.path + " is damaged: " + error);
        error.clear();
        return false;
    }
    const fs::path outputFolder = fs::path(folder.shot.output).parent_path();
    return CheckFolderWritable(outputFolder.string(), "the output folder", error) &&
           (o.dryRun || manager.Reachable(error));
}

int Resume(const SubmitOptions& o, std::ostream& out, std::ostream& err) {
    if (!RefuseApplyOptions(o, err)) return ExitInputError;
    std::string error;
    JobFolder folder;
    const JobManager* manager = nullptr;
    ResourceRequest request;
    // The tasks run this program, not whichever the job folder names.
    const std::string program = ThisProgram();
    std::vector<std::string> args;
    std::vector<long> todo;
    auto fail = [&] {
        if (!error.empty()) ReportError(err, error);
        return int(ExitInputError);
    };
    if (!ReadResumedShot(o, folder, manager, request, error)) return fail();
    if (program.empty()) {
        error = "cannot tell where this program lives";
        return fail();
    }
    if (!ResumedArguments(folder, Absolute(o.apply.plugin), args, error) ||
        !CheckResumedFolder(o, folder, *manager, err, error))
        return fail();
    if (!FramesToResume(folder, todo, out, err)) return ExitInputError;
    if (todo.empty()) return ExitSuccess;
    if (program != folder.shot.selvane)
        ReportNote(err, "the tasks run this program, " + program +
                            " (the shot was submitted with " + folder.shot.selvane + ")");
    Submission s;
    s.manager = manager;
    s.folder = &folder;
    s.command = {program, "apply"};
    s.command.insert(s.command.end(), args.begin(), args.end());
    s.frames = todo;
    s.request = request;
    s.jobName = ShotJobName(folder.shot.output);
    const int status = Submit(s, o.dryRun, false, out, err);
    if (status == ExitSuccess && !o.dryRun && !o.requestGiven.empty()) {
        folder.shot.request = request;
        if (!WriteFileAtomically((fs::path(folder.path) / "shot").string(),
                                 ManifestText(folder.shot), error))
            ReportWarning(err, error);
    }
    return status;
}

}  // namespace

const std::vector<ForwardedOption>& ForwardedApplyOptions() {
    static const std::vector<ForwardedOption> options = [] {
        CLI::App scratch;
        ApplyOptions apply;
        SettingValues values;
        std::vector<ForwardedOption> forwarded;
        AddApplyOptions(scratch, apply, values, ApplyOptionsFor::Submit, &forwarded);
        return forwarded;
    }();
    return options;
}

bool CheckFolderWritable(const std::string& folder, const std::string& what, std::string& error) {
    const std::string dir = folder.empty() ? "." : folder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "cannot write in " + what + " " + dir + ": it does not exist";
        return false;
    }
    std::string probe = (fs::path(dir) / ".selvane-write-check-XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        error = "cannot write in " + what + " " + dir + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

namespace {

/// What a new shot needs before anything is looked at on disk.
bool CheckNewShot(const SubmitOptions& options, const JobManager& manager, std::string& error) {
    const ApplyOptions& a = options.apply;
    if (a.input.empty() || a.outputs[ColourOutput].empty())
        error = "submit needs INPUT and -o OUTPUT (or --resume JOBDIR to send a shot again)";
    else if (options.request.chunk < 1)
        error = "give the frames each task runs with --chunk N";
    else if (!manager.CheckRequest(options.request, error))
        return false;
    else if (!HasFrameRun(a.input))
        error = "submit sends a sequence: INPUT " + a.input +
                " needs a place for the frame number (shot.####.exr)";
    return error.empty();
}

/// The tasks start elsewhere: every file they are given is named absolutely. A
/// written frame is told by its output file, so a shot written over its own
/// input would look finished before it started.
bool TakePathsAbsolute(ApplyOptions& a, std::string& error) {
    for (std::string* path :
         {&a.input, &a.settingsFile, &a.plugin, &a.objectIds, &a.effectsIds, &a.mattes})
        *path = Absolute(*path);
    for (std::string& path : a.outputs) path = Absolute(path);
    if (a.input != a.outputs[ColourOutput]) return true;
    error = "submit tells a finished frame by its output, so -o must name other files than INPUT " +
            a.input;
    return false;
}

/// The shot's frames: --frames, else from the first frame on disk to the last,
/// frozen as found now (a frame missing between them is one of the shot's). At
/// least one input must be there; the others are warned of.
bool ShotFrames(const ApplyOptions& a, std::vector<long>& frames, std::ostream& err,
                std::string& error) {
    if (!(a.frames.empty() ? FindFrameSpan(a.input, frames, error)
                           : ParseFrameRange(a.frames, frames, error)))
        return false;
    for (const std::string& target : a.outputs)
        if (!target.empty() && !CheckFolderWritable(fs::path(target).parent_path().string(),
                                                    "the output folder", error))
            return false;
    std::vector<long> missing;
    for (long f : frames) {
        std::error_code ec;
        if (!fs::exists(FramePath(a.input, f), ec)) missing.push_back(f);
    }
    if (missing.size() == frames.size()) {
        error = "INPUT " + a.input + " matches no input frame: none of frames " +
                FrameListText(frames, 60) + " exists (the first would be " +
                FramePath(a.input, frames.front()) + ")";
        return false;
    }
    if (!missing.empty())
        ReportWarning(err, "no input yet for frames " + SampleOf(missing) +
                               "; they fail unless written before their task runs");
    return true;
}

/// The frames not yet written (every one with --force).
std::vector<long> FramesNotWritten(const ApplyOptions& a, const std::vector<long>& frames) {
    std::vector<std::string> outputs;
    for (const std::string& target : a.outputs)
        if (!target.empty()) outputs.push_back(target);
    std::vector<long> todo;
    for (long f : frames)
        if (a.force || !FrameWritten(outputs, f)) todo.push_back(f);
    return todo;
}

/// What --pick reads and the mode a choice of names sets are frozen here, once
/// for the whole shot, and what every task would refuse is refused now, before
/// anything is queued.
bool FreezeSettings(const ApplyOptions& a, const std::vector<long>& todo, FilterSettings& settings,
                    std::ostream& err, std::string& error) {
    FilterPlugin plugin;
    FilterPtr filter;
    std::vector<std::string> notes;
    if (!PrepareFilter(a, plugin, filter, settings, error, &notes)) return false;
    ReportPreparationNotes(notes, err);
    filter.reset();
    if (CheckSequenceFrames(a, plugin, settings, todo, error)) return true;
    error += "; nothing was submitted";
    return false;
}

/// The new shot's job folder: named, empty or not there yet, in a folder that
/// takes files.
bool ChooseJobFolder(const SubmitOptions& options, const std::string& output, JobFolder& folder,
                     std::string& error) {
    folder.path =
        Absolute(options.jobFolder.empty() ? DefaultJobFolder(output) : options.jobFolder);
    while (folder.path.size() > 1 && folder.path.back() == '/') folder.path.pop_back();
    std::error_code ec;
    if (fs::exists(folder.path, ec) &&
        !(fs::is_directory(folder.path, ec) && fs::is_empty(folder.path, ec))) {
        error = "the job folder " + folder.path +
                " already holds a shot; send it again with selvane submit --resume " +
                ShellQuote(folder.path) + ", or name another with --job-dir";
        return false;
    }
    return CheckFolderWritable(fs::path(folder.path).parent_path().string(),
                               "the job folder's parent", error);
}

}  // namespace

int RunSubmit(const SubmitOptions& options, std::ostream& out, std::ostream& err) {
    if (!options.resume.empty()) return Resume(options, out, err);
    auto fail = [&](const std::string& message) {
        ReportError(err, message);
        return int(ExitInputError);
    };
    std::string error;
    const JobManager& manager = DefaultJobManager();
    ApplyOptions a = options.apply;
    std::vector<long> frames;
    if (!CheckNewShot(options, manager, error) || !TakePathsAbsolute(a, error) ||
        !CheckApplyUsage(a, error) || !ShotFrames(a, frames, err, error))
        return fail(error);
    const std::vector<long> todo = FramesNotWritten(a, frames);
    if (todo.empty()) {
        out << "every frame of the shot is written already (--force redoes them); nothing to "
               "submit\n";
        return ExitSuccess;
    }
    if (!options.dryRun && !manager.Reachable(error)) return fail(error);
    FilterSettings settings;
    JobFolder folder;
    const std::string& output = a.outputs[ColourOutput];
    if (!FreezeSettings(a, todo, settings, err, error) ||
        !ChooseJobFolder(options, output, folder, error))
        return fail(error);
    folder.shot.selvane = ThisProgram();
    if (folder.shot.selvane.empty()) return fail("cannot tell where this program lives");
    folder.shot.applyArgs = TaskArguments(a, folder.path);
    folder.shot.output = output;
    folder.shot.frames = frames;
    folder.shot.request = options.request;
    folder.shot.manager = manager.Key();
    Submission s;
    s.manager = &manager;
    s.folder = &folder;
    s.command = {folder.shot.selvane, "apply"};
    s.command.insert(s.command.end(), folder.shot.applyArgs.begin(), folder.shot.applyArgs.end());
    // Forcing is for this submission only: a resumed shot never redoes a written frame.
    if (a.force) s.command.push_back("--force");
    s.frames = todo;
    s.request = options.request;
    s.jobName = ShotJobName(output);
    if (!options.dryRun && !CreateJobFolder(folder.path, folder.shot, settings, error))
        return fail(error);
    return Submit(s, options.dryRun, true, out, err);
}

Verb DeclareSubmit(CLI::App& app) {
    struct Given {
        SubmitOptions submit;
        SettingValues values;
        size_t firstApplyOption = 0;
        size_t endApplyOption = 0;
    };
    auto given = std::make_shared<Given>();
    CLI::App* command = app.add_subcommand(
        "submit",
        "Send a sequence to Slurm as one array job, a task per chunk of frames, each running "
        "apply on its chunk with the CPUs it was given; or send a shot again with --resume.");
    given->firstApplyOption = command->get_options().size();
    AddApplyOptions(*command, given->submit.apply, given->values, ApplyOptionsFor::Submit);
    command->footer(RulesFooter);
    given->endApplyOption = command->get_options().size();
    const char* farm = "Slurm";
    command
        ->add_option("--chunk", given->submit.request.chunk,
                     "Frames per task (needed for a new shot)")
        ->check(CLI::PositiveNumber)
        ->group(farm);
    command
        ->add_option("--cpus-per-task", given->submit.request.cpusPerTask,
                     "CPUs per task, and so frames at a time in it (default: Slurm's)")
        ->check(CLI::PositiveNumber)
        ->group(farm);
    command->add_option("--partition", given->submit.request.partition, "Slurm partition")
        ->group(farm);
    command
        ->add_option("--time", given->submit.request.time, "Time limit per task, as Slurm takes it")
        ->group(farm);
    command->add_option("--mem", given->submit.request.mem, "Memory per node, as Slurm takes it")
        ->group(farm);
    command->add_option("--account", given->submit.request.account, "Slurm account to charge")
        ->group(farm);
    command
        ->add_option("--job-dir", given->submit.jobFolder,
                     "Job folder for the frozen settings, frame list, batch scripts and task "
                     "logs (default: NAME.selvane-job beside the output)")
        ->group(farm);
    command
        ->add_option("--resume", given->submit.resume,
                     "Send the shot of this job folder again: only the frames not yet written, "
                     "with the settings it was first submitted with")
        ->group(farm);
    command
        ->add_flag("--dry-run", given->submit.dryRun,
                   "Print the batch script and the sbatch command line; submit nothing")
        ->group(farm);
    return {command, [given, command](std::ostream& out, std::ostream& err) {
                SubmitOptions& submit = given->submit;
                submit.apply.overrides = Overrides(given->values, *command);
                std::string error;
                if (!CheckOneInput(*command, error) || !CompleteIdChoice(submit.apply, error)) {
                    ReportError(err, error);
                    return int(ExitInputError);
                }
                const auto options = command->get_options();
                for (size_t k = 0; k < options.size(); ++k) {
                    if (options[k]->count() == 0) continue;
                    const std::string name = options[k]->get_name();
                    if (k >= given->firstApplyOption && k < given->endApplyOption)
                        submit.applyOptionsGiven.push_back(name);
                    else
                        submit.requestGiven.push_back(name);
                }
                return RunSubmit(submit, out, err);
            }};
}
