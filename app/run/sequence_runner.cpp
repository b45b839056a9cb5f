#include "run/sequence_runner.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "files/exit_status.h"
#include "files/interrupt.h"
#include "files/pending_outputs.h"
#include "files/report_error.h"
#include "frames/memory_budget.h"
#include "run/failure_groups.h"
#include "run/frame_step.h"
#include "run/made_record.h"
#include "run/run_summary.h"
#include "run/worker_pool.h"

namespace fs = std::filesystem;

namespace {

/// How a frame's outputs stand against this run.
enum class Made {
    Unknown,    ///< no record, or files other than those it names
    Otherwise,  ///< from these files, with other settings or options
    Already,    ///< from these files with these settings and options
};

/// What the frame's record says of its outputs: known when every output is as
/// the record has it and every input is the file they were made from (or, in
/// place, the output itself); made already when the record has the run's key too.
Made MadeState(const FramePaths& paths, const std::string& key) {
    const std::vector<NamedOutput> targets = Outputs(paths.outputs);
    MadeRecord made;
    if (targets.empty() || !ReadMadeRecord(MadeRecordPath(targets.front().path), made) ||
        made.outputs.size() != targets.size())
        return Made::Unknown;
    auto recorded = [](const std::vector<NamedIdentity>& list, const std::string& name,
                       const FileIdentity& id) {
        for (const NamedIdentity& entry : list)
            if (entry.first == name) return entry.second == id;
        return false;
    };
    for (const NamedOutput& out : targets) {
        FileIdentity id;
        if (!IdentityOf(out.path, id) || !recorded(made.outputs, out.option, id))
            return Made::Unknown;
    }
    for (const NamedOutput& in : Inputs(paths)) {
        FileIdentity id;
        if (!IdentityOf(in.path, id)) return Made::Unknown;
        bool same = recorded(made.inputs, in.option, id);
        for (const NamedOutput& out : targets)
            same =
                same || (SamePattern(in.path, out.path) && recorded(made.outputs, out.option, id));
        if (!same) return Made::Unknown;
    }
    return made.key == key ? Made::Already : Made::Otherwise;
}

/// Hidden files earlier runs left in the output folders (temporaries, backups),
/// each folder listed once when first asked about.
class Leftovers {
  public:
    /// True when a leftover names `target`.
    bool For(const std::string& target) {
        const fs::path folder = fs::path(target).parent_path();
        const std::string key = folder.empty() ? "." : folder.string();
        auto it = names_.find(key);
        if (it == names_.end()) {
            std::vector<std::string> hidden;
            std::error_code ec;
            for (fs::directory_iterator entry(key, ec), end; !ec && entry != end;
                 entry.increment(ec)) {
                std::string name = entry->path().filename().string();
                if (!name.empty() && name[0] == '.') hidden.push_back(std::move(name));
            }
            std::sort(hidden.begin(), hidden.end());
            it = names_.emplace(key, std::move(hidden)).first;
        }
        const std::string prefix = TemporaryPrefix(target);
        const auto at = std::lower_bound(it->second.begin(), it->second.end(), prefix);
        return at != it->second.end() && at->compare(0, prefix.size(), prefix) == 0;
    }

