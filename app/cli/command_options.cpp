/*
 * Turns the table of setting fields into command-line options and reads back the ones that were
 * given. AddSettingOptions binds each option to a string in the caller's map and checks its text
 * at parse time on a throwaway block; after the parse, Overrides keeps the strings whose options
 * were on the line. CheckOneInput also runs after the parse and replays the order of the words to
 * explain a surplus one. The strings are bound by reference, so the caller's map and strings must
 * outlive the parse.
 */
#include "cli/command_options.h"

#include <sys/stat.h>

#include <map>

#include "files/frame_pattern.h"
#include "mattes/id_selection.h"
#include "settings/settings_fields.h"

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

}  // namespace

const char* const RulesFooter =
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

namespace {

/// Where a run's default differs from a new filter's block, the block's.
std::string StoredDefaultWords(const SettingsField& field, const FilterSettings& defaults) {
    const std::string stored = FieldValueText(field, TableDefaults());
    if (FieldValueText(field, defaults) == stored) return "";
    return "; " + stored + " in a new filter's block, as settings make writes it";
}

}  // namespace

void AddSettingOptions(CLI::App& command, std::map<const SettingsField*, std::string>& values,
                       bool idLists) {
    // A run without a block writes only what an option turns on; its help says so.
    FilterSettings defaults = TableDefaults();
    if (idLists) TurnOutputChannelsOff(defaults);
    for (const SettingsField& field : SettingsFields()) {
        // The option name may be null, and building a string from a null pointer is undefined, so
        // such rows are skipped before the names are put together.
        if (field.kind == FieldKind::Version || field.option == nullptr) continue;
        std::string names = std::string("--") + field.option;
        if (field.alias) names += std::string(",--") + field.alias;
        // The row's address is the key in `values` and is captured by the check below, so the
        // table must stay in place for as long as either is used.
        const SettingsField* f = &field;
        // Every command parses ID lists, so those that take one ID can say so plainly.
        const bool idList = IsSourceIdField(field);
        // The check runs during the parse, after this function has returned, so it captures by
        // value. CLI11 takes an empty string as accepted and other text as the reason for refusal.
        CLI::Validator check(
            [f, idList, idLists](std::string& text) {
                std::string error;
                if (idList) {
                    // The parsed list is thrown away; only the error matters, since the option
                    // keeps its text. The upper limit depends on the command: LargestRenderId
                    // where a run can use several IDs, the field's own maximum otherwise.
                    std::vector<uint32_t> ids;
                    const uint32_t maximum = idLists ? LargestRenderId : uint32_t(f->maximum);
                    return ParseIdList(text, maximum, ids, error) ? std::string() : error;
                }
                // Each check writes into a fresh block, so one option's result does not depend on
                // the others or on their order.
                FilterSettings scratch = TableDefaults();
                return SetFieldFromText(*f, text, scratch, error) ? std::string() : error;
            },
            "", field.option);
        // values[f] creates an empty string for each option, given or not, which is why Overrides
        // asks the command for counts. Adding further entries to a std::map does not move the
        // earlier ones, so the references CLI11 holds stay valid.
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
        // This replaces the type name set above, in the help only: where lists are not offered,
        // the check still parses them and the command has to refuse them itself.
        if (idList && idLists) option->type_name(FieldValueSyntax(field) + "[,ID|A-B...]");
    }
}

SettingOverrides Overrides(const std::map<const SettingsField*, std::string>& values,
                           CLI::App& command) {
    SettingOverrides overrides;
    // An alias is counted with its option. The result follows the map's key order, not the order
    // on the line. `values` must come from AddSettingOptions on the same command, because count
    // throws for a name the command does not have.
    for (const auto& [field, value] : values)
        if (command.count(std::string("--") + field->option) > 0)
            overrides.push_back({field, value});
    return overrides;
}

FrameInputOptions AddFrameInputOptions(CLI::App& c, std::string& colorLayer, std::string& objectIds,
                                       std::string& effectsIds, std::string& objectChannel,
                                       std::string& effectsChannel) {
    FrameInputOptions added{};
    const char* group = "Frame inputs";
    added.colorLayer =
        c.add_option(
             "--color-layer", colorLayer,
             "Layer of a multilayer EXR to take the colour from (NAME.R or NAME.Combined.R)")
            ->group(group);
    added.objectIds =
        c.add_option(
             "--object-ids", objectIds,
             "One-channel image of object IDs, 0..65535 (a 16-bit grey PNG or TIFF holds them "
             "exactly)")
            ->group(group);
    added.effectsIds =
        c.add_option(
             "--effects-ids", effectsIds,
             "One-channel image of material-effects IDs (a material index pass), 0..255 (8-bit "
             "grey)")
            ->group(group);
    added.objectChannel =
        c.add_option("--object-channel", objectChannel,
                     "Channel holding object IDs, in INPUT (or in the --object-ids image); by "
                     "default a channel of the IndexOB pass or named ObjectID; 'none': the frame "
                     "has no object IDs")
            ->group(group);
    added.effectsChannel =
        c.add_option("--effects-channel", effectsChannel,
                     "Channel holding material-effects IDs, in INPUT (or in the --effects-ids "
                     "image); by default a channel of the material index pass (IndexMA) or named "
                     "MaterialID; 'none': "
                     "the frame has no material-effects IDs")
            ->group(group);
    return added;
}

namespace {

/// Options that take several values as one comma-separated list.
bool TakesAList(const std::string& name) {
    for (const char* list :
         {"--object-name", "--material-name", "--source-object-id", "--source-effects-id"})
        if (name == list) return true;
    return false;
}

/// A word that names a file, or a sequence of them, rather than the rest of a name.
bool LooksLikeAPath(const std::string& word) {
    // lstat does not follow links, so a link whose target is gone still counts as a path. A
    // sequence such as shot.####.exr is no file on disk, hence the second test.
    struct stat st {};
    return lstat(word.c_str(), &st) == 0 || HasFrameRun(word);
}

}  // namespace

bool CheckOneInput(CLI::App& command, std::string& error) {
    const CLI::Option* input = command.get_option_no_throw("INPUT");
    if (input == nullptr || input->results().size() <= 1) return true;
    const std::vector<std::string>& words = input->results();
    // Counts how many of an option's entries in the parse order have gone by, which gives the
    // index of its latest value: after two uses of --object-name, uses - 1 is 1, the second value.
    std::map<const CLI::Option*, size_t> uses;
    const CLI::Option* previous = nullptr;
    size_t word = 0;
    for (const CLI::Option* option : command.parse_order()) {
        if (option == input) {
            // Flags have type size 0 and take no word, so a word after one is not blamed on it.
            // The last condition keeps uses - 1 inside the results read below.
            const bool afterValue = previous != nullptr && previous != input &&
                                    previous->get_type_size() > 0 &&
                                    uses[previous] <= previous->results().size();
            // For --object-name Car Body shot.exr the order is the option, then INPUT twice. At
            // Body, previous is --object-name with one use and the value Car, and if Body is no
            // path the message suggests --object-name 'Car Body'.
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
    // Reached when no surplus word could be tied to an option's value. At least two words are
    // present, so words[1] exists; an unquoted my shot.exr is reported as shot.exr beside INPUT
    // my.
    error = "'" + words[1] + "' is one word too many: " + command.get_name() +
            " takes one INPUT, here '" + words[0] + "'; quote a path that holds spaces";
    return false;
}
