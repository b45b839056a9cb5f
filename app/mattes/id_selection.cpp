/*
 * Turns a user's choice of source IDs or names into a per-pixel selection and gets it through a
 * filter that compares one ID per pixel. ApplyIdChoice rejects contradictory options and adjusts
 * the settings, and CheckChosenNames can test names against the file's header before pixels are
 * needed. PlanSourceRegion then fills a SourceRegion, through the matte layers for names or the ID
 * pass for numbers. When the region is marked substituted, its `inside` mask is the selection:
 * PresentRegion puts it in place of the frame's ID channel before the filter runs, and
 * RestoreChannel brings the original IDs back afterwards, using what PresentRegion put in
 * SavedChannel.
 */
#include "mattes/id_selection.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include "engine/rule_table.h"
#include "files/format_traits.h"
#include "frames/memory_budget.h"
#include "frames/pixel_convert.h"
#include "host/bitmap.h"
#include "mattes/cryptomatte.h"
#include "mattes/name_pattern.h"

namespace {

// Trims spaces and tabs, then requires the digits to fill the rest. A sign, trailing text, a blank
// string, 64-bit overflow or a number above `maximum` returns false and leaves `value` untouched.
// Parsing in 64 bits lets 4294967296 be compared with the limit instead of wrapping to 0.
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
        // `end` moves to the last ID of the run starting at k, so the list must be ascending
        // without duplicates for runs to be found.
        size_t end = k;
        while (end + 1 < ids.size() && ids[end + 1] == ids[end] + 1) ++end;
        text += (text.empty() ? "" : ", ") + std::to_string(ids[k]);
        // A run of two is written as two items, since a dash would save nothing: 4, 5 gives "4, 5"
        // while 10, 11, 12 gives "10-12".
        if (end > k) text += (end == k + 1 ? ", " : "-") + std::to_string(ids[end]);
        k = end + 1;
    }
    return text;
}

const char* ChannelNoun(uint32_t channel) {
    return channel == EffectsChannel ? "material-effects ID" : "object ID";
}

/// The IDs a pass holds, as a short list for messages; `idAt(i)` gives pixel
/// i's value, negative for one that is no ID.
template <typename IdAt>
std::string PresentIds(size_t pixels, IdAt idAt) {
    std::set<uint32_t> present;
    for (size_t i = 0; i < pixels; ++i) {
        const double v = idAt(i);
        // Only the first dozen are named; the count of the rest needs no more.
        if (v >= 0 && present.size() < 4096) present.insert(uint32_t(v));
    }
    if (present.empty()) return "it holds none";
    // The set hands its IDs over in ascending order, which IdListText needs to find runs. With IDs
    // 1 to 15 present the text becomes "it holds 1-12, ... (15 IDs)".
    const std::vector<uint32_t> all(present.begin(), present.end());
    std::string text =
        "it holds " + IdListText(std::vector<uint32_t>(
                          all.begin(), all.begin() + std::min<size_t>(all.size(), 12)));
    if (all.size() > 12)
        text += ", ... (" + std::string(all.size() >= 4096 ? "over " : "") +
                std::to_string(all.size()) + " IDs)";
    return text;
}

/// The names' part of a plan that the file's header decides: the matte layer,
/// and the IDs and names the patterns choose in it.
bool ChooseNamedIds(const std::vector<std::string>& patterns, MatteKind kind,
                    const std::string& requestedLayer, const char* layerOption,
                    const ImageFile& image, std::vector<MatteLayer>& layers,
                    const MatteLayer*& layer, std::vector<uint32_t>& ids,
                    std::vector<std::string>& names, std::string& error,
                    std::vector<std::string>* warnings) {
    // Works from the image's spec and path, plus any sidecar manifest, so no pixels are needed.
    // The memory budget is the limit on what the manifests may take once read.
    if (!FindMatteLayers(image.spec, image.path, layers, error, MemoryBudget())) return false;
    // `layer` refers to an entry of `layers`, so the caller owns both and must keep `layers` alive
    // and unchanged while using the pointer.
    layer = ChooseMatteLayer(layers, kind, requestedLayer, image.path, layerOption, error);
    return layer && ResolveMatteNames(*layer, patterns, image.path, ids, names, error, warnings);
}

