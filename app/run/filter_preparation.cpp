#include "run/filter_preparation.h"

#include <cmath>
#include <memory>

#include "engine/rule_table.h"
#include "files/exit_status.h"
#include "files/output_kinds.h"
#include "files/plain_text.h"
#include "files/report_error.h"
#include "frames/frame_loader.h"
#include "frames/image_writer.h"
#include "frames/pixel_convert.h"
#include "run/frame_step.h"
#include "run/terminal_progress.h"
#include "settings/colour_option.h"
#include "settings/setting_overrides.h"
#include "settings/settings_fields.h"
#include "settings/settings_file.h"
#include "settings/settings_text.h"

namespace {

/// The frame a run reads first: --pick-frame's, else the first of --frames or on
/// disk; 0 for a single frame.
bool FirstFrame(const ApplyOptions& o, long& frame, std::string& error) {
    frame = 0;
    if (!IsSequence(o)) return true;
    frame = o.pickFrame;
    if (frame >= 0) return true;
    std::vector<long> frames;
    const bool found = o.frames.empty() ? FindFrames(o.input, frames, error)
                                        : ParseFrameRange(o.frames, frames, error);
    if (!found || frames.empty()) {
        if (error.empty()) error = "no frame of " + o.input + " is on disk";
        return false;
    }
    frame = frames.front();
    return true;
}

/// A file of the run at `frame`: the pattern's frame in a sequence, else as given.
std::string AtFrame(const ApplyOptions& o, const std::string& path, long frame) {
    if (path.empty()) return path;
    return IsSequence(o) && HasFrameRun(path) ? FramePath(path, frame) : SinglePath(path);
}

/// --pick: the rule's colour or alpha from a pixel of the input, or of --pick-file
/// (for a sequence, of --pick-frame, else the first frame asked for). A colour
/// from another file is in that file's colour space: `pickedSpace` says which,
/// empty when it is the frame's own.
bool PickColour(const ApplyOptions& o, const ColourSpaces* spaces, FilterSettings& settings,
                std::string& picked, std::string& pickedSpace, std::string& error) {
    int x = 0, y = 0;
    if (!ParsePixelPosition(o.pick, x, y, error)) {
        error = "--pick: " + error;
        return false;
    }
    if (!IsSequence(o) && o.pickFrame >= 0) {
        error = "--pick-frame chooses a frame of a sequence, but INPUT is a single frame";
        return false;
    }
    long frame = 0;
    if (!FirstFrame(o, frame, error)) {
        error = "--pick in a sequence reads one frame: give it with --pick-frame N";
        return false;
    }
    FrameInputs inputs;
    inputs.colourLayer = o.colorLayer;
    if (o.pickFile.empty()) {
        inputs.colourPath = AtFrame(o, o.input, frame);
        inputs.objectIdsPath = AtFrame(o, o.objectIds, frame);
        inputs.effectsIdsPath = AtFrame(o, o.effectsIds, frame);
        inputs.objectChannel = o.objectChannel;
        inputs.effectsChannel = o.effectsChannel;
    } else {
        // Only its colour is read; its layer is found by itself.
        inputs.colourPath = AtFrame(o, o.pickFile, frame);
        inputs.colourLayer.clear();
        inputs.objectChannel = inputs.effectsChannel = NoPassName;
    }
    LoadedFrame loaded;
    if (!CheckReadable(inputs.colourPath, error) || !LoadFrame(inputs, loaded, error)) return false;
    std::string what;
    if (!PickFromPixel(loaded.frame, x, y, settings, what, error)) return false;
    picked = "picked " + what + " from pixel " + std::to_string(x) + "," + std::to_string(y) +
             " of " + inputs.colourPath;
    pickedSpace.clear();
    if (spaces && !o.pickFile.empty())
        pickedSpace = spaces->SpaceOf(loaded.colourFile.spec, loaded.colour.r);
    return true;
}

/// The space the run's frames hold their colour in: --colour-space, else the
/// first frame's own (read from its header). False with `error` set.
bool FrameColourSpace(const ApplyOptions& o, const ColourSpaces& spaces, std::string& space,
                      std::string& error) {
    if (!o.colourSpace.empty()) {
        space = spaces.Resolve(o.colourSpace);
        if (space.empty()) {
            error = "--colour-space " + o.colourSpace + ": no such colour space in " +
                    spaces.Source() + " (it knows " + spaces.Names() + ")";
            return false;
        }
        return true;
    }
    long frame = 0;
    if (!FirstFrame(o, frame, error)) return false;
    const std::string path = AtFrame(o, o.input, frame);
    if (!CheckReadable(path, error)) return false;
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        error = "cannot read " + path + ": " + OIIO::geterror();
        return false;
    }
    ColourChannels colour;
    if (!ChooseColourChannels(in->spec().channelnames, path, o.colorLayer, colour, error))
        return false;
    space = spaces.SpaceOf(in->spec(), colour.r);
    return true;
}

