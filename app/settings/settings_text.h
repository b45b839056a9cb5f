#pragma once
/// A settings block as people read it, and what in it a filter or the Setup
/// dialog would refuse.
#include <string>
#include <vector>

#include "engine/filter_settings.h"

/// What a filter or the Setup dialog would refuse or quietly make empty in these
/// settings: a layout version no filter takes, the dialog's two refusals in its
/// own words, alpha and edge ranges whose ends are swapped. `forARun` leaves out
/// the refusal of settings that write no channel, which a run judges itself.
std::vector<std::string> SettingsWarnings(const FilterSettings& settings, bool forARun = false);

/// The block as text, one field a line.
std::string SettingsText(const FilterSettings& settings);
