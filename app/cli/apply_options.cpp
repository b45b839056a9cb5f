#include "cli/apply_options.h"

#include <algorithm>
#include <memory>

#include "files/output_kinds.h"
#include "frames/frame_output.h"

namespace {

using Words = std::vector<std::string>;

/// Where apply keeps an option's value, read back for a task's arguments and
/// for a record.
struct DeclaredValue {
    enum class Kind {
        Text,  ///< one value, empty when not given
        List,  ///< each name given
        Ids,   ///< each ID of a union
    } kind;
    std::function<Words(const ApplyOptions&)> entries;
};

DeclaredValue Text(std::string ApplyOptions::*field) {
    return {DeclaredValue::Kind::Text, [field](const ApplyOptions& a) { return Words{a.*field}; }};
}

DeclaredValue Text(std::string IdChoice::*field) {
    return {DeclaredValue::Kind::Text,
            [field](const ApplyOptions& a) { return Words{a.ids.*field}; }};
}

DeclaredValue Output(OutputKind kind) {
    return {DeclaredValue::Kind::Text,
            [kind](const ApplyOptions& a) { return Words{a.outputs[kind]}; }};
}

DeclaredValue List(std::vector<std::string> IdChoice::*field) {
    return {DeclaredValue::Kind::List, [field](const ApplyOptions& a) { return a.ids.*field; }};
}

DeclaredValue Ids(std::vector<uint32_t> IdChoice::*field) {
    return {DeclaredValue::Kind::Ids, [field](const ApplyOptions& a) {
                Words ids;
                for (uint32_t id : a.ids.*field) ids.push_back(std::to_string(id));
                return ids;
            }};
}

/// What submit and a frame's record do with an option: its place among a task's
/// arguments and among the options a record keeps, 0 for none. Shot files and
/// records that earlier runs wrote hold them in these orders.
struct Handling {
    size_t forwardedAt = 0;
    size_t describedAt = 0;
};

struct Declared {
    std::string name;
    DeclaredValue value;
    Handling handling;
};

/// apply's options as they are declared on a command, with what submit and a
/// record do with each.
struct Declaration {
    CLI::App& c;
    ApplyOptions& apply;
    bool forApply;
    std::vector<Declared> declared;

    CLI::Option* Say(CLI::Option* option, DeclaredValue value, Handling handling) {
        declared.push_back({option->get_name(), std::move(value), handling});
        return option;
    }
};

/// A task's arguments give the outputs beside -o after the frame's inputs.
constexpr size_t OutputsForwardedAfter = 7;

/// The options of the outputs in `group` (null: the main one), in the order
/// --help shows them.
void AddOutputOptions(Declaration& d, const char* group) {
    for (const OutputKindRow* row : OutputKindsAsShown()) {
        if ((row->group == nullptr) != (group == nullptr)) continue;
        if (group && std::string(row->group) != group) continue;
        CLI::Option* option = d.c.add_option(row->names, d.apply.outputs[row->kind], row->help);
        if (group)
            d.Say(option->group(group), Output(row->kind),
                  {OutputsForwardedAfter + row->shownAt, 0});
    }
}

/// INPUT, -o, the block, the plug-in and the frame's other inputs.
void AddFileOptions(Declaration& d) {
    CLI::App& c = d.c;
    ApplyOptions& apply = d.apply;
    // INPUT gathers every word that is no option's value, so that a word an
    // unquoted name left behind is told apart from INPUT (CheckOneInput).
    CLI::Option* input =
        c.add_option("INPUT", apply.input,
                     "Rendered colour image; a place for the frame number in it "
                     "(shot.####.exr, shot.@@@@.exr or shot.%04d.exr) makes it a sequence; "
                     "write \\# for a '#' that is part of the name")
            ->allow_extra_args()
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeFirst);
    AddOutputOptions(d, nullptr);
    if (d.forApply) input->required();
    d.Say(c.add_option(
               "--compression", apply.compression,
               std::string("EXR compression of the output: ") + ExrCompressionNames() +
                   " (zip:LEVEL, dwaa:LEVEL, ...); default the input's, or piz where the input's "
                   "is lossy for the output's channels (pxr24 for float, b44 and b44a "
                   "for half, dwa for both). A lossy one given here changes values the "
                   "filter left alone and the ones it wrote")
              ->check(CLI::Validator(
                  [](std::string& name) {
                      return IsExrCompression(name)
                                 ? std::string()
                                 : "takes one of " + std::string(ExrCompressionNames());
                  },
                  "NAME", "compression")),
          Text(&ApplyOptions::compression), {1, 4});
    c.add_option("--settings", apply.settingsFile,
                 "A stored 116-byte settings block whose values stand, the setting options "
                 "applied on top (else the filter's defaults with every output channel off)");
    d.Say(c.add_option("--plugin", apply.plugin,
                       "The filter library (default: SLV.flt beside this program)"),
          Text(&ApplyOptions::plugin), {2, 0});
    const FrameInputOptions in =
        AddFrameInputOptions(c, apply.colorLayer, apply.objectIds, apply.effectsIds,
                             apply.objectChannel, apply.effectsChannel);
    d.Say(in.colorLayer, Text(&ApplyOptions::colorLayer), {3, 1});
    d.Say(in.objectIds, Text(&ApplyOptions::objectIds), {4, 0});
    d.Say(in.effectsIds, Text(&ApplyOptions::effectsIds), {5, 0});
    d.Say(in.objectChannel, Text(&ApplyOptions::objectChannel), {6, 2});
    d.Say(in.effectsChannel, Text(&ApplyOptions::effectsChannel), {7, 3});
    AddOutputOptions(d, OtherOutputsGroup);
}