/// The colour fields given as display colours (#RRGGBB) on the command line.
std::vector<std::pair<std::string, BMM_Color_64 FilterSettings::*>> DisplayColours(
    const ApplyOptions& o) {
    std::vector<std::pair<std::string, BMM_Color_64 FilterSettings::*>> fields;
    for (const auto& [field, value] : o.overrides) {
        const std::string name = field->name;
        const size_t first = value.find_first_not_of(" \t");
        if (first == std::string::npos || value[first] != '#') continue;
        if (name == "userColor") fields.push_back({field->option, &FilterSettings::userColor});
        if (name == "inputColor") fields.push_back({field->option, &FilterSettings::inputColor});
    }
    return fields;
}

/// Display colours and colours picked from another file, converted into the
/// frame's colour space; a note for each says both forms.
bool ConvertColours(const ApplyOptions& o, const ColourSpaces& spaces,
                    const std::string& pickedSpace, FilterSettings& settings,
                    std::vector<std::string>& notes, std::vector<ConvertedColour>& converted,
                    std::string& error) {
    const auto display = DisplayColours(o);
    if (display.empty() && pickedSpace.empty() && o.colourSpace.empty()) return true;
    std::string frameSpace;
    if (!FrameColourSpace(o, spaces, frameSpace, error)) return false;
    struct Given {
        std::string what;
        std::string words;
        std::string from;
        BMM_Color_64 FilterSettings::*field;
    };
    std::vector<Given> given;
    const std::string sRGB = spaces.Display();
    for (const auto& [option, field] : display) {
        const BMM_Color_64& c = settings.*field;
        const std::string hex = ColourNote(c).substr(1, 7);
        if (sRGB.empty()) {
            error = "--" + option + " " + hex + " is a display colour, but " + spaces.Source() +
                    " has no sRGB space; give the colour as reals (1.0,0.2,0)";
            return false;
        }
        given.push_back({"--" + option + " " + hex,
                         "--" + option + " " + hex + " (display colour, " + sRGB + ")", sRGB,
                         field});
    }
    if (!pickedSpace.empty())
        given.push_back({"the picked colour", "the picked colour (" + pickedSpace + ")",
                         pickedSpace, &FilterSettings::inputColor});
    for (const Given& g : given) {
        BMM_Color_64& c = settings.*g.field;
        float rgb[3] = {float(Real16(c.r)), float(Real16(c.g)), float(Real16(c.b))};
        if (g.from == frameSpace) continue;
        if (!spaces.Convert(g.from, frameSpace, rgb, error)) return false;
        c.r = RealTo16(rgb[0]);
        c.g = RealTo16(rgb[1]);
        c.b = RealTo16(rgb[2]);
        notes.push_back("converted " + g.words + " into the frame's " + frameSpace + ": " +
                        ColourInBothForms(rgb, c));
        ConvertedColour record;
        record.given = g.what;
        record.from = g.from;
        record.to = frameSpace;
        std::copy(rgb, rgb + 3, record.reals);
        record.units = c;
        converted.push_back(record);
    }
    return true;
}

/// A source ID given for a channel the source mode does not read does nothing; say so.
std::string UnusedIdNote(const ApplyOptions& o, const FilterSettings& s) {
    bool objectGiven = !o.ids.objectIds.empty(), effectsGiven = !o.ids.effectsIds.empty();
    for (const auto& [field, value] : o.overrides) {
        if (std::string(field->name) == "sourceObjectId") objectGiven = true;
        if (std::string(field->name) == "sourceEffectsId") effectsGiven = true;
    }
    const uint32_t channel = SourceRegionOf(s.sourceMode).idChannel;
    if (objectGiven && channel != ObjectChannel)
        return "--source-object-id is not used: the source mode is " +
               std::string(channel ? "effects-channel" : "entire-image") +
               "; give --source-mode object-channel to select by object ID";
    if (effectsGiven && channel != EffectsChannel)
        return "--source-effects-id is not used: the source mode is " +
               std::string(channel ? "object-channel" : "entire-image") +
               "; give --source-mode effects-channel to select by material-effects ID";
    return "";
}

}  // namespace

void ReportPreparationNotes(const std::vector<std::string>& notes, std::ostream& err) {
    for (const std::string& note : notes) {
        if (note.rfind("picked ", 0) == 0 || note.rfind("converted ", 0) == 0 ||
            note.rfind("writing ", 0) == 0)
            ReportNote(err, note);
        else
            ReportWarning(err, note);
    }
}

