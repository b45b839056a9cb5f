#pragma once
/// `selvane ids`: what a frame holds to select by, pass by pass: the IDs of each
/// ID pass and of each ID matte layer, with names where a manifest gives them,
/// how many pixels each covers and where.

#include <ostream>
#include <string>

#include "cli/verb.h"

struct IdsOptions {
    std::string input;
    long frame = -1;             ///< the frame of a sequence INPUT
    std::string objectIds;       ///< as apply's --object-ids: a one-channel image of object IDs
    std::string effectsIds;      ///< as apply's --effects-ids
    std::string objectChannel;   ///< as apply's --object-channel
    std::string effectsChannel;  ///< as apply's --effects-channel
    bool json = false;           ///< one JSON object on stdout
};

/// Returns an ExitStatus.
int RunIds(const IdsOptions& options, std::ostream& out, std::ostream& err);

/// ids' subcommand with its options.
Verb DeclareIds(CLI::App& app);