// Builds the region from the matte's coverage instead of an ID pass: resolve the names, sum their
// coverage per pixel, threshold it into `inside`, then warn about patterns that select nothing.
// `ids`, `names` and `touched` run in parallel, index k meaning the same ID in all three.
bool PlanFromMatte(const std::vector<std::string>& patterns, MatteKind kind,
                   const std::string& requestedLayer, const char* layerOption,
                   const FrameImage& frame, const ImageFile& image, SourceRegion& region,
                   std::string& error) {
    const std::string& imagePath = image.path;
    std::vector<MatteLayer> layers;
    const MatteLayer* layer = nullptr;
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    if (!ChooseNamedIds(patterns, kind, requestedLayer, layerOption, image, layers, layer, ids,
                        names, error, &region.warnings))
        return false;
    // The names together: a pixel is theirs when they cover at least half of it,
    // as a compositor's matte of the same names would hold it.
    std::vector<size_t> touched;
    if (!ReadCoverage(image, *layer, ids, region.coverage, error, &touched)) return false;
    // `inside` later stands in for a channel of the frame, index for index, so a layer of another
    // pixel count is refused before the mask is built.
    if (region.coverage.size() != frame.PixelCount()) {
        error =
            imagePath + ": the ID matte layer " + layer->name + " does not match the frame's size";
        return false;
    }
    // The threshold applies to the summed coverage and includes the limit itself: two chosen names
    // covering 0.25 each make 0.5 and select the pixel, though neither would alone.
    region.inside.assign(region.coverage.size(), 0);
    for (size_t i = 0; i < region.coverage.size(); ++i)
        if (region.coverage[i] >= SelectedCoverage) {
            region.inside[i] = 1;
            ++region.pixels;
        }
    std::string quoted;
    for (const std::string& p : patterns) quoted += (quoted.empty() ? "'" : ", '") + p + "'";
    region.what = std::string(MatteKindWords(kind)) + (patterns.size() > 1 ? "s " : " ") + quoted +
                  " in " + layer->name;
    // A name that is in the file but on no pixel is worth a word; a pattern is
    // judged as a whole.
    for (const std::string& pattern : patterns) {
        size_t pixels = 0;
        // Adds the counts of the IDs this pattern chose. A pixel shared by two of them counts
        // twice, which does no harm because the sum is only compared with zero. Without a manifest
        // the name is the pattern itself, so plain equality also counts as a match.
        for (size_t k = 0; k < ids.size(); ++k)
            if (MatchesPattern(pattern, names[k]) || (!layer->hasManifest && names[k] == pattern))
                pixels += touched[k];
        if (pixels == 0)
            region.warnings.push_back(std::string(MatteKindWords(kind)) + " '" + pattern + "' (" +
                                      layer->name + ") covers no pixel of " + imagePath);
    }
    // Applies when the names touch some pixels but none reaches the threshold. If they touch no
    // pixel at all, the loop above has already warned for each pattern, and this would repeat it.
    if (region.pixels == 0 &&
        std::any_of(touched.begin(), touched.end(), [](size_t t) { return t > 0; }))
        region.warnings.push_back(
            "the source region is empty: the chosen names cover no pixel "
            "of " +
            imagePath + " by half or more");
    return true;
}

}  // namespace