namespace {

/// Without a block the options say all that is written, and what a run chooses
/// by ID or name says the rest: the channel an ID is read from, and that the
/// region is taken whole.
void SetRunDefaults(const ApplyOptions& o, bool sourceModeGiven, bool inputModeGiven,
                    bool objectIds, bool effectsIds, FilterSettings& settings) {
    if (!o.settingsFile.empty()) return;
    // An ID says the channel it is read from, as a name does.
    if (!sourceModeGiven && objectIds != effectsIds)
        settings.sourceMode = SourceModeReading(objectIds ? ObjectChannel : EffectsChannel);
    // Objects or materials chosen by ID or name are the thing to change: the
    // default rule (pixels close to white) would pick only their highlights.
    const bool regionChosen =
        objectIds || effectsIds || !o.ids.objectNames.empty() || !o.ids.materialNames.empty();
    if (regionChosen && !inputModeGiven) settings.inputMode = kWholeRegionRule;
}

/// The block's values as the run takes them: the settings file's or the filter's
/// defaults (every output channel off without a file), the overrides, what the
/// choice of IDs or names implies.
bool ResolveRunSettings(const ApplyOptions& o, const FilterSettings& filterDefaults,
                        FilterSettings& settings, std::string& error) {
    // Without a block the options say all that is written: the filter's own
    // defaults write a material-effects ID that a recolour never asked for.
    FilterSettings defaults = filterDefaults;
    if (o.settingsFile.empty()) TurnOutputChannelsOff(defaults);
    if (!ResolveSettings(o.settingsFile, defaults, o.overrides, settings, error)) return false;
    bool sourceModeGiven = false, inputModeGiven = false;
    bool objectIds = !o.ids.objectIds.empty(), effectsIds = !o.ids.effectsIds.empty();
    for (const auto& [field, value] : o.overrides) {
        const std::string name = field->name;
        if (name == "sourceMode") sourceModeGiven = true;
        if (name == "inputMode") inputModeGiven = true;
        if (name == "sourceObjectId") objectIds = true;
        if (name == "sourceEffectsId") effectsIds = true;
    }
    SetRunDefaults(o, sourceModeGiven, inputModeGiven, objectIds, effectsIds, settings);
    return ApplyIdChoice(o.ids, sourceModeGiven, settings, error);
}

/// --pick and the colours given as display colours, taken into the frames'
/// colour space; what was picked and converted goes into `notes`.
bool TakeColours(const ApplyOptions& o, FilterSettings& settings, std::vector<std::string>& notes,
                 std::vector<ConvertedColour>& records, std::string& error) {
    if (!o.pickFile.empty() && o.pick.empty()) {
        error = "--pick-file names the file --pick reads; give --pick X,Y too";
        return false;
    }
    // Colour management only when a colour needs it: its configuration is costly to load.
    std::unique_ptr<ColourSpaces> spaces;
    if (!DisplayColours(o).empty() || !o.pickFile.empty() || !o.colourSpace.empty())
        spaces = std::make_unique<ColourSpaces>();
    std::string picked, pickedSpace;
    if (!o.pick.empty() && !PickColour(o, spaces.get(), settings, picked, pickedSpace, error))
        return false;
    if (!picked.empty()) notes.push_back(picked);
    return !spaces || ConvertColours(o, *spaces, pickedSpace, settings, notes, records, error);
}

/// The EXR output takes a lossless compression where the input's, its default,
/// would change the values the filter leaves alone: said once, from the first
/// frame's header (every frame is written so, whatever its header).
std::string CompressionNote(const ApplyOptions& o) {
    const std::string& output = o.outputs[ColourOutput];
    if (!o.compression.empty() || output.empty()) return "";
    std::string ignored;
    long frame = 0;
    ImageFile header;
    if (!FirstFrame(o, frame, ignored)) return "";
    const std::string input = AtFrame(o, o.input, frame);
    auto out = OIIO::ImageOutput::create(output);
    OIIO::geterror();
    // Only an output of the input's format takes its compression.
    if (!out || !ReadImageHeader(input, header, ignored) || header.formatName != out->format_name())
        return "";
    OIIO::ImageSpec spec = header.spec;
    std::string lossy = KeepValuesExact(out->format_name(), spec);
    if (lossy.empty()) return "";
    // The level is an attribute of its own, which --compression takes after a colon.
    const float level = spec.get_float_attribute("openexr:dwaCompressionLevel", 0.0f);
    if (lossy.rfind("dwa", 0) == 0 && lossy.find(':') == std::string::npos && level >= 1.0f)
        lossy += ":" + std::to_string(std::lround(level));
    return "writing " + std::string(spec.get_string_attribute("compression")) +
           " compression, not " + input + "'s lossy " + lossy +
           ", which would change the values the filter leaves alone; " + "--compression " + lossy +
           " keeps it";
}

/// -o in a format whose writer changes values changes those the filter leaves alone.
std::string LossyFormatWarning(const ApplyOptions& o) {
    const std::string& output = o.outputs[ColourOutput];
    if (output.empty()) return "";
    auto out = OIIO::ImageOutput::create(output);
    OIIO::geterror();
    if (!out || !TraitsOf(out->format_name()).storesLossily) return "";
    return output + ": the " + TraitsOf(out->format_name()).shownAs +
           " writer stores values lossily, so the values the filter leaves alone change too; " +
           FormatsHoldingIds() + " keep them";
}

/// A run that writes no channel and no file beside -o would copy INPUT.
bool CheckSomethingWritten(const ApplyOptions& o, const FilterSettings& settings,
                           std::string& error) {
    const size_t others = Outputs(o.outputs).size() - !o.outputs[ColourOutput].empty();
    if (WritesAnyChannel(settings) || others > 0) return true;
    std::vector<std::string> channels, outputs;
    for (const SettingsField* field : OutputChannelFields())
        channels.push_back("--" + std::string(field->option) + " on");
    for (const OutputKindRow& row : OutputKinds)
        if (row.offeredAlone) outputs.push_back(row.option + std::string(" FILE"));
    error = "nothing to write: " +
            (o.settingsFile.empty()
                 ? std::string("no output channel is turned on")
                 : "the settings in " + o.settingsFile + " turn no output channel on") +
            ", so -o would be a copy of INPUT; turn one on with " + ListText(channels) +
            ", or ask for " + ListText(outputs);
    return false;
}

}  // namespace

