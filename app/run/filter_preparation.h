#pragma once
/// What every run of the filter over files does before its first frame: the
/// plug-in loaded, the block the run uses, and the frames of a sequence checked
/// as the run will read them. apply and submit (which checks a shot as each task
/// would) share it.

#include <ostream>
#include <string>
#include <vector>

#include "run/apply_plan.h"
#include "run/filter_plugin.h"
#include "run/run_report.h"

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

/// Says PrepareFilter's `notes` on `err`: what it did (picked or converted a
/// colour) as notes, the rest as warnings.
void ReportPreparationNotes(const std::vector<std::string>& notes, std::ostream& err);

/// Checks the frames of a sequence as its run will read them, writing nothing:
/// the first frame that opens whole, through every step before the filter runs, and
/// every other frame's header (its colour layer, the ID channels the run needs,
/// the names chosen in its matte layers), with the run's own checks. A frame
/// that is not on disk or opens as no image is left to the run, which fails it
/// alone. False with `error` saying "frame N: …".
bool CheckSequenceFrames(const ApplyOptions& options, FilterPlugin& plugin,
                         const FilterSettings& settings, const std::vector<long>& frames,
                         std::string& error);