  private:
    std::map<std::string, std::vector<std::string>> names_;
};

/// Only frames that exist in any form are held: an input, an output, or what an
/// earlier run left of one (a temporary, a backup a commit may have to put back).
/// Only those are looked into further, and recovered before anything else; a
/// frame with none of them reads and writes nothing, and fails.
void FindFramesOnDisk(const ApplyOptions& o, SequencePlan& plan) {
    Leftovers leftovers;
    for (const auto& [first, last] : plan.frames.Runs())
        for (long frame = first;; ++frame) {
            FramePaths f = PathsOfFrame(o, true, frame);
            bool present = !InputMissing(f);
            for (const NamedOutput& out : Outputs(f.outputs))
                present = present || Exists(out.path) || leftovers.For(out.path);
            if (present)
                plan.all.push_back(std::move(f));
            else
                plan.missing.Add(frame);
            if (frame == last) break;
        }
}

/// Says how many frames are made again and, in place, which are skipped or
/// filtered on top of an earlier run's output.
void SayWhatIsRemade(const ApplyOptions& o, bool inPlace, size_t remade, size_t onTop,
                     size_t skipped, std::ostream& err) {
    if (o.quiet) return;
    if (remade > 0)
        ReportNote(err, std::to_string(remade) + (remade == 1 ? " frame is" : " frames are") +
                            " made again: their outputs were not made from these inputs with "
                            "these settings");
    if (onTop > 0)
        ReportNote(err, "-o is INPUT itself, and " + std::to_string(onTop) +
                            (onTop == 1 ? " frame is an output" : " frames are outputs") +
                            (o.force ? " of these settings or others" : " of other settings") +
                            " already: the filter is applied on top of them (render them again "
                            "to start afresh)");
    // In place a frame already made with these settings is not made twice.
    if (skipped > 0 && inPlace)
        ReportNote(err, "-o is INPUT itself, and " + std::to_string(skipped) +
                            (skipped == 1 ? " frame is an output" : " frames are outputs") +
                            " of these settings already, so they are skipped rather than "
                            "filtered twice; --force filters them again");
}

/// A frame is done only when every output it has is there and its record says
/// they were made from these inputs with these settings and options: one left
/// out by a failed or stopped run, or made otherwise, means the frame is made
/// again, whole.
void ChooseFramesToMake(const ApplyOptions& o, const std::string& madeKey,
                        const std::set<long>& restored, SequencePlan& plan, std::ostream& err) {
    const std::string& colour = o.outputs[ColourOutput];
    const bool inPlace = !colour.empty() && SamePattern(colour, o.input);
    size_t remade = 0, onTop = 0;
    for (const FramePaths& f : plan.all) {
        const std::vector<NamedOutput> outputs = Outputs(f.outputs);
        const bool exist = std::all_of(outputs.begin(), outputs.end(),
                                       [](const NamedOutput& n) { return Exists(n.path); });
        const Made state = exist ? MadeState(f, madeKey) : Made::Unknown;
        // A frame a stopped run left half replaced was put back: it is made again.
        if (!o.force && state == Made::Already && !restored.count(f.frame)) {
            ++plan.skipped;
        } else if (InputMissing(f)) {
            plan.missing.Add(f.frame);
        } else {
            // In place every output exists beforehand; only one made by another run
            // is worth a word there.
            remade += exist && !o.force && !inPlace;
            onTop += inPlace && state != Made::Unknown;
            plan.todo.push_back(f);
        }
    }
    SayWhatIsRemade(o, inPlace, remade, onTop, plan.skipped, err);
}

/// Jobs: the cores, or what was asked, as far as the memory of a frame allows;
/// the file libraries' threads share the cores between them. Says what it chose.
JobPlan PlanSequenceJobs(const ApplyOptions& o, const FilterSettings& settings,
                         const std::vector<FramePaths>& todo, const MemoryGate& gate,
                         std::ostream& err) {
    const size_t cores = Cores();
    const size_t wanted =
        std::max<size_t>(1, std::min(o.jobs > 0 ? size_t(o.jobs) : cores, todo.size()));
    JobPlan plan;
    plan.jobs = wanted;
    plan.threads = int(std::max<size_t>(1, cores / wanted));
    // The first frame whose header reads stands for the others; each frame is
    // still weighed on its own before it starts.
    for (size_t k = 0; k < std::min<size_t>(todo.size(), 16); ++k) {
        FrameShape shape;
        if (ShapeOfFrame(o.ids, todo[k], shape)) {
            plan = PlanJobs(shape, settings, WorkOf(o, 1), wanted, cores, gate.Room());
            break;
        }
    }
    const size_t jobs = plan.jobs;
    const std::string memoryWords =
        plan.frameBytes > 0 ? "each frame needs about " + MemoryText(plan.frameBytes) + " of " +
                                  MemoryText(gate.Room()) + " available beside the program's own " +
                                  MemoryText(gate.Held())
                            : "";
    if (o.jobs > 0 && jobs < wanted) {
        ReportNote(err, "--jobs " + std::to_string(o.jobs) + " lowered to " + std::to_string(jobs) +
                            ": " + memoryWords);
    } else if (o.jobs == 0 && !o.quiet && !todo.empty()) {
        ReportNote(err, std::to_string(jobs) + (jobs == 1 ? " job" : " jobs") + " (" +
                            std::to_string(cores) + " cores" +
                            (memoryWords.empty() ? "" : "; " + memoryWords) + ")");
    }
    return plan;
}

/// Frames missing on disk fail first, as one group, without a frame's work.
void FailMissingFrames(const ApplyOptions& o, const FrameSet& missing, FailureGroups& groups,
                       SequenceTally& tally, std::ostream& out, std::ostream& err) {
    if (missing.Empty()) return;
    const FramePaths first = PathsOfFrame(o, true, missing.First());
    const std::string message = first.inputs.colourPath + ": no such file";
    groups.Add(FailureKey(o, first, message), missing.First(), message, &missing);
    tally.failedFrames = missing;
    LiveRunCounts().failed = long(missing.Count());
    tally.worst = ExitInputError;
    if (!o.json) return;
    for (const auto& [from, to] : missing.Runs())
        for (long frame = from;; ++frame) {
            FrameRunReport report;
            report.frame = frame;
            report.input = FramePath(o.input, frame);
            PrintReport(o, report, ExitInputError, report.input + ": no such file", out, err);
            if (frame == to) break;
        }
}

}  // namespace

