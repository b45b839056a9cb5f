#include "run/apply_plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "files/output_overlap.h"
#include "files/pending_outputs.h"
#include "files/report_error.h"
#include "mattes/name_pattern.h"
#include "run/made_record.h"
#include "settings/settings_fields.h"

namespace fs = std::filesystem;

/// The same name for two files, however spelt (the in-place test of the overlap check).
bool SamePattern(const std::string& a, const std::string& b) {
    std::error_code ec;
    const std::filesystem::path pa = std::filesystem::absolute(a, ec);
    const std::filesystem::path pb = std::filesystem::absolute(b, ec);
    return !ec && pa.lexically_normal() == pb.lexically_normal();
}

/// The outputs asked for, each with the option that names it, in the rows' order.
std::vector<NamedOutput> Outputs(const OutputFiles& files) {
    std::vector<NamedOutput> all;
    for (const OutputKindRow& row : OutputKinds)
        if (!files[row.kind].empty()) all.push_back({row.option, files[row.kind]});
    return all;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

/// A single frame's path: as given when that file or its folder exists (a '#'
/// that is part of a name), else with its escapes removed.
std::string SinglePath(const std::string& path) {
    if (path.empty() || Exists(path)) return path;
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && HasFrameRun(folder.string()) && fs::is_directory(folder, ec))
        return path;
    return FramePath(path, 0);
}

FramePaths PathsOfFrame(const ApplyOptions& o, bool sequence, long frame) {
    auto at = [&](const std::string& p) {
        return p.empty() ? p : sequence ? FramePath(p, frame) : SinglePath(p);
    };
    FramePaths f;
    f.frame = frame;
    f.inputs.colourPath = at(o.input);
    f.inputs.colourLayer = o.colorLayer;
    f.inputs.objectIdsPath = at(o.objectIds);
    f.inputs.effectsIdsPath = at(o.effectsIds);
    f.inputs.objectChannel = o.objectChannel;
    f.inputs.effectsChannel = o.effectsChannel;
    for (const OutputKindRow& row : OutputKinds) f.outputs[row.kind] = at(o.outputs[row.kind]);
    f.mattes = at(o.mattes);
    return f;
}

namespace {

RunFrame FilesOf(const ApplyOptions& o, const FramePaths& f) {
    RunFrame r;
    r.frame = f.frame;
    r.files = {{"INPUT", o.input, f.inputs.colourPath, false},
               {"--object-ids", o.objectIds, f.inputs.objectIdsPath, false},
               {"--effects-ids", o.effectsIds, f.inputs.effectsIdsPath, false}};
    // The overlap check names the first pair it meets: --mattes keeps its place
    // after -o.
    for (const OutputKindRow& row : OutputKinds) {
        r.files.push_back({row.option, o.outputs[row.kind], f.outputs[row.kind], true});
        if (row.kind == ColourOutput) r.files.push_back({"--mattes", o.mattes, f.mattes, false});
    }
    return r;
}

}  // namespace

/// A sequence when INPUT holds a place for the frame number, unless no frames
/// are given and INPUT names an existing file as it is.
bool IsSequence(const ApplyOptions& o) {
    return HasFrameRun(o.input) && (!o.frames.empty() || !Exists(o.input));
}

namespace {

/// Every folder the outputs go to exists (made when missing) and takes new files,
/// before any work; each is remembered as it is now, so a commit can tell it was
/// not swapped since.
bool CheckTargetFolders(const std::vector<FramePaths>& frames, std::string& error) {
    std::vector<std::string> targets;
    for (const FramePaths& f : frames)
        for (const NamedOutput& out : Outputs(f.outputs)) targets.push_back(out.path);
    if (!RememberOutputFolders(targets, true, error)) return false;
    std::set<std::string> checked;
    for (const std::string& target : targets) {
        fs::path folder = fs::path(target).parent_path();
        if (!checked.insert(folder.string()).second) continue;
        PendingOutputs probe;
        std::string temporary;
        if (!probe.Add(target, temporary, error)) return false;
    }
    return true;
}

}  // namespace

/// The inputs of a frame, each with the option that names it.
std::vector<NamedOutput> Inputs(const FramePaths& f) {
    std::vector<NamedOutput> all;
    for (const NamedOutput& in : {NamedOutput{"INPUT", f.inputs.colourPath},
                                  NamedOutput{"--object-ids", f.inputs.objectIdsPath},
                                  NamedOutput{"--effects-ids", f.inputs.effectsIdsPath}})
        if (!in.path.empty()) all.push_back(in);
    return all;
}

