#include "cli/command_line.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <map>
#include <new>

#include "cli/apply_command.h"
#include "cli/apply_options.h"
#include "cli/cancel_command.h"
#include "cli/demo_command.h"
#include "cli/ids_command.h"
#include "cli/settings_command.h"
#include "cli/status_command.h"
#include "cli/submit_command.h"
#include "files/exit_status.h"
#include "files/frame_pattern.h"
#include "files/report_error.h"
#include "frames/frame_output.h"
#include "mattes/id_selection.h"

namespace {

constexpr const char* SettingsGroup = "Settings (the Setup dialog's fields)";

bool IsSourceIdField(const SettingsField& field) {
    const std::string name = field.name;
    return name == "sourceObjectId" || name == "sourceEffectsId";
}

/// The field's help beyond its default: the row's own words for artists and,
/// `forARun`, what the commands that run the filter (apply, submit) do with it:
/// they take several source IDs and start with every output channel off.
std::string ArtistWords(const SettingsField& field, bool forARun) {
    std::string words = field.details;
    if (!forARun) return words;
    const std::string name = field.name;
    if (IsSourceIdField(field))
        words += "; several as 2,5,10-12 (or the option again) select their union; IDs up to " +
                 std::to_string(LargestRenderId) +
                 ", beyond the block's range, select the pixels holding them as stored"
                 "; without --settings it implies --source-mode " +
                 std::string(name == "sourceObjectId" ? "object-channel" : "effects-channel") +
                 " unless that is given";
    if (name == "inputMode")
        words +=
            "; without --settings a source region chosen by ID, list or name "
            "takes entire-source unless this says otherwise";
    return words;
}

/// How the rules' percentages and growth work, said once for every command that
/// takes the setting options.
constexpr const char* RulesFooter =
    "How the rules pick pixels. The color, alpha and edge rules take seeds, then grow from "
    "each seed:\n"
    "  --alpha-min/--alpha-max: a pixel whose alpha, in percent, lies in the range (both ends "
    "included) is a seed.\n"
    "  --edge-min/--edge-max: a pixel's edge strength is its saturation or value minus the "
    "mean of its eight neighbours', in percent and counted around: brighter than its "
    "neighbours by p % gives p %, darker by p % gives 100 - p %, a flat area about 0 %. A "
    "pixel is a seed when either strength lies in the range, so edge-min 90 takes pixels much "
    "brighter than their neighbours and also those slightly darker. With --outline-only off, "
    "every selected pixel whose eight neighbours are all selected is then cleared, and after "
    "that every one with no selected neighbour: edge-min 0 makes nearly every pixel a seed "
    "and leaves little more than the rim of the region. With --outline-only on the strength "
    "is the source region's own: about 12.5 % per neighbour outside the region.\n"
    "  Growth: with --self-propagating on, it walks from pixel to pixel while each neighbour "
    "lies within --boundary-tolerance percent of the pixel it came from; off, each pixel of "
    "the square of --boundary-width around a seed is taken when it lies within "
    "--boundary-tolerance of the seed (of --input-color for the color rule). Growth takes "
    "pixels outside the seeds' range: --alpha-min 30 --alpha-max 80 can also select alphas "
    "from 20 to 90 % beside the seeds with the default tolerance of 10. Raising --edge-min can "
    "grow "
    "an edge selection: a neighbour is taken when either of its strengths lies within the "
    "tolerance (in grey areas the saturation strengths all agree, so every neighbour of a "
    "seed is), and scattered seeds leave more rims after the clean-up than a region selected "
    "whole. --boundary-width 0 with --self-propagating off selects the seeds alone; "
    "--constrain-to-source on keeps growth inside the source region. Pictures: "
    "docs/selection-rules.png.";

/// Where a run's default differs from a new filter's block, the block's.
std::string StoredDefaultWords(const SettingsField& field, const FilterSettings& defaults) {
    const std::string stored = FieldValueText(field, TableDefaults());
    if (FieldValueText(field, defaults) == stored) return "";
    return "; " + stored + " in a new filter's block, as settings make writes it";
}

/// One option per field of the table, named after it, taking its value as text;
/// the text is checked against the field at parse time, so a bad value is a
/// usage error that names the option and what it takes. With `idLists` the help
/// offers lists of source IDs (a block holds one ID; only a run can use several).
void AddSettingOptions(CLI::App& command, std::map<const SettingsField*, std::string>& values,
                       bool idLists) {
    // A run without a block writes only what an option turns on; its help says so.
    FilterSettings defaults = TableDefaults();
    if (idLists) TurnOutputChannelsOff(defaults);
    for (const SettingsField& field : SettingsFields()) {
        if (field.kind == FieldKind::Version || field.option == nullptr) continue;
        std::string names = std::string("--") + field.option;
        if (field.alias) names += std::string(",--") + field.alias;
        const SettingsField* f = &field;
        // Every command parses ID lists, so those that take one ID can say so plainly.
        const bool idList = IsSourceIdField(field);
        CLI::Validator check(
            [f, idList, idLists](std::string& text) {
                std::string error;
                if (idList) {
                    std::vector<uint32_t> ids;
                    const uint32_t maximum = idLists ? LargestRenderId : uint32_t(f->maximum);
                    return ParseIdList(text, maximum, ids, error) ? std::string() : error;
                }
                FilterSettings scratch = TableDefaults();
                return SetFieldFromText(*f, text, scratch, error) ? std::string() : error;
            },
            "", field.option);
        CLI::Option* option =
            command
                .add_option(names, values[f],
                            FieldHelp(field, defaults) + ArtistWords(field, idLists) +
                                StoredDefaultWords(field, defaults))
                ->type_name(FieldValueSyntax(field))
                ->check(check)
                ->group(SettingsGroup);
        // Several source IDs select their union, given as a list or by giving the
        // option again.
        if (idList) option->join(',');
        if (idList && idLists) option->type_name(FieldValueSyntax(field) + "[,ID|A-B...]");
    }
}

}  // namespace

