#pragma once
/// What an apply run is asked for, and the plan it makes of it before any work:
/// each frame's files (its inputs and its outputs, by kind), the targets its
/// commits rename into place, and the checks over every frame that come first.

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "files/frame_pattern.h"
#include "files/output_kinds.h"
#include "frames/frame_loader.h"
#include "mattes/id_selection.h"
#include "settings/setting_overrides.h"

struct ApplyOptions {
    std::string input;
    std::string settingsFile;
    SettingOverrides overrides;
    std::string plugin;
    std::string colorLayer;
    std::string objectIds;
    std::string effectsIds;
    std::string objectChannel;
    std::string effectsChannel;
    OutputFiles outputs;  ///< each kind of output asked for, by its row in OutputKinds
    std::string mattes;   ///< the file (or pattern) whose ID matte layers the names are read from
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

/// The files of one frame; an output not asked for is empty.
struct FramePaths {
    long frame = 0;
    FrameInputs inputs;
    OutputFiles outputs;
    std::string mattes;  ///< the ID matte layers' file, when not the colour file
};

/// A file of a frame with the option that names it.
struct NamedOutput {
    const char* option;
    std::string path;
};

/// The outputs asked for, each with the option that names it, in the rows' order.
std::vector<NamedOutput> Outputs(const OutputFiles& files);

/// The inputs of a frame, each with the option that names it.
std::vector<NamedOutput> Inputs(const FramePaths& f);

/// True when something (a file, a folder, a link) stands at `path`.
bool Exists(const std::string& path);

/// The same name for two files, however spelt (the in-place test of the overlap check).
bool SamePattern(const std::string& a, const std::string& b);

/// A single frame's path: as given when that file or its folder exists (a '#'
/// that is part of a name), else with its escapes removed.
std::string SinglePath(const std::string& path);

/// A sequence when INPUT holds a place for the frame number, unless no frames
/// are given and INPUT names an existing file as it is.
bool IsSequence(const ApplyOptions& o);

/// The files of frame `frame` (of a sequence, else the single frame's).
FramePaths PathsOfFrame(const ApplyOptions& o, bool sequence, long frame);

/// The frames a sequence covers: those --frames names, else every number from
/// the first frame on disk to the last, so that a frame missing between them is
/// told, not passed over.
bool SequenceFrames(const ApplyOptions& o, FrameSet& frames, std::string& error);

/// True when a frame's colour input is simply not there: such a frame fails
/// before any work, without the bookkeeping of a frame that is read.
bool InputMissing(const FramePaths& f);

/// Every file the frames' commits rename into place, records included.
std::vector<std::string> TargetsOf(const std::vector<FramePaths>& frames);

/// Every check a run makes before it decides what to skip or make, over every
/// frame: no output is an input or another output, the folders exist and are
/// remembered, and what a stopped run left half replaced is put back first.
/// `restored` gets the frames whose outputs were put back: they are made again.
bool PrepareRun(const ApplyOptions& o, bool sequence, const std::vector<FramePaths>& all,
                std::set<long>& restored, std::ostream& err, std::string& error);

/// Moves source IDs given as lists ("2,5,10-12", or the option given again) out
/// of the overrides into `ids` when there are several; a single ID stays an
/// override. False with `error` set when a list is malformed.
bool TakeIdLists(SettingOverrides& overrides, IdChoice& ids, std::string& error);

/// After parsing: splits the name lists at commas and takes the source ID lists
/// out of the overrides (TakeIdLists). False with `error` set.
bool CompleteIdChoice(ApplyOptions& options, std::string& error);