std::vector<std::string> TargetsOf(const std::vector<FramePaths>& frames) {
    std::vector<std::string> targets;
    for (const FramePaths& f : frames) {
        const std::vector<NamedOutput> outputs = Outputs(f.outputs);
        for (const NamedOutput& out : outputs) targets.push_back(out.path);
        // The record of what made the outputs is committed with them.
        if (!outputs.empty()) targets.push_back(MadeRecordPath(outputs.front().path));
    }
    return targets;
}

/// Every check a run makes before it decides what to skip or make, over every
/// frame: no output is an input or another output, the folders exist and are
/// remembered, and what a stopped run left half replaced is put back first.
/// `restored` gets the frames whose outputs were put back: they are made again.
bool PrepareRun(const ApplyOptions& o, bool sequence, const std::vector<FramePaths>& all,
                std::set<long>& restored, std::ostream& err, std::string& error) {
    std::vector<RunFrame> files;
    files.reserve(all.size());
    for (const FramePaths& f : all) files.push_back(FilesOf(o, f));
    if (!CheckOutputsAreNotInputs(files, sequence, error)) return false;
    if (!CheckTargetFolders(all, error)) return false;
    // A folder just made may lead elsewhere than its path did: checked again.
    if (!CheckOutputsAreNotInputs(files, sequence, error)) return false;
    const std::vector<std::string> targets = TargetsOf(all);
    std::vector<std::string> putBack, notes;
    if (!RecoverInterruptedCommits(targets, putBack, notes, error)) return false;
    if (!o.quiet)
        for (const std::string& note : notes) ReportError(err, note);
    const std::set<std::string> back(putBack.begin(), putBack.end());
    for (const FramePaths& f : all)
        for (const std::string& target : TargetsOf({f}))
            if (back.count(target)) restored.insert(f.frame);
    SweepStaleTemporaries(targets);
    return true;
}

/// The frames a sequence covers: those --frames names, else every number from
/// the first frame on disk to the last, so that a frame missing between them is
/// told, not passed over.
bool SequenceFrames(const ApplyOptions& o, FrameSet& frames, std::string& error) {
    if (!o.frames.empty()) return ParseFrameSet(o.frames, frames, error);
    return FindFrameSpan(o.input, frames, error);
}

/// True when a frame's colour input is simply not there: such a frame fails
/// before any work, without the bookkeeping of a frame that is read.
bool InputMissing(const FramePaths& f) {
    struct stat st {};
    return stat(f.inputs.colourPath.c_str(), &st) != 0 && errno == ENOENT;
}

bool TakeIdLists(SettingOverrides& overrides, IdChoice& ids, std::string& error) {
    for (auto it = overrides.begin(); it != overrides.end();) {
        const std::string name = it->first->name;
        const bool objects = name == "sourceObjectId";
        if (!objects && name != "sourceEffectsId") {
            ++it;
            continue;
        }
        std::vector<uint32_t> list;
        if (!ParseIdList(it->second, LargestRenderId, list, error)) {
            error = "--" + std::string(it->first->option) + ": " + error;
            return false;
        }
        // One ID the block holds stays there; several, or one beyond the host's
        // channel, are the host's to select.
        if (list.size() == 1 && list[0] <= uint32_t(it->first->maximum)) {
            it->second = std::to_string(list[0]);
            ++it;
            continue;
        }
        (objects ? ids.objectIds : ids.effectsIds) = list;
        it = overrides.erase(it);
    }
    return true;
}

bool CompleteIdChoice(ApplyOptions& o, std::string& error) {
    o.ids.objectNames = SplitList(o.ids.objectNames);
    o.ids.materialNames = SplitList(o.ids.materialNames);
    if (!TakeIdLists(o.overrides, o.ids, error)) return false;
    // One ID stays in the overrides for the block, out of the choice's sight; a name
    // for the same channel would silently win over it.
    for (const auto& [field, value] : o.overrides) {
        const std::string name = field->name;
        if (name == "sourceObjectId" && !o.ids.objectNames.empty()) {
            error = "give --source-object-id or --object-name, not both";
            return false;
        }
        if (name == "sourceEffectsId" && !o.ids.materialNames.empty()) {
            error = "give --source-effects-id or --material-name, not both";
            return false;
        }
    }
    return true;
}