SettingOverrides Overrides(const std::map<const SettingsField*, std::string>& values,
                           CLI::App& command) {
    SettingOverrides overrides;
    for (const auto& [field, value] : values)
        if (command.count(std::string("--") + field->option) > 0)
            overrides.push_back({field, value});
    return overrides;
}

namespace {

void AddFrameInputOptions(CLI::App& c, std::string& colorLayer, std::string& objectIds,
                          std::string& effectsIds, std::string& objectChannel,
                          std::string& effectsChannel) {
    const char* group = "Frame inputs";
    c.add_option("--color-layer", colorLayer,
                 "Layer of a multilayer EXR to take the colour from (NAME.R or NAME.Combined.R)")
        ->group(group);
    c.add_option("--object-ids", objectIds,
                 "One-channel image of object IDs, 0..65535 (a 16-bit grey PNG or TIFF holds them "
                 "exactly)")
        ->group(group);
    c.add_option("--effects-ids", effectsIds,
                 "One-channel image of material-effects IDs (a material index pass), 0..255 (8-bit "
                 "grey)")
        ->group(group);
    c.add_option("--object-channel", objectChannel,
                 "Channel holding object IDs, in INPUT (or in the --object-ids image); by "
                 "default a channel of the IndexOB pass or named ObjectID; 'none': the frame "
                 "has no object IDs")
        ->group(group);
    c.add_option("--effects-channel", effectsChannel,
                 "Channel holding material-effects IDs, in INPUT (or in the --effects-ids "
                 "image); by default a channel of the material index pass (IndexMA) or named "
                 "MaterialID; 'none': "
                 "the frame has no material-effects IDs")
        ->group(group);
}

/// Options that take several values as one comma-separated list.
bool TakesAList(const std::string& name) {
    for (const char* list :
         {"--object-name", "--material-name", "--source-object-id", "--source-effects-id"})
        if (name == list) return true;
    return false;
}

/// A word that names a file, or a sequence of them, rather than the rest of a name.
bool LooksLikeAPath(const std::string& word) {
    struct stat st {};
    return lstat(word.c_str(), &st) == 0 || HasFrameRun(word);
}

/// INPUT is one word, and gathers every word that is no option's value. A second
/// word is most often the rest of an unquoted name ("--object-name Car Body"):
/// it is named with the option it follows, rather than taken as INPUT.
bool CheckOneInput(CLI::App& command, std::string& error) {
    const CLI::Option* input = command.get_option_no_throw("INPUT");
    if (input == nullptr || input->results().size() <= 1) return true;
    const std::vector<std::string>& words = input->results();
    std::map<const CLI::Option*, size_t> uses;
    const CLI::Option* previous = nullptr;
    size_t word = 0;
    for (const CLI::Option* option : command.parse_order()) {
        if (option == input) {
            const bool afterValue = previous != nullptr && previous != input &&
                                    previous->get_type_size() > 0 &&
                                    uses[previous] <= previous->results().size();
            if (afterValue && !LooksLikeAPath(words[word])) {
                const std::string name = previous->get_name();
                const std::string value = previous->results()[uses[previous] - 1];
                error = "'" + words[word] + "' is one word too many: " + name + " took '" + value +
                        "' and takes one value per use; quote a value that holds spaces (" + name +
                        " '" + value + " " + words[word] + "')" +
                        (TakesAList(name) ? ", and give several as one list with commas" : "");
                return false;
            }
            ++word;
        }
        ++uses[option];
        previous = option;
    }
    error = "'" + words[1] + "' is one word too many: " + command.get_name() +
            " takes one INPUT, here '" + words[0] + "'; quote a path that holds spaces";
    return false;
}

}  // namespace