// Accepts single IDs and inclusive ranges, in any order and with repeats, and returns them sorted
// and unique. On failure `ids` may hold the parts read so far, so callers must go by the return
// value.
bool ParseIdList(const std::string& text, uint32_t maximum, std::vector<uint32_t>& ids,
                 std::string& error) {
    ids.clear();
    const std::string range = "0.." + std::to_string(maximum);
    for (const std::string& part : SplitList({text})) {
        // The search starts at the second character so that a leading minus is not taken for a
        // range: "-5" goes to ParseNumber whole and is refused there, while "10-12" splits at
        // index 2.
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
        // The range adds high - low + 1 IDs, so `>=` without the 1 refuses exactly the lists that
        // would exceed the limit. Testing before the loop stops a huge range from being expanded
        // first. Repeats count here, as they are removed later.
        if (ids.size() + size_t(high - low) >= MaxListedIds) {
            error = "the IDs '" + text + "' are more than " + std::to_string(MaxListedIds) +
                    "; give fewer or narrower ranges";
            return false;
        }
        // The loop ends on equality after the push because `id <= high` would stay true for ever
        // when high is the largest 32-bit value and id wraps to 0.
        for (uint32_t id = low;; ++id) {
            ids.push_back(id);
            if (id == high) break;
        }
    }
    if (ids.empty()) {
        error = "no ID given; IDs are from " + range + ", as a list such as 2,5,10-12";
        return false;
    }
    // PlanSourceRegion searches this list with lower_bound and IdListText looks for neighbours,
    // and both rely on ascending order. Removing repeats also keeps one hit counter per ID:
    // "5,2,5" becomes 2, 5.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return true;
}

// Requires both files to have the same size, because coverage is matched to colour pixels by
// index, and then the same origin where the mattes file has a position.
bool CheckMattesFile(const ImageFile& mattes, const ImageFile& colour, std::string& error) {
    auto size = [](const ImageFile& f) {
        return std::to_string(f.Width()) + " x " + std::to_string(f.Height());
    };
    auto origin = [](const ImageFile& f) {
        return "(" + std::to_string(f.spec.x) + ", " + std::to_string(f.spec.y) + ")";
    };
    if (mattes.Width() != colour.Width() || mattes.Height() != colour.Height()) {
        error = "--mattes " + mattes.path + " is " + size(mattes) + " pixels but " + colour.path +
                " is " + size(colour) + "; the ID matte layers must match the colour image";
        return false;
    }
    // Windows place pixels: coverage elsewhere would select other pixels.
    const bool placed =
        TraitsOf(mattes.formatName).placesPixels || mattes.spec.x != 0 || mattes.spec.y != 0;
    // A mattes file whose format places no pixels and whose origin is (0, 0) is matched by size
    // alone, even when the colour image's window starts elsewhere.
    if (placed && (mattes.spec.x != colour.spec.x || mattes.spec.y != colour.spec.y)) {
        error = "--mattes " + mattes.path + " has its data window at " + origin(mattes) + " but " +
                colour.path + " has it at " + origin(colour) +
                "; the ID matte layers must match the colour image's data window";
        return false;
    }
    return true;
}

// The layer options are left out because ApplyIdChoice refuses them without names, so they choose
// nothing by themselves.
bool IdChoice::Substitutes() const {
    return !objectIds.empty() || !effectsIds.empty() || !objectNames.empty() ||
           !materialNames.empty();
}

// All checks come before the first write to `s`, so a refused choice leaves the settings as they
// were.
bool ApplyIdChoice(const IdChoice& c, bool sourceModeGiven, FilterSettings& s, std::string& error) {
    const bool objects = !c.objectIds.empty() || !c.objectNames.empty();
    const bool effects = !c.effectsIds.empty() || !c.materialNames.empty();
    // Once this passes, at most one channel is in use, which lets the code below pick every option
    // name and mode from `objects` alone.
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
        const int32_t wanted = SourceModeReading(objects ? ObjectChannel : EffectsChannel);
        // A mode that merely stands in the settings is overwritten below; one the user gave must
        // agree, since names can select through their own channel only. Numeric IDs leave the mode
        // as it is.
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
    // The block takes one ID its field holds; any other the host selects itself.
    if (c.objectIds.size() == 1 && c.objectIds[0] <= 65535)
        s.sourceObjectId = int32_t(c.objectIds[0]);
    // The ID is copied only when it is alone and fits. A list such as 2, 5, or a single 300,
    // leaves the field unchanged, and PlanSourceRegion matches it from `effectsIds` instead.
    if (c.effectsIds.size() == 1 && c.effectsIds[0] <= 255)
        s.sourceEffectsId = int32_t(c.effectsIds[0]);
    return true;
}

