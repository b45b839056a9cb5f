#pragma once
/// `selvane apply`: runs the filter on rendered frames from files, one frame or a
/// sequence, and writes the results.

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "mattes/id_selection.h"
#include "run/filter_plugin.h"
#include "run/run_report.h"
#include "settings/setting_overrides.h"
#include "settings/settings_fields.h"

struct ApplyOptions {
    std::string input;
    std::string output;
    std::string settingsFile;
    SettingOverrides overrides;
    std::string plugin;
    std::string colorLayer;
    std::string objectIds;
    std::string effectsIds;
    std::string objectChannel;
    std::string effectsChannel;
    std::string outObjectIds;
    std::string outEffectsIds;
    std::string mask;
    std::string matte;   ///< the chosen names' summed coverage, as a float matte
    std::string mattes;  ///< the file (or pattern) whose ID matte layers the names are read from
    std::string compression;  ///< of an EXR output; empty keeps the input's
    std::string frames;
    int jobs = 0;  ///< 0: as many as the cores and the memory allow
    bool force = false;
    bool quiet = false;       ///< no progress, no report, no warnings
    bool json = false;        ///< the report as one JSON object per frame on stdout
    IdChoice ids;             ///< several source IDs, or names from ID matte layers
    std::string pick;         ///< --pick X,Y: take the rule's colour or alpha from this pixel
    long pickFrame = -1;      ///< the frame of a sequence --pick reads; -1 for the first
    std::string pickFile;     ///< --pick-file: the file --pick reads instead of INPUT
    std::string colourSpace;  ///< --colour-space: the frames' colour space, else their own
};

/// Returns an ExitStatus; for a sequence the worst status of any frame.
int RunApply(const ApplyOptions& options, std::ostream& out, std::ostream& err);

/// What apply checks before it reads any file: outputs named and told apart, in
/// known formats and existing folders, sequence patterns consistent. False with
/// `error` set.
bool CheckApplyUsage(const ApplyOptions& options, std::string& error);

/// Loads the plug-in and makes the block a run uses (the filter's defaults, the
/// settings file, the overrides), checked by a filter that accepted it. False
/// with `error` set. The choice of IDs or names is applied and --pick read; what
/// the run should say before it starts (what was picked, the combinations the
/// Setup dialog refuses) goes into `notes` when given, and the colours it
/// converted into the frames' colour space into `colours`.
bool PrepareFilter(const ApplyOptions& options, FilterPlugin& plugin, FilterPtr& filter,
                   FilterSettings& settings, std::string& error,
                   std::vector<std::string>* notes = nullptr,
                   std::vector<ConvertedColour>* colours = nullptr);

/// True for a note of PrepareFilter's that says what it did (picked or converted a
/// colour), false for a warning.
bool IsRunNote(const std::string& note);

/// Checks the frames of a sequence as its run will read them, writing nothing:
/// the first frame that opens whole, through every step before the filter runs, and
/// every other frame's header (its colour layer, the ID channels the run needs,
/// the names chosen in its matte layers), with the run's own checks. A frame
/// that is not on disk or opens as no image is left to the run, which fails it
/// alone. False with `error` saying "frame N: …".
bool CheckSequenceFrames(const ApplyOptions& options, FilterPlugin& plugin,
                         const FilterSettings& settings, const std::vector<long>& frames,
                         std::string& error);

/// Moves source IDs given as lists ("2,5,10-12", or the option given again) out
/// of the overrides into `ids` when there are several; a single ID stays an
/// override. False with `error` set when a list is malformed.
bool TakeIdLists(SettingOverrides& overrides, IdChoice& ids, std::string& error);

/// After parsing: splits the name lists at commas and takes the source ID lists
/// out of the overrides (TakeIdLists). False with `error` set.
bool CompleteIdChoice(ApplyOptions& options, std::string& error);