bool PrepareFilter(const ApplyOptions& o, FilterPlugin& plugin, FilterPtr& filter,
                   FilterSettings& settings, std::string& error, std::vector<std::string>* notes,
                   std::vector<ConvertedColour>* colours) {
    if (!plugin.Load(o.plugin, error)) return false;
    filter = plugin.NewFilter(error);
    if (!filter) return false;
    // The defaults are the filter's own: a new filter's saved block.
    FilterSettings defaults;
    if (filter->SettingsSize() != SettingsBlockSize || !filter->SaveSettings(&defaults)) {
        error = "the plug-in " + plugin.Path() + " does not keep a " +
                std::to_string(SettingsBlockSize) + "-byte settings block";
        return false;
    }
    std::vector<std::string> said;
    std::vector<ConvertedColour> records;
    if (!ResolveRunSettings(o, defaults, settings, error) ||
        !TakeColours(o, settings, said, records, error))
        return false;
    if (colours) *colours = records;
    if (notes) {
        notes->insert(notes->end(), said.begin(), said.end());
        for (const std::string& w : SettingsWarnings(settings, true)) notes->push_back(w);
        const std::string unused = UnusedIdNote(o, settings);
        if (!unused.empty()) notes->push_back(unused);
        for (const std::string& note : {CompressionNote(o), LossyFormatWarning(o)})
            if (!note.empty()) notes->push_back(note);
    }
    if (!filter->LoadSettings(&settings)) {
        error =
            RefusedBlockReason(o.settingsFile.empty() ? "the options" : o.settingsFile, settings);
        return false;
    }
    return CheckSomethingWritten(o, settings, error);
}

bool CheckSequenceFrames(const ApplyOptions& o, FilterPlugin& plugin,
                         const FilterSettings& settings, const std::vector<long>& frames,
                         std::string& error) {
    ChannelNeeds needs;
    if (!AskChannelNeeds(plugin, settings, needs, error)) return false;
    std::string message;
    FilterPtr filter = plugin.NewFilter(message);
    if (!filter) {
        error = message;
        return false;
    }
    MemoryGate gate(MemoryBudget());
    RunContext context{filter.get(), settings,        needs,   o.ids,
                       gate,         {o.compression}, nullptr, WorkOf(o, 1)};
    context.checkOnly = true;
    bool first = true;
    for (long frame : frames) {
        const FramePaths paths = PathsOfFrame(o, true, frame);
        // A frame not there yet, or no image, is the run's to report as that
        // frame's failure; the others go on.
        ImageFile header;
        if (!CheckReadable(paths.inputs.colourPath, message) ||
            !ReadImageHeader(paths.inputs.colourPath, header, message))
            continue;
        bool ok = true;
        if (first) {
            TerminalProgress progress(nullptr, "");
            FrameResult result;
            ok = ProcessFrameSafely(context, paths, progress, result) == ExitSuccess;
            message = result.message;
            first = false;
        } else {
            ok = CheckFrameHeaders(context, paths, message);
        }
        if (!ok) {
            error = "frame " + std::to_string(frame) + ": " + message;
            return false;
        }
    }
    return true;
}
