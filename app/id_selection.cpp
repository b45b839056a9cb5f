#include "app/id_selection.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "app/cryptomatte.h"
#include "app/name_pattern.h"
#include "host/bitmap.h"

namespace {

bool ParseNumber(const std::string& text, uint32_t maximum, uint32_t& value) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = text.find_last_not_of(" \t");
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    unsigned long long n = 0;
    auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr != end || n > maximum) return false;
    value = uint32_t(n);
    return true;
}

/// "2, 5, 10-12": runs of consecutive IDs shortened.
std::string IdListText(const std::vector<uint32_t>& ids) {
    std::string text;
    for (size_t k = 0; k < ids.size();) {
        size_t end = k;
        while (end + 1 < ids.size() && ids[end + 1] == ids[end] + 1) ++end;
        text += (text.empty() ? "" : ", ") + std::to_string(ids[k]);
        if (end > k) text += (end == k + 1 ? ", " : "-") + std::to_string(ids[end]);
        k = end + 1;
    }
    return text;
}

const char* ChannelNoun(uint32_t channel) {
    return channel == EffectsChannel ? "material-effects ID" : "object ID";
}

/// The IDs the channel holds, as a short list for messages.
std::string PresentIds(const FrameImage& frame, uint32_t channel) {
    std::vector<size_t> counts(channel == EffectsChannel ? 256 : 65536, 0);
    const size_t n = frame.PixelCount();
    for (size_t i = 0; i < n; ++i)
        ++counts[channel == EffectsChannel ? frame.effects[i] : frame.objects[i]];
    std::vector<uint32_t> present;
    for (size_t id = 0; id < counts.size(); ++id)
        if (counts[id]) present.push_back(uint32_t(id));
    if (present.empty()) return "it holds none";
    std::string text =
        "it holds " + IdListText(std::vector<uint32_t>(
                          present.begin(), present.begin() + std::min<size_t>(present.size(), 12)));
    if (present.size() > 12) text += ", ... (" + std::to_string(present.size()) + " IDs)";
    return text;
}

bool PlanFromMatte(const std::vector<std::string>& patterns, MatteKind kind,
                   const std::string& requestedLayer, const char* layerOption,
                   const FrameImage& frame, const ImageFile& image, SourceRegion& region,
                   std::string& error) {
    const std::string& imagePath = image.path;
    std::vector<MatteLayer> layers;
    if (!FindMatteLayers(image.spec, imagePath, layers, error)) return false;
    const MatteLayer* layer =
        ChooseMatteLayer(layers, kind, requestedLayer, imagePath, layerOption, error);
    if (!layer) return false;
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    if (!ResolveMatteNames(*layer, patterns, imagePath, ids, names, error)) return false;
    std::vector<uint32_t> top;
    if (!ReadTopIds(image, *layer, top, error)) return false;
    if (top.size() != frame.PixelCount()) {
        error =
            imagePath + ": the ID matte layer " + layer->name + " does not match the frame's size";
        return false;
    }
    // Pixels per chosen ID in one pass, however many names a pattern matched.
    std::unordered_map<uint32_t, size_t> pixelsOf;
    for (uint32_t id : ids) pixelsOf.emplace(id, 0);
    region.inside.assign(top.size(), 0);
    for (size_t i = 0; i < top.size(); ++i) {
        if (top[i] == 0) continue;
        auto it = pixelsOf.find(top[i]);
        if (it == pixelsOf.end()) continue;
        region.inside[i] = 1;
        ++region.pixels;
        ++it->second;
    }
    std::vector<size_t> covered(ids.size(), 0);
    for (size_t k = 0; k < ids.size(); ++k) covered[k] = pixelsOf[ids[k]];
    std::string quoted;
    for (const std::string& p : patterns) quoted += (quoted.empty() ? "'" : ", '") + p + "'";
    region.what = std::string(MatteKindWords(kind)) + (patterns.size() > 1 ? "s " : " ") + quoted +
                  " in " + layer->name;
    // A name that is in the file but on no pixel is worth a word; a pattern is
    // judged as a whole.
    for (const std::string& pattern : patterns) {
        size_t pixels = 0;
        for (size_t k = 0; k < ids.size(); ++k)
            if (MatchesPattern(pattern, names[k]) || (!layer->hasManifest && names[k] == pattern))
                pixels += covered[k];
        if (pixels == 0)
            region.warnings.push_back(std::string(MatteKindWords(kind)) + " '" + pattern + "' (" +
                                      layer->name + ") covers no pixel of " + imagePath);
    }
    return true;
}

}  // namespace

