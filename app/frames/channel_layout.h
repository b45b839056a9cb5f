#pragma once
/// Which channels of an image file hold the colour and the ID passes, judged from
/// the channel names alone.

#include <string>
#include <vector>

/// Positions of the colour channels among the file's channels; -1 for none.
struct ColourChannels {
    int r = -1;
    int g = -1;
    int b = -1;
    int a = -1;
    /// The layer the colour came from, e.g. "ViewLayer.Combined"; empty for plain R, G, B.
    std::string layer;
};

/// Chooses the colour: the layer `requestedLayer` names when given (NAME.R or
/// NAME.Combined.R); else plain R, G, B; else a layer's combined pass,
/// Composite.Combined before ViewLayer.Combined, or the only one; else a grey Y
/// channel (or the only channel) taken as r = g = b. False with `error` set,
/// listing the candidates, when none fits or several layers could.
bool ChooseColourChannels(const std::vector<std::string>& names, const std::string& file,
                          const std::string& requestedLayer, ColourChannels& chosen,
                          std::string& error);

enum class IdPass {
    Object,   ///< IndexOB or ObjectID
    Effects,  ///< IndexMA or MaterialID, taken as the material-effects ID
};

/// Finds the channel of an ID pass. With `requested` given, the channel of that
/// name (exact, else the only one of that name in any case). Without, a channel of
/// the pass: LAYER.IndexOB.X, LAYER.IndexOB, IndexOB, or ObjectID with or without
/// a layer prefix, in any case (IndexMA and MaterialID for effects). `index` is -1
/// when there is none. False with `error` set when `requested` is missing or when
/// several channels could be it (the error lists them).
bool FindIdChannel(const std::vector<std::string>& names, const std::string& file, IdPass pass,
                   const std::string& requested, int& index, std::string& error);

/// The option that names the pass's channel, for messages: "--object-channel".
const char* IdChannelOption(IdPass pass);
/// The pass in words: "object ID" or "material-effects ID".
const char* IdPassWords(IdPass pass);