/// Which frames, how many at a time, and whether those made already are made again.
void AddSequenceOptions(Declaration& d) {
    CLI::App& c = d.c;
    ApplyOptions& apply = d.apply;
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
    // A submitted task's worker count comes from its allocation.
    if (d.forApply)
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
}

/// Objects and materials by name, and the pixel --pick reads.
void AddNameOptions(Declaration& d) {
    CLI::App& c = d.c;
    ApplyOptions& apply = d.apply;
    const char* names = "Selection by name (ID matte layers) and by several IDs";
    d.Say(c.add_option("--object-name", apply.ids.objectNames,
                       "Objects whose pixels make the source region, by name or shell-style "
                       "pattern ('Tree*', 'Rock_?'), from the object ID matte layer (e.g. "
                       "ViewLayer.CryptoObject); one per use (quote a name that holds spaces), "
                       "repeatable or comma-separated. A pixel belongs to the chosen objects "
                       "when together they cover at least half of it. Implies --source-mode "
                       "object-channel")
              ->type_name("PATTERN")
              ->allow_extra_args(false)
              ->group(names),
          List(&IdChoice::objectNames), {13, 9});
    d.Say(c.add_option("--material-name", apply.ids.materialNames,
                       "Materials by name or pattern, from the material ID matte layer (e.g. "
                       "ViewLayer.CryptoMaterial); implies --source-mode effects-channel")
              ->type_name("PATTERN")
              ->allow_extra_args(false)
              ->group(names),
          List(&IdChoice::materialNames), {14, 10});
    d.Say(c.add_option("--mattes", apply.mattes,
                       "Read the ID matte layers for --object-name and --material-name from this "
                       "file of the same frame (an EXR beside a PNG or TIFF beauty; a pattern "
                       "for a sequence), which must match INPUT's size and data window")
              ->type_name("FILE")
              ->group(names),
          Text(&ApplyOptions::mattes), {12, 0});
    d.Say(c.add_option("--object-layer", apply.ids.objectLayer,
                       "The object ID matte layer by its name, when the frame has several")
              ->group(names),
          Text(&IdChoice::objectLayer), {15, 5});
    d.Say(c.add_option("--material-layer", apply.ids.materialLayer,
                       "The material ID matte layer by its name, when the frame has several")
              ->group(names),
          Text(&IdChoice::materialLayer), {16, 6});
    // What --pick reads and the colour space are frozen into the block a task gets.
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
}

/// How apply reports; a submitted task's report goes to its log as it is.
void AddReportOptions(Declaration& d) {
    if (!d.forApply) return;
    d.c.add_flag("-q,--quiet", d.apply.quiet,
                 "No progress display, per-frame report, warnings or notes (such as clamped HDR "
                 "pixels); errors and a sequence's summary line still print");
    d.c.add_flag("--json", d.apply.json,
                 "Report each frame as one JSON object a line on stdout (source region, "
                 "selection, channels written, outputs, warnings), with --quiet too");
}

/// Every option of apply, in the order --help shows them.
std::vector<Declared> Declare(CLI::App& c, ApplyOptions& apply, SettingValues& values,
                              ApplyOptionsFor use) {
    Declaration d{c, apply, use == ApplyOptionsFor::Apply, {}};
    AddFileOptions(d);
    AddSequenceOptions(d);
    AddNameOptions(d);
    AddReportOptions(d);
    AddSettingOptions(c, values, true);
    // A union of source IDs, or one beyond the block's range, is the host's to
    // select: it reaches a task as the list, and one ID the block holds sits there.
    d.Say(c.get_option("--source-object-id"), Ids(&IdChoice::objectIds), {17, 7});
    d.Say(c.get_option("--source-effects-id"), Ids(&IdChoice::effectsIds), {18, 8});
    return d.declared;
}

/// apply's options as declared for `use`, with what submit and a record do with
/// each: declared once on a command of their own.
const std::vector<Declared>& Declarations() {
    static const std::vector<Declared> declared = [] {
        CLI::App scratch;
        ApplyOptions apply;
        SettingValues values;
        return Declare(scratch, apply, values, ApplyOptionsFor::Submit);
    }();
    return declared;
}

/// The declarations `place` gives a place to, in that order.
std::vector<const Declared*> InOrder(size_t Handling::*place) {
    std::vector<const Declared*> placed;
    for (const Declared& d : Declarations())
        if (d.handling.*place) placed.push_back(&d);
    std::sort(placed.begin(), placed.end(), [place](const Declared* a, const Declared* b) {
        return a->handling.*place < b->handling.*place;
    });
    return placed;
}

}  // namespace

void AddApplyOptions(CLI::App& c, ApplyOptions& apply, SettingValues& values, ApplyOptionsFor use,
                     std::vector<ForwardedOption>* forwarded) {
    Declare(c, apply, values, use);
    if (!forwarded) return;
    forwarded->clear();
    for (const Declared* d : InOrder(&Handling::forwardedAt)) {
        const DeclaredValue value = d->value;
        forwarded->push_back({d->name, [value](const ApplyOptions& a) {
                                  Words given = value.entries(a);
                                  if (value.kind == DeclaredValue::Kind::List) return given;
                                  if (value.kind == DeclaredValue::Kind::Text)
                                      return given[0].empty() ? Words{} : given;
                                  std::string list;
                                  for (const std::string& id : given)
                                      list += (list.empty() ? "" : ",") + id;
                                  return list.empty() ? Words{} : Words{list};
                              }});
    }
}

std::vector<std::pair<std::string, std::string>> DescribedApplyOptions(const ApplyOptions& apply) {
    std::vector<std::pair<std::string, std::string>> described;
    for (const Declared* d : InOrder(&Handling::describedAt))
        for (const std::string& value : d->value.entries(apply))
            described.push_back({d->name, value});
    return described;
}