bool ParseIdList(const std::string& text, uint32_t maximum, std::vector<uint32_t>& ids,
                 std::string& error) {
    ids.clear();
    const std::string range = "0.." + std::to_string(maximum);
    for (const std::string& part : SplitList({text})) {
        const size_t dash = part.find('-', 1);
        uint32_t low = 0, high = 0;
        if (dash == std::string::npos ? !ParseNumber(part, maximum, low)
                                      : !ParseNumber(part.substr(0, dash), maximum, low) ||
                                            !ParseNumber(part.substr(dash + 1), maximum, high)) {
            error =
                "'" + part + "' is not an ID from " + range + " or a range of them such as 10-12";
            return false;
        }
        if (dash == std::string::npos) high = low;
        if (high < low) {
            error = "the range '" + part + "' runs backwards";
            return false;
        }
        for (uint32_t id = low;; ++id) {
            ids.push_back(id);
            if (id == high) break;
        }
    }
    if (ids.empty()) {
        error = "no ID given; IDs are from " + range + ", as a list such as 2,5,10-12";
        return false;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return true;
}

bool IdChoice::Substitutes() const {
    return objectIds.size() > 1 || effectsIds.size() > 1 || !objectNames.empty() ||
           !materialNames.empty();
}

bool ApplyIdChoice(const IdChoice& c, bool sourceModeGiven, FilterSettings& s, std::string& error) {
    const bool objects = !c.objectIds.empty() || !c.objectNames.empty();
    const bool effects = !c.effectsIds.empty() || !c.materialNames.empty();
    if (objects && effects) {
        error =
            "the source region comes from one channel: give object IDs or names, or "
            "material-effects IDs or material names, not both";
        return false;
    }
    if (!c.objectIds.empty() && !c.objectNames.empty()) {
        error = "give --source-object-id or --object-name, not both";
        return false;
    }
    if (!c.effectsIds.empty() && !c.materialNames.empty()) {
        error = "give --source-effects-id or --material-name, not both";
        return false;
    }
    if (!c.objectLayer.empty() && c.objectNames.empty()) {
        error = "--object-layer chooses the layer --object-name looks in; give --object-name too";
        return false;
    }
    if (!c.materialLayer.empty() && c.materialNames.empty()) {
        error =
            "--material-layer chooses the layer --material-name looks in; give "
            "--material-name too";
        return false;
    }
    const bool names = !c.objectNames.empty() || !c.materialNames.empty();
    if (names) {
        const int32_t wanted = objects ? SourceObjectChannel : SourceEffectsChannel;
        if (sourceModeGiven && s.sourceMode != wanted) {
            error = std::string(objects ? "--object-name" : "--material-name") +
                    " selects through the " + (objects ? "object" : "material-effects") +
                    " channel, but --source-mode says otherwise; leave --source-mode out or "
                    "make it " +
                    (objects ? "object-channel" : "effects-channel");
            return false;
        }
        s.sourceMode = wanted;
    }
    if (c.objectIds.size() == 1) s.sourceObjectId = int32_t(c.objectIds[0]);
    if (c.effectsIds.size() == 1) s.sourceEffectsId = int32_t(c.effectsIds[0]);
    return true;
}

bool PlanSourceRegion(const IdChoice& c, const FilterSettings& s, uint32_t sourceChannel,
                      const FrameImage& frame, const ImageFile& image, SourceRegion& region,
                      std::string& error) {
    const std::string& imagePath = image.path;
    region = SourceRegion();
    const size_t n = frame.PixelCount();
    if (sourceChannel == 0) {
        region.pixels = n;
        region.what = "the whole image";
        return true;
    }
    region.channel = sourceChannel;
    const bool effects = region.channel == EffectsChannel;
    const std::vector<std::string>& names = effects ? c.materialNames : c.objectNames;
    if (!names.empty()) {
        region.substituted = true;
        return PlanFromMatte(names, effects ? MatteKind::Material : MatteKind::Object,
                             effects ? c.materialLayer : c.objectLayer,
                             effects ? "--material-layer" : "--object-layer", frame, image, region,
                             error);
    }
    region.channelPresent = effects ? frame.hasEffects : frame.hasObjects;
    const std::vector<uint32_t>& list = effects ? c.effectsIds : c.objectIds;
    if (list.size() > 1) {
        region.what = std::string(ChannelNoun(region.channel)) + "s " + IdListText(list);
        if (!region.channelPresent) return true;  // the filter's own message says what is missing
        region.substituted = true;
        std::vector<uint8_t> wanted(effects ? 256 : 65536, 0);
        for (uint32_t id : list) wanted[id] = 1;
        region.inside.assign(n, 0);
        std::vector<size_t> hits(wanted.size(), 0);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = effects ? frame.effects[i] : frame.objects[i];
            if (!wanted[v]) continue;
            region.inside[i] = 1;
            ++region.pixels;
            ++hits[v];
        }
        std::vector<uint32_t> absent;
        for (uint32_t id : list)
            if (!hits[id]) absent.push_back(id);
        if (region.pixels == 0)
            region.warnings.push_back("the source region is empty: none of the " +
                                      std::string(ChannelNoun(region.channel)) + "s " +
                                      IdListText(list) + " is in " + imagePath + " (" +
                                      PresentIds(frame, region.channel) + ")");
        else if (!absent.empty())
            region.warnings.push_back(
                std::string(ChannelNoun(region.channel)) + (absent.size() > 1 ? "s " : " ") +
                IdListText(absent) + (absent.size() > 1 ? " are" : " is") + " not in " + imagePath);
        return true;
    }
    const int32_t wanted = effects ? s.sourceEffectsId : s.sourceObjectId;
    region.what = std::string(ChannelNoun(region.channel)) + " " + std::to_string(wanted);
    if (!region.channelPresent) return true;
    for (size_t i = 0; i < n; ++i)
        if (int32_t(effects ? frame.effects[i] : frame.objects[i]) == wanted) ++region.pixels;
    if (region.pixels == 0)
        region.warnings.push_back(
            "the source region is empty: " + std::string(ChannelNoun(region.channel)) + " " +
            std::to_string(wanted) + " is not in " + imagePath + " (" +
            PresentIds(frame, region.channel) + ")");
    return true;
}