bool PlanSequence(const ApplyOptions& o, SequencePlan& plan, std::set<long>& restored,
                  std::ostream& err, std::string& error) {
    if (!SequenceFrames(o, plan.frames, error)) return false;
    FindFramesOnDisk(o, plan);
    return PrepareRun(o, true, plan.all, restored, err, error);
}

int RunSequence(const ApplyOptions& o, SequencePlan& plan, const std::set<long>& restored,
                const std::string& description, double budget, FilterPlugin& plugin,
                const FilterSettings& settings, const ChannelNeeds& needs,
                const std::vector<ConvertedColour>& converted, std::ostream& out,
                std::ostream& err) {
    const std::string madeKey =
        MadeKey(description + "\nmade by " + MakersDigest({"/proc/self/exe", plugin.Path()}));
    ChooseFramesToMake(o, madeKey, restored, plan, err);
    MemoryGate gate(budget, ResidentBytes() + RunOverhead);
    const JobPlan jobs = PlanSequenceJobs(o, settings, plan.todo, gate, err);
    SetLibraryThreads(jobs.threads);
    StartLiveCounts(plan.frames.Count(), plan.skipped);
    FailureGroups groups(err);
    SequenceTally tally;
    FailMissingFrames(o, plan.missing, groups, tally, out, err);
    RunContext shared{nullptr,   settings,        needs,    o.ids,
                      gate,      {o.compression}, &madeKey, WorkOf(o, jobs.threads),
                      &converted};
    // Frames side by side each have their planned threads; as they finish, the
    // frames left take the cores they gave back.
    std::unique_ptr<CoreShare> cores;
    if (jobs.jobs > 1) cores = std::make_unique<CoreShare>(int(Cores()));
    shared.cores = cores.get();
    FramePool(o, plugin, shared, plan.todo, groups, tally, out, err).Run(jobs.jobs);
    LiveRunCounts().active = 0;
    // Leftovers too young to sweep at the start are old enough now, or soon.
    if (!InterruptRequested()) SweepStaleTemporaries(TargetsOf(plan.all), true);
    groups.PrintOthers();
    return PrintSummary(o, plan.frames.Count(), plan.skipped, plan.todo.size(), tally, out, err);
}