/// The options of `apply`, shared with `submit`, which hands them on to each
/// task. A submitted task's worker count comes from its allocation, so submit
/// leaves out --jobs, and it takes INPUT and -o only for a new shot (a resumed
/// shot has them in its job folder).
void AddApplyOptions(CLI::App& c, ApplyOptions& apply,
                     std::map<const SettingsField*, std::string>& values, ApplyOptionsFor use) {
    const bool forApply = use == ApplyOptionsFor::Apply;
    // INPUT gathers every word that is no option's value, so that a word an
    // unquoted name left behind is told apart from INPUT (CheckOneInput).
    CLI::Option* input =
        c.add_option("INPUT", apply.input,
                     "Rendered colour image; a place for the frame number in it "
                     "(shot.####.exr, shot.@@@@.exr or shot.%04d.exr) makes it a sequence; "
                     "write \\# for a '#' that is part of the name")
            ->allow_extra_args()
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeFirst);
    c.add_option(
        "-o,--output", apply.output,
        "The new colour image, in the format its extension names; it may be INPUT "
        "itself (each frame is replaced in one step once it succeeded), and may be left out "
        "when --mask or an ID output is given");
    if (forApply) input->required();
    c.add_option("--compression", apply.compression,
                 std::string("EXR compression of the output: ") + ExrCompressionNames() +
                     " (zip:LEVEL, dwaa:LEVEL, ...); default the input's. Lossy ones (pxr24, "
                     "b44, dwa) change values the filter left alone")
        ->check(CLI::Validator(
            [](std::string& name) {
                return IsExrCompression(name)
                           ? std::string()
                           : "takes one of " + std::string(ExrCompressionNames());
            },
            "NAME", "compression"));
    c.add_option("--settings", apply.settingsFile,
                 "A stored 116-byte settings block whose values stand, the setting options "
                 "applied on top (else the filter's defaults with every output channel off)");
    c.add_option("--plugin", apply.plugin,
                 "The filter library (default: SLV.flt beside this program)");
    AddFrameInputOptions(c, apply.colorLayer, apply.objectIds, apply.effectsIds,
                         apply.objectChannel, apply.effectsChannel);
    const char* outputs = "Other outputs";
    c.add_option("--out-object-ids", apply.outObjectIds,
                 "Write the object IDs after the run (16-bit grey)")
        ->group(outputs);
    c.add_option("--out-effects-ids", apply.outEffectsIds,
                 "Write the material-effects IDs after the run (8-bit grey)")
        ->group(outputs);
    c.add_option("--mask", apply.mask,
                 "Write the selection as 8-bit grey: 255 selected, 0 not (1 and 0 in EXR)")
        ->group(outputs);
    c.add_option("--matte", apply.matte,
                 "Write the coverage of the names --object-name or --material-name choose, "
                 "summed over every rank, as a soft matte from 0 to 1 (32-bit float in EXR "
                 "and TIFF, 16-bit in PNG) in the frame's data window")
        ->group(outputs);
    const char* sequence = "Sequences";
    c.add_option("--frames", apply.frames,
                 "Frames of a sequence: A-B, A, or a list such as 1-100,120 (default: "
                 "from the first frame on disk that matches INPUT to the last, a missing "
                 "one failing); every file option may hold the frame number too")
        // Empty means "every frame on disk" inside; said on the command line it is
        // more likely an unset variable than a wish for the whole shot.
        ->check(CLI::Validator(
            [](std::string& text) {
                return text.empty() ? "no frames given; leave --frames out to take every "
                                      "frame on disk"
                                    : std::string();
            },
            "", "frames"))
        ->group(sequence);
    if (forApply)
        c.add_option("-j,--jobs", apply.jobs,
                     "Frames processed at a time, one filter each (default: one per core, as "
                     "many as memory allows: the system's available memory, or "
                     "SELVANE_MEMORY_BUDGET such as 512M or 2G)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    int value = 0;
                    return CLI::detail::lexical_cast(text, value) && value >= 1 && value <= 4096
                               ? std::string()
                               : "takes a whole number from 1 to 4096, not " + text;
                },
                "1..4096", "jobs"))
            ->group(sequence);
    c.add_flag("--force", apply.force,
               "Make every frame again. Without it a frame is skipped only when its outputs "
               "exist and their record (.NAME.selvane-made beside them) says they were made "
               "from the same input files with the same settings and options")
        ->group(sequence);
    const char* names = "Selection by name (ID matte layers) and by several IDs";
    c.add_option("--object-name", apply.ids.objectNames,
                 "Objects whose pixels make the source region, by name or shell-style pattern "
                 "('Tree*', 'Rock_?'), from the object ID matte layer (e.g. "
                 "ViewLayer.CryptoObject); one per use (quote a name that holds spaces), "
                 "repeatable or comma-separated. A pixel belongs to the chosen objects when "
                 "together they cover at least half of it. Implies --source-mode object-channel")
        ->type_name("PATTERN")
        ->allow_extra_args(false)
        ->group(names);
    c.add_option("--material-name", apply.ids.materialNames,
                 "Materials by name or pattern, from the material ID matte layer (e.g. "
                 "ViewLayer.CryptoMaterial); implies --source-mode effects-channel")
        ->type_name("PATTERN")
        ->allow_extra_args(false)
        ->group(names);
    c.add_option("--mattes", apply.mattes,
                 "Read the ID matte layers for --object-name and --material-name from this "
                 "file of the same frame (an EXR beside a PNG or TIFF beauty; a pattern for "
                 "a sequence), which must match INPUT's size and data window")
        ->type_name("FILE")
        ->group(names);
    c.add_option("--object-layer", apply.ids.objectLayer,
                 "The object ID matte layer by its name, when the frame has several")
        ->group(names);
    c.add_option("--material-layer", apply.ids.materialLayer,
                 "The material ID matte layer by its name, when the frame has several")
        ->group(names);
    c.add_option("--pick", apply.pick,
                 "Take what the selection rule looks for from pixel X,Y of the input (0,0 top "
                 "left): the colour for input-mode color, the alpha for input-mode alpha")
        ->type_name("X,Y")
        ->group(names);
    c.add_option("--pick-file", apply.pickFile,
                 "Read the --pick pixel from this file (such as the PNG beauty of the same "
                 "frame) instead of INPUT; its colour is converted from that file's colour space "
                 "into the frame's")
        ->group(names);
    c.add_option("--colour-space,--color-space", apply.colourSpace,
                 "The colour space the frames hold (a name of OpenImageIO's colour "
                 "configuration, $OCIO's when set); default: their own, scene-linear for float "
                 "and half files, display colour as it is for 8- and 16-bit ones. #RRGGBB "
                 "colours and colours picked from another file are converted into it; reals "
                 "and 16-bit R,G,B are the file's own values")
        ->type_name("NAME")
        ->group(names);
    c.add_option("--pick-frame", apply.pickFrame,
                 "The frame of a sequence --pick reads (default: the first of --frames)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("N")
        ->group(names);
    if (forApply) {
        c.add_flag("-q,--quiet", apply.quiet,
                   "No progress display, per-frame report, warnings or notes (such as clamped HDR "
                   "pixels); errors and a sequence's summary line still print");
        c.add_flag("--json", apply.json,
                   "Report each frame as one JSON object a line on stdout (source region, "
                   "selection, channels written, outputs, warnings), with --quiet too");
    }
    AddSettingOptions(c, values, true);
}