void PresentRegion(const SourceRegion& region, FrameImage& frame, FilterSettings& runSettings,
                   SavedChannel& saved) {
    const size_t n = frame.PixelCount();
    if (region.channel == EffectsChannel) {
        saved.present = frame.hasEffects;
        saved.effects = std::move(frame.effects);
        frame.hasEffects = true;
        frame.effects.assign(region.inside.begin(), region.inside.end());
        frame.effects.resize(n, 0);
        runSettings.sourceEffectsId = 1;
    } else {
        saved.present = frame.hasObjects;
        saved.objects = std::move(frame.objects);
        frame.hasObjects = true;
        frame.objects.assign(region.inside.begin(), region.inside.end());
        frame.objects.resize(n, 0);
        runSettings.sourceObjectId = 1;
    }
}

void RestoreChannel(const SourceRegion& region, const SavedChannel& saved, const FilterSettings& s,
                    const std::vector<uint8_t>& selected, FrameImage& result) {
    const size_t n = result.PixelCount();
    if (region.channel == EffectsChannel) {
        const bool writes = s.writeEffectsId != 0;
        result.hasEffects = saved.present || writes;
        if (!result.hasEffects) {
            result.effects.clear();
            return;
        }
        result.effects.resize(n, 0);
        for (size_t i = 0; i < n; ++i)
            if (!(writes && selected[i])) result.effects[i] = saved.present ? saved.effects[i] : 0;
    } else {
        const bool writes = s.writeObjectId != 0;
        result.hasObjects = saved.present || writes;
        if (!result.hasObjects) {
            result.objects.clear();
            return;
        }
        result.objects.resize(n, 0);
        for (size_t i = 0; i < n; ++i)
            if (!(writes && selected[i])) result.objects[i] = saved.present ? saved.objects[i] : 0;
    }
}