// Resolves the names as PlanSourceRegion will, then discards the result, so a misspelt name fails
// early. Without names, or with the whole image as source, there is nothing to check. Passing no
// warnings list leaves those messages to the real plan.
bool CheckChosenNames(const IdChoice& c, uint32_t sourceChannel, const ImageFile& image,
                      std::string& error) {
    const bool effects = sourceChannel == EffectsChannel;
    const std::vector<std::string>& patterns = effects ? c.materialNames : c.objectNames;
    if (sourceChannel == 0 || patterns.empty()) return true;
    std::vector<MatteLayer> layers;
    const MatteLayer* layer = nullptr;
    std::vector<uint32_t> ids;
    std::vector<std::string> names;
    return ChooseNamedIds(patterns, effects ? MatteKind::Material : MatteKind::Object,
                          effects ? c.materialLayer : c.objectLayer,
                          effects ? "--material-layer" : "--object-layer", image, layers, layer,
                          ids, names, error, nullptr);
}

bool PlanSourceRegion(const IdChoice& c, const FilterSettings& s, uint32_t sourceChannel,
                      const FrameImage& frame, const ImageFile& image, SourceRegion& region,
                      std::string& error, const WideIdPasses& wide) {
    const std::string& imagePath = image.path;
    // Starts from an empty region so that warnings, counts and masks of an earlier plan cannot
    // carry over.
    region = SourceRegion();
    const size_t n = frame.PixelCount();
    // The whole image needs no mask: `inside` stays empty and `substituted` keeps its default.
    if (sourceChannel == 0) {
        region.pixels = n;
        region.what = "the whole image";
        return true;
    }
    region.channel = sourceChannel;
    const bool effects = region.channel == EffectsChannel;
    const std::vector<std::string>& names = effects ? c.materialNames : c.objectNames;
    // Names take precedence over the ID pass, so the frame's own channel is not consulted for
    // them.
    if (!names.empty()) {
        region.substituted = true;
        return PlanFromMatte(names, effects ? MatteKind::Material : MatteKind::Object,
                             effects ? c.materialLayer : c.objectLayer,
                             effects ? "--material-layer" : "--object-layer", frame, image, region,
                             error);
    }
    region.channelPresent = effects ? frame.hasEffects : frame.hasObjects;
    const int wideChannel = effects ? wide.effects : wide.objects;
    // The pass's value at a pixel: as the frame holds it, or as the file stores it
    // where the host's channel could not carry it; negative for no ID.
    auto idAt = [&](size_t i) -> double {
        // A negative wide channel means the frame's own values are good enough. Otherwise the
        // file's stored value is read, and one that is fractional or out of range becomes -1, so
        // that callers skip it rather than round it to some other ID.
        if (wideChannel < 0) return effects ? frame.effects[i] : frame.objects[i];
        const double v = NumericValue(image.ChannelType(wideChannel), image.Value(wideChannel, i));
        return IsWholeId(v, LargestRenderId) ? v : -1.0;
    };
    std::vector<uint32_t> list = effects ? c.effectsIds : c.objectIds;
    // `substituted` stays unset on this path: the frame keeps its channel and the filter compares
    // it with the ID in the settings. The count here serves the report and the warning.
    if (list.empty() && wideChannel < 0) {
        // One ID the block holds, on a pass the host carries: the filter's own rule.
        const int32_t wanted = effects ? s.sourceEffectsId : s.sourceObjectId;
        region.what = std::string(ChannelNoun(region.channel)) + " " + std::to_string(wanted);
        if (!region.channelPresent) return true;
        // Counted on the host's own values, which the comparison vectorises.
        region.pixels =
            effects ? size_t(std::count(frame.effects.begin(), frame.effects.end(), wanted))
                    : size_t(std::count(frame.objects.begin(), frame.objects.end(), wanted));
        if (region.pixels == 0)
            region.warnings.push_back(
                "the source region is empty: " + std::string(ChannelNoun(region.channel)) + " " +
                std::to_string(wanted) + " is not in " + imagePath + " (" + PresentIds(n, idAt) +
                ")");
        return true;
    }
    // Reached with a wide pass and no list given. The ID in the settings is then looked up in the
    // file's values, as a list of one.
    if (list.empty()) {
        const int32_t wanted = effects ? s.sourceEffectsId : s.sourceObjectId;
        if (wanted >= 0) list.push_back(uint32_t(wanted));
    }
    region.what = std::string(ChannelNoun(region.channel)) + (list.size() == 1 ? " " : "s ") +
                  IdListText(list);
    if (!region.channelPresent) return true;  // the filter's own message says what is missing
    region.substituted = true;
    region.inside.assign(n, 0);
    std::vector<size_t> hits(list.size(), 0);
    for (size_t i = 0; i < n; ++i) {
        const double v = idAt(i);
        if (v < 0) continue;
        // The position found doubles as the index into `hits`. With the list 2, 5, 10 a pixel of 5
        // lands on index 1; a pixel of 7 lands on 10, differs from it and is skipped.
        const auto at = std::lower_bound(list.begin(), list.end(), uint32_t(v));
        if (at == list.end() || *at != uint32_t(v)) continue;
        region.inside[i] = 1;
        ++region.pixels;
        ++hits[size_t(at - list.begin())];
    }
    std::vector<uint32_t> absent;
    for (size_t k = 0; k < list.size(); ++k)
        if (!hits[k]) absent.push_back(list[k]);
    const std::string noun = ChannelNoun(region.channel);
    // An empty region gets one warning that also lists the IDs the pass does hold. If some IDs
    // matched, only the absent ones are named: asking for 2, 5 where 5 is missing warns about 5.
    if (region.pixels == 0)
        region.warnings.push_back("the source region is empty: " +
                                  (list.size() == 1 ? noun + " " : "none of the " + noun + "s ") +
                                  IdListText(list) + " is in " + imagePath + " (" +
                                  PresentIds(n, idAt) + ")");
    else if (!absent.empty())
        region.warnings.push_back(noun + (absent.size() > 1 ? "s " : " ") + IdListText(absent) +
                                  (absent.size() > 1 ? " are" : " is") + " not in " + imagePath);
    return true;
}

