#include "run/failure_groups.h"

#include <algorithm>

#include "files/exit_status.h"
#include "files/interrupt.h"
#include "files/report_error.h"

/// A failure's text with the frame's own file names put back as the patterns
/// they came from, so the same failure on many frames reads the same.
std::string FailureKey(const ApplyOptions& o, const FramePaths& f, std::string message) {
    std::vector<std::pair<const std::string*, const std::string*>> names{
        {&f.inputs.colourPath, &o.input},
        {&f.inputs.objectIdsPath, &o.objectIds},
        {&f.inputs.effectsIdsPath, &o.effectsIds}};
    for (const OutputKindRow& row : OutputKinds) {
        names.push_back({&f.outputs[row.kind], &o.outputs[row.kind]});
        if (row.kind == MatteOutput) names.push_back({&f.mattes, &o.mattes});
    }
    for (const auto& [path, pattern] : names) {
        if (path->empty()) continue;
        for (size_t at = message.find(*path); at != std::string::npos;
             at = message.find(*path, at + pattern->size())) {
            message.replace(at, path->size(), *pattern);
        }
    }
    return message;
}

/// A stop request answered by a frame: it counts as stopped, not failed.
bool StoppedOnRequest(int status, const std::string& message) {
    return status == ExitFilterFailed && InterruptRequested() &&
           message.rfind("stopped on request", 0) == 0;
}

void FailureGroups::Add(const std::string& key, long frame, const std::string& message,
                        const FrameSet* frames) {
    auto g =
        std::find_if(groups_.begin(), groups_.end(), [&](const Group& x) { return x.key == key; });
    if (g == groups_.end()) {
        groups_.push_back({key, frame, FrameSet()});
        g = groups_.end() - 1;
        ReportError(err_, "frame " + std::to_string(frame) + ": " + message);
    }
    if (frames)
        g->frames = *frames;
    else
        g->frames.Add(frame);
}

void FailureGroups::PrintOthers() const {
    for (const Group& g : groups_) {
        const FrameSet others = g.frames.Without(g.shown);
        if (others.Empty()) continue;
        ReportError(err_, "the same for " + std::to_string(others.Count()) +
                              (others.Count() == 1 ? " more frame (" : " more frames (") +
                              FrameSetText(others, WholeList) + "): " + g.key);
    }
}
