#include "run/apply_usage.h"

#include <OpenImageIO/imageio.h>

#include <filesystem>

#include "files/format_traits.h"
#include "files/frame_pattern.h"
#include "files/plain_text.h"

namespace fs = std::filesystem;

namespace {

/// "no output" names every option that can stand in for -o.
std::string NoOutputError() {
    std::vector<std::string> others;
    for (const OutputKindRow& row : OutputKinds)
        if (row.kind != ColourOutput) others.push_back(row.option);
    return "no output: name it with -o OUTPUT (or ask for only " + ListText(others) + ")";
}

/// Every output of a sequence holds a place for the frame number, and a single
/// frame's outputs none that is not escaped.
bool CheckOutputPatterns(const ApplyOptions& o, bool sequence,
                         const std::vector<NamedOutput>& outputs, std::string& error) {
    if (sequence) {
        if (!CheckFramePattern(o.input, error)) return false;
        for (const NamedOutput& out : outputs)
            if (!HasFrameRun(out.path)) {
                error =
                    std::string("INPUT is a sequence, so ") + out.option + " " + out.path +
                    " needs a place for the frame number too (a run of '#', such as out.####.exr)";
                return false;
            } else if (!CheckFramePattern(out.path, error)) {
                return false;
            }
        for (const std::string* in : {&o.objectIds, &o.effectsIds, &o.mattes})
            if (HasFrameRun(*in) && !CheckFramePattern(*in, error)) return false;
        return true;
    }
    if (!o.frames.empty()) {
        error =
            "--frames needs an INPUT with a place for the frame number ('#', '@' or %04d), "
            "such as shot.####.exr";
        return false;
    }
    for (const NamedOutput& out : outputs)
        if (HasFrameRun(out.path) && !Exists(out.path) &&
            HasFrameRun(fs::path(out.path).filename().string())) {
            error = std::string(out.option) + " " + out.path +
                    " holds a place for the frame number, but INPUT is a single frame; "
                    "write \\# for a '#' that is part of the name";
            return false;
        }
    return true;
}

/// --matte and --mattes serve a choice of names.
bool CheckNamesGiven(const ApplyOptions& o, std::string& error) {
    if (!o.ids.objectNames.empty() || !o.ids.materialNames.empty()) return true;
    if (!o.outputs[MatteOutput].empty()) {
        error =
            "--matte writes the coverage of the names --object-name or --material-name "
            "choose; give one of them too";
        return false;
    }
    if (!o.mattes.empty()) {
        error =
            "--mattes gives the ID matte layers --object-name or --material-name read; "
            "give one of them too";
        return false;
    }
    return true;
}

/// Each output's format is known by its extension and holds what its row needs.
bool CheckOutputFormats(const ApplyOptions& o, const std::vector<NamedOutput>& outputs,
                        std::string& error) {
    const std::string& colour = o.outputs[ColourOutput];
    if (!o.compression.empty()) {
        auto out = OIIO::ImageOutput::create(colour);
        if (out && TraitsOf(out->format_name()).compressions.empty()) {
            error = "--compression sets an EXR output's compression, and " + colour +
                    " is not an EXR file";
            return false;
        }
        OIIO::geterror();
    }
    for (const NamedOutput& out : outputs) {
        auto image = OIIO::ImageOutput::create(out.path);
        OIIO::geterror();
        if (!image) {
            error = "cannot write " + out.path + ": no image format is known for its extension";
            return false;
        }
        const OutputValues values = FindOutputKind(out.option)->values;
        if (values != OutputValues::AsTheFrame && !TraitsOf(image->format_name()).holdsIdsExactly) {
            error = std::string(out.option) + " " + out.path + ": the " + image->format_name() +
                    " format cannot hold " +
                    (values == OutputValues::SoftMatte ? "a soft matte" : "IDs exactly") +
                    " (it loses values or has too few bits); use " + FormatsHoldingIds();
            return false;
        }
    }
    return true;
}

/// Checks that need no file read: outputs named, told apart, writable formats,
/// sequence patterns consistent.
bool CheckUsage(const ApplyOptions& o, bool sequence, std::string& error) {
    const std::vector<NamedOutput> outputs = Outputs(o.outputs);
    if (outputs.empty()) {
        error = NoOutputError();
        return false;
    }
    if (o.jobs < 0) {
        error = "--jobs takes a number of at least 1";
        return false;
    }
    return CheckOutputPatterns(o, sequence, outputs, error) && CheckNamesGiven(o, error) &&
           CheckOutputFormats(o, outputs, error);
}

}  // namespace

bool CheckApplyUsage(const ApplyOptions& o, std::string& error) {
    return CheckUsage(o, IsSequence(o), error);
}