// Swaps the selected channel for the 0/1 mask and asks the filter for ID 1, so any selection looks
// like a single ID to it. The original channel is moved into `saved`, which must survive until
// RestoreChannel. It is meant for substituted regions: an empty `inside` would give all zeros and
// select nothing.
void PresentRegion(const SourceRegion& region, FrameImage& frame, FilterSettings& runSettings,
                   SavedChannel& saved) {
    const size_t n = frame.PixelCount();
    if (region.channel == EffectsChannel) {
        // The presence flag is saved before it is forced on, as RestoreChannel needs it to tell a
        // real channel from one made up for the mask.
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

// Removes the mask from the filter's result while keeping the IDs the filter wrote. `selected`
// must have an entry per pixel when an ID is written, and a saved channel that was present must
// too.
void RestoreChannel(const SourceRegion& region, const SavedChannel& saved, const FilterSettings& s,
                    const std::vector<uint8_t>& selected, FrameImage& result) {
    const size_t n = result.PixelCount();
    if (region.channel == EffectsChannel) {
        const bool writes = s.writeEffectsId != 0;
        // The result has the channel if the frame had one or the filter wrote to it. Otherwise it
        // existed for the mask alone and is dropped.
        result.hasEffects = saved.present || writes;
        if (!result.hasEffects) {
            result.effects.clear();
            return;
        }
        result.effects.resize(n, 0);
        // Selected pixels keep the filter's value when an ID is written; the rest return to the
        // saved one, or 0 if there was none. With saved 3, 3, 7, the middle pixel selected and 9
        // written, the result is 3, 9, 7.
        for (size_t i = 0; i < n; ++i)
            if (!(writes && selected[i])) result.effects[i] = saved.present ? saved.effects[i] : 0;
    } else {
        // The object channel follows the same rules, governed by its own write setting.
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
