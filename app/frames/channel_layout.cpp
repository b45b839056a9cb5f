#include "frames/channel_layout.h"

#include <strings.h>

#include <algorithm>
#include <unordered_map>

#include "files/plain_text.h"

namespace {

int Find(const std::vector<std::string>& names, const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

/// Each channel name's first position, so that looking up the channels of every
/// layer stays one pass over the names however many there are.
class NameIndex {
  public:
    explicit NameIndex(const std::vector<std::string>& names) : names_(names) {
        positions_.reserve(names.size());
        for (size_t k = 0; k < names.size(); ++k) positions_.emplace(names[k], int(k));
    }
    int Find(const std::string& name) const {
        auto it = positions_.find(name);
        return it == positions_.end() ? -1 : it->second;
    }
    const std::vector<std::string>& Names() const { return names_; }

  private:
    const std::vector<std::string>& names_;
    std::unordered_map<std::string, int> positions_;
};

std::vector<std::string> Split(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        parts.push_back(
            name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

/// The items joined by commas; past `limit` items only their number is given.
std::string List(const std::vector<std::string>& items, size_t limit = size_t(-1)) {
    std::string text;
    for (size_t k = 0; k < items.size(); ++k) {
        if (k == limit && items.size() > limit + 1) {
            text += ", and " + std::to_string(items.size() - k) + " more";
            break;
        }
        text += (k ? ", " : "") + items[k];
    }
    return text;
}

bool LayerColour(const NameIndex& names, const std::string& prefix, ColourChannels& c) {
    const std::string p = prefix.empty() ? "" : prefix + ".";
    c.r = names.Find(p + "R");
    c.g = names.Find(p + "G");
    c.b = names.Find(p + "B");
    c.a = names.Find(p + "A");
    c.layer = prefix;
    return c.r >= 0 && c.g >= 0 && c.b >= 0;
}

/// Every prefix P with P.R, P.G and P.B present.
std::vector<std::string> ColourLayers(const NameIndex& names) {
    std::vector<std::string> layers;
    for (const std::string& n : names.Names()) {
        if (n.size() < 3 || n.compare(n.size() - 2, 2, ".R") != 0) continue;
        const std::string prefix = n.substr(0, n.size() - 2);
        ColourChannels c;
        if (LayerColour(names, prefix, c)) layers.push_back(prefix);
    }
    return layers;
}

bool IsCombined(const std::string& layer) {
    const std::vector<std::string> parts = Split(layer);
    return parts.back() == "Combined";
}

bool IsPassChannel(const std::string& name, IdPass pass) {
    const char* index = pass == IdPass::Object ? "IndexOB" : "IndexMA";
    const char* id = pass == IdPass::Object ? "ObjectID" : "MaterialID";
    const std::vector<std::string> parts = Split(name);
    const std::string& last = parts.back();
    if (SameText(last, index) || SameText(last, id)) return true;
    // The pass's one channel, as multilayer files name it: LAYER.IndexOB.X.
    return parts.size() >= 2 && SameText(last, "X") &&
           (SameText(parts[parts.size() - 2], index) || SameText(parts[parts.size() - 2], id));
}

}  // namespace

bool ChooseColourChannels(const std::vector<std::string>& channelNames, const std::string& file,
                          const std::string& requestedLayer, ColourChannels& chosen,
                          std::string& error) {
    const NameIndex names(channelNames);
    const std::vector<std::string> layers = ColourLayers(names);
    if (!requestedLayer.empty()) {
        if (LayerColour(names, requestedLayer, chosen) ||
            LayerColour(names, requestedLayer + ".Combined", chosen))
            return true;
        error = file + " has no colour layer " + requestedLayer + " (no " + requestedLayer +
                ".R, .G, .B); " +
                (layers.empty() ? "it has no colour layers"
                                : "its colour layers are " + List(layers, 12));
        return false;
    }
    if (LayerColour(names, "", chosen)) return true;

    std::vector<std::string> combined;
    for (const std::string& l : layers)
        if (IsCombined(l)) combined.push_back(l);
    for (const char* preferred : {"Composite.Combined", "ViewLayer.Combined"})
        if (std::find(combined.begin(), combined.end(), preferred) != combined.end())
            return LayerColour(names, preferred, chosen);
    if (combined.size() == 1) return LayerColour(names, combined[0], chosen);
    if (combined.size() > 1) {
        error = file + " has several combined passes: " + List(combined) +
                "; choose one with --color-layer";
        return false;
    }

    const int y = names.Find("Y");
    if (y >= 0 || channelNames.size() == 1) {
        chosen.r = chosen.g = chosen.b = y >= 0 ? y : 0;
        chosen.a = names.Find("A");
        chosen.layer.clear();
        return true;
    }
    if (!layers.empty()) {
        error = file +
                " has no plain R, G, B channels and no combined pass; its colour layers "
                "are " +
                List(layers) + "; choose one with --color-layer";
        return false;
    }
    error = file + " has no colour channels (it has " + List(channelNames, 12) + ")";
    return false;
}

bool FindIdChannel(const std::vector<std::string>& names, const std::string& file, IdPass pass,
                   const std::string& requested, int& index, std::string& error) {
    index = -1;
    if (!requested.empty()) {
        index = Find(names, requested);
        if (index >= 0) return true;
        std::vector<int> alike;
        for (size_t k = 0; k < names.size(); ++k)
            if (SameText(names[k], requested.c_str())) alike.push_back(int(k));
        if (alike.size() == 1) {
            index = alike[0];
            return true;
        }
        error =
            file + " has no channel " + requested + " (its channels are " + List(names, 12) + ")";
        return false;
    }
    std::vector<std::string> found;
    for (size_t k = 0; k < names.size(); ++k)
        if (IsPassChannel(names[k], pass)) {
            found.push_back(names[k]);
            index = int(k);
        }
    if (found.size() > 1) {
        index = -1;
        error = file + " has several " + IdPassWords(pass) + " channels: " + List(found) +
                "; choose one with " + IdChannelOption(pass);
        return false;
    }
    return true;
}

const char* IdChannelOption(IdPass pass) {
    return pass == IdPass::Object ? "--object-channel" : "--effects-channel";
}

const char* IdPassWords(IdPass pass) {
    return pass == IdPass::Object ? "object ID" : "material-effects ID";
}