int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{
        "Selvane: picks a region of a rendered frame and tags or recolours it, "
        "as the filter does inside a 3D host."};
    app.name("selvane");
    app.require_subcommand(1);
    app.get_formatter()->column_width(44);

    // ---- apply -------------------------------------------------------------
    ApplyOptions apply;
    std::map<const SettingsField*, std::string> applyValues;
    CLI::App* applyCommand = app.add_subcommand(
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
    AddApplyOptions(*applyCommand, apply, applyValues, ApplyOptionsFor::Apply);
    applyCommand->footer(RulesFooter);

    // ---- settings ------------------------------------------------------------
    CLI::App* settingsCommand =
        app.add_subcommand("settings", "Show or make stored settings blocks.");
    settingsCommand->require_subcommand(1);
    std::string showPath;
    CLI::App* showCommand =
        settingsCommand->add_subcommand("show", "Print a stored block: field, value, caption.");
    showCommand->add_option("FILE", showPath, "A stored 116-byte settings block")->required();
    SettingsMakeOptions make;
    std::map<const SettingsField*, std::string> makeValues;
    CLI::App* makeCommand = settingsCommand->add_subcommand(
        "make",
        "Write a block from the filter's own defaults (a new filter's block, which writes the "
        "material-effects ID 255) and the setting options.");
    makeCommand->footer(RulesFooter);
    makeCommand->add_option("-o,--output", make.output, "The block file to write")->required();
    makeCommand->add_option("--settings", make.base,
                            "A stored block to start from instead of the defaults");
    AddSettingOptions(*makeCommand, makeValues, false);

    // ---- demo ----------------------------------------------------------------
    DemoOptions demo;
    std::map<const SettingsField*, std::string> demoValues;
    CLI::App* demoCommand = app.add_subcommand(
        "demo",
        "Run the filter on a built-in sample frame (or on INPUT), print the settings it "
        "used, and write before, after and mask pictures and a labelled sheet of the three "
        "that fits on a screen.");
    demoCommand->add_option("INPUT", demo.input, "A rendered frame instead of the sample frame");
    demoCommand->add_option("--out", demo.outDir, "Folder for the pictures")->capture_default_str();
    demoCommand->add_option("--plugin", demo.plugin,
                            "The filter library (default: SLV.flt beside this program)");
    demoCommand->add_option("--settings", demo.settingsFile,
                            "A stored 116-byte settings block instead of the demo's own "
                            "settings (the setting options still apply on top)");
    demoCommand->add_flag("-q,--quiet", demo.quiet, "No progress display");
    AddFrameInputOptions(*demoCommand, demo.colorLayer, demo.objectIds, demo.effectsIds,
                         demo.objectChannel, demo.effectsChannel);
    AddSettingOptions(*demoCommand, demoValues, false);
    demoCommand->footer(RulesFooter);

    // ---- ids -----------------------------------------------------------------
    IdsOptions ids;
    CLI::App* idsCommand = app.add_subcommand(
        "ids",
        "List what a frame holds to select by: the IDs of its object and material index "
        "passes and of its ID matte layers (with the names their manifests give), the "
        "pixels each covers and its bounding box, and for each index value the matte names "
        "on its pixels. A sequence is listed frame by frame, then as the shot's union.");
    idsCommand
        ->add_option("INPUT", ids.input,
                     "A rendered frame, or a sequence (shot.####.exr): every frame on disk")
        ->required();
    idsCommand
        ->add_option("--frame", ids.frame,
                     "List only this frame of a sequence INPUT (default: every frame on disk, "
                     "then the shot's union)")
        ->check(CLI::NonNegativeNumber);
    idsCommand->add_option("--object-ids", ids.objectIds,
                           "One-channel image of object IDs beside INPUT, as apply takes it");
    idsCommand->add_option("--effects-ids", ids.effectsIds,
                           "One-channel image of material-effects IDs (a material index pass)");
    idsCommand->add_option("--object-channel", ids.objectChannel,
                           "Channel holding object IDs (default: the IndexOB pass or ObjectID)");
    idsCommand->add_option("--effects-channel", ids.effectsChannel,
                           "Channel holding material-effects IDs (default: the IndexMA pass, "
                           "the material index pass, or MaterialID)");
    idsCommand->add_flag("--json", ids.json, "One JSON object on stdout, for scripts");

    // ---- submit, status, cancel ------------------------------------------------
    SubmitOptions submit;
    std::map<const SettingsField*, std::string> submitValues;
    CLI::App* submitCommand = app.add_subcommand(
        "submit",
        "Send a sequence to Slurm as one array job, a task per chunk of frames, each running "
        "apply on its chunk with the CPUs it was given; or send a shot again with --resume.");
    const size_t firstApplyOption = submitCommand->get_options().size();
    AddApplyOptions(*submitCommand, submit.apply, submitValues, ApplyOptionsFor::Submit);
    submitCommand->footer(RulesFooter);
    const size_t endApplyOption = submitCommand->get_options().size();
    const char* farm = "Slurm";
    submitCommand
        ->add_option("--chunk", submit.request.chunk, "Frames per task (needed for a new shot)")
        ->check(CLI::PositiveNumber)
        ->group(farm);
    submitCommand
        ->add_option("--cpus-per-task", submit.request.cpusPerTask,
                     "CPUs per task, and so frames at a time in it (default: Slurm's)")
        ->check(CLI::PositiveNumber)
        ->group(farm);
    submitCommand->add_option("--partition", submit.request.partition, "Slurm partition")
        ->group(farm);
    submitCommand
        ->add_option("--time", submit.request.time, "Time limit per task, as Slurm takes it")
        ->group(farm);
    submitCommand->add_option("--mem", submit.request.mem, "Memory per node, as Slurm takes it")
        ->group(farm);
    submitCommand->add_option("--account", submit.request.account, "Slurm account to charge")
        ->group(farm);
    submitCommand
        ->add_option("--job-dir", submit.jobFolder,
                     "Job folder for the frozen settings, frame list, batch scripts and task "
                     "logs (default: NAME.selvane-job beside the output)")
        ->group(farm);
    submitCommand
        ->add_option("--resume", submit.resume,
                     "Send the shot of this job folder again: only the frames not yet written, "
                     "with the settings it was first submitted with")
        ->group(farm);
    submitCommand
        ->add_flag("--dry-run", submit.dryRun,
                   "Print the batch script and the sbatch command line; submit nothing")
        ->group(farm);

    std::string statusFolder;
    bool statusJson = false;
    CLI::App* statusCommand = app.add_subcommand(
        "status",
        "Where a submitted shot stands: frames done, failed (with the reason), running, "
        "pending and not yet written, and each task's Slurm state. Exit 0 only when every "
        "frame is written.");
    statusCommand->add_option("JOBDIR", statusFolder, "The shot's job folder")->required();
    statusCommand->add_flag("--json", statusJson, "The same as one JSON object, for scripts");

    std::string cancelFolder;
    CLI::App* cancelCommand =
        app.add_subcommand("cancel", "Cancel every queued or running task of a submitted shot.");
    cancelCommand->add_option("JOBDIR", cancelFolder, "The shot's job folder")->required();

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
            err << "selvane: " << what.substr(0, colon) << " is given "
                << what.substr(colon +
                               std::char_traits<char>::length(": At Most 1 required but received "))
                << " times; it takes one value (several source IDs go in one list, such as "
                   "--source-object-id 2,5,10-12)\n";
        }
        return ExitInputError;
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
        return ExitInputError;
    }

    // The image library and the standard library may throw (memory above all); a
    // message and an input error's status beat an abort. Outputs not yet renamed
    // into place are removed as the stack unwinds.
    try {
        if (applyCommand->parsed()) {
            apply.overrides = Overrides(applyValues, *applyCommand);
            std::string error;
            if (!CheckOneInput(*applyCommand, error) || !CompleteIdChoice(apply, error)) {
                ReportError(err, error);
                return ExitInputError;
            }
            return RunApply(apply, out, err);
        }
        if (submitCommand->parsed()) {
            submit.apply.overrides = Overrides(submitValues, *submitCommand);
            std::string error;
            if (!CheckOneInput(*submitCommand, error) || !CompleteIdChoice(submit.apply, error)) {
                ReportError(err, error);
                return ExitInputError;
            }
            const auto options = submitCommand->get_options();
            for (size_t k = 0; k < options.size(); ++k) {
                if (options[k]->count() == 0) continue;
                const std::string name = options[k]->get_name();
                if (k >= firstApplyOption && k < endApplyOption)
                    submit.applyOptionsGiven.push_back(name);
                else
                    submit.requestGiven.push_back(options[k]->get_name());
            }
            return RunSubmit(submit, out, err);
        }
        if (statusCommand->parsed()) return RunStatus(statusFolder, statusJson, out, err);
        if (cancelCommand->parsed()) return RunCancel(cancelFolder, out, err);
        if (showCommand->parsed()) return RunSettingsShow(showPath, out, err);
        if (idsCommand->parsed()) return RunIds(ids, out, err);
        if (makeCommand->parsed()) {
            make.overrides = Overrides(makeValues, *makeCommand);
            IdChoice several;
            std::string error;
            if (!TakeIdLists(make.overrides, several, error) || several.Substitutes()) {
                err << "selvane: "
                    << (error.empty() ? "a settings block holds one source ID; several are for "
                                        "selvane apply, which selects their union"
                                      : error)
                    << "\n";
                return ExitInputError;
            }
            return RunSettingsMake(make, out, err);
        }
        if (demoCommand->parsed()) {
            demo.overrides = Overrides(demoValues, *demoCommand);
            IdChoice several;
            std::string error;
            if (!TakeIdLists(demo.overrides, several, error) || several.Substitutes()) {
                err << "selvane: "
                    << (error.empty() ? "the demo takes one source ID; several are for selvane "
                                        "apply, which selects their union"
                                      : error)
                    << "\n";
                return ExitInputError;
            }
            return RunDemo(demo, out, err);
        }
    } catch (const std::bad_alloc&) {
        err << "selvane: not enough memory\n";
    } catch (const std::exception& e) {
        err << "selvane: " << e.what() << "\n";
    }
    return ExitInputError;
}
