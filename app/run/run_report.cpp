/*
 * Puts the result of a frame's run into words, either as a line for the terminal or as a JSON
 * object for scripts. The settings supply the names of the channels written and the warning for an
 * empty selection, both worded through the shared field and rule tables so that they match the
 * command-line options. ReportText and ReportJson read a finished FrameRunReport without changing
 * it, and both branch early on whether the frame succeeded. Text from outside passes through
 * JsonQuote in the JSON, and file paths pass through TerminalText for the terminal.
 */
#include "run/run_report.h"

#include <cmath>
#include <cstdio>

#include "engine/rule_table.h"
#include "files/json_text.h"
#include "frames/output_channels.h"
#include "settings/settings_fields.h"

namespace {

// Gives the option and its value as they would be typed after the dashes; a field name missing
// from the table gives an empty string.
std::string Value(const char* fieldName, const FilterSettings& s) {
    const SettingsField* f = FindSettingsField(fieldName);
    return f ? std::string(f->option) + " " + FieldValueText(*f, s) : "";
}

/// "input-mode entire-source": the option and choice that take the region whole.
std::string WholeRegionOption() {
    FilterSettings whole{};
    whole.inputMode = kWholeRegionRule;
    return Value("inputMode", whole);
}

/// A real as JSON: enough digits to read back the float, never NaN or infinity.
std::string JsonNumber(float v) {
    // JSON has no spelling for NaN or infinity, so they become null. Nine significant digits tell
    // any two floats apart: 0.1f prints as 0.100000001.
    if (!std::isfinite(v)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// The separator is left out while the text is still empty, so "a" and "b" give "a, b" with nothing
// in front.
std::string Join(const std::vector<std::string>& parts, const char* between) {
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : between) + p;
    return text;
}

}  // namespace

// ReportText looks for the exact words "colour" and "alpha" in this list to add where they went,
// so a change of wording here must be made there too.
std::vector<std::string> WrittenChannels(const FilterSettings& s) {
    std::vector<std::string> channels;
    // A colour or alpha mode of no code writes nothing, as in the filter.
    const WrittenParts parts = PartsWritten(s);
    if (parts.colour) channels.push_back("colour");
    if (parts.alpha) channels.push_back("alpha");
    if (s.writeObjectId) channels.push_back("object ID " + std::to_string(s.objectIdValue));
    if (s.writeEffectsId)
        channels.push_back("material-effects ID " + std::to_string(s.effectsIdValue));
    return channels;
}

// The caller decides that the selection is empty; this only words the reason. Rules without
// thresholds return early, as there is no value to blame.
std::string EmptySelectionWarning(const FilterSettings& s, size_t regionPixels) {
    const SelectionRuleInfo& rule = SelectionRuleOf(s.inputMode);
    if (rule.thresholdCount == 0) return "";
    std::vector<std::string> thresholds;
    // The table holds each threshold as an offset into the settings. It must be the offset of a
    // known field, because the lookup's result is used unchecked.
    for (size_t k = 0; k < rule.thresholdCount; ++k)
        thresholds.push_back(Value(FieldAtOffset(rule.thresholds[k])->name, s));
    std::string text = "the selection is empty although the source region holds " +
                       std::to_string(regionPixels) + " pixels: no pixel passes the " +
                       SelectionRuleCaption(rule.code) + " selection rule (" +
                       Value("inputMode", s) + ") with " + Join(thresholds, ", ");
    // The hint is added only for rules marked as offering it, and names the option and choice in
    // full.
    if (rule.offersWholeRegion) text += "; to take the whole region, give --" + WholeRegionOption();
    return text;
}

std::string ReportText(const FrameRunReport& r) {
    std::string text = TerminalText(r.input);
    // A failed frame ends here, since its sizes and channels may never have been filled in.
    if (!r.ok) return text + ": failed: " + TerminalText(r.error);
    text += ": " + std::to_string(r.width) + " x " + std::to_string(r.height) +
            ", source region (" + TerminalText(r.source) + ") " + std::to_string(r.regionPixels) +
            " px, selection " + std::to_string(r.selectedPixels) + " px";
    // Settings that write no channel count the same as an empty selection: the frame's own pixels
    // are unchanged in both cases.
    if (r.selectedPixels == 0 || r.channels.empty())
        text += "; nothing written into the frame";
    else {
        // Works on a copy, which gains the destinations: "colour" becomes "colour in R, G, B" for
        // plain channels or "colour in layer ViewLayer.Combined" for a named layer. ID entries
        // stay as they are.
        std::vector<std::string> written = r.channels;
        for (std::string& w : written)
            if (w == "colour" && !r.colourChannels.empty())
                w += r.colourLayer.empty() ? " in " + Join(r.colourChannels, ", ")
                                           : " in layer " + r.colourLayer;
            else if (w == "alpha" && !r.alphaChannel.empty())
                w += " in " + r.alphaChannel;
        text += "; wrote " + Join(written, ", ");
    }
    std::vector<std::string> files;
    for (const auto& [option, path] : r.files) files.push_back(TerminalText(path));
    if (!files.empty()) text += " -> " + Join(files, ", ");
    return text;
}

std::string ReportJson(const FrameRunReport& r) {
    std::string j = "{\"input\":" + JsonQuote(r.input);
    // The default of -1 marks a lone frame, whose object has no "frame" key.
    if (r.frame >= 0) j += ",\"frame\":" + std::to_string(r.frame);
    j += std::string(",\"ok\":") + (r.ok ? "true" : "false");
    if (!r.ok) j += ",\"error\":" + JsonQuote(r.error);
    // The keys from here to the cost exist only for a frame that succeeded, so scripts should test
    // "ok" first.
    if (r.ok) {
        j += ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height);
        j += ",\"source\":" + JsonQuote(r.source);
        j += ",\"region_pixels\":" + std::to_string(r.regionPixels);
        j += ",\"selected_pixels\":" + std::to_string(r.selectedPixels);
        j += ",\"channels\":[";
        for (size_t k = 0; k < r.channels.size(); ++k)
            j += (k ? "," : "") + JsonQuote(r.channels[k]);
        j += "],\"colour_layer\":" + JsonQuote(r.colourLayer) + ",\"colour_channels\":[";
        // Alpha joins the colour channels as the last name, so one list covers both; a script
        // cannot tell it apart by key.
        std::vector<std::string> colour = r.colourChannels;
        if (!r.alphaChannel.empty()) colour.push_back(r.alphaChannel);
        for (size_t k = 0; k < colour.size(); ++k) j += (k ? "," : "") + JsonQuote(colour[k]);
        j += "],\"converted_colours\":[";
        for (size_t k = 0; k < r.converted.size(); ++k) {
            // The reals go through JsonNumber because a converted colour could be non-finite,
            // while the units are integers and print directly.
            const ConvertedColour& c = r.converted[k];
            j += std::string(k ? ",{" : "{") + "\"given\":" + JsonQuote(c.given) +
                 ",\"from\":" + JsonQuote(c.from) + ",\"to\":" + JsonQuote(c.to) + ",\"reals\":[" +
                 JsonNumber(c.reals[0]) + "," + JsonNumber(c.reals[1]) + "," +
                 JsonNumber(c.reals[2]) + "],\"units\":[" + std::to_string(c.units.r) + "," +
                 std::to_string(c.units.g) + "," + std::to_string(c.units.b) + "]}";
        }
        j += "],\"outputs\":{";
        // An object keyed by option, so each option should appear once in the report's files.
        for (size_t k = 0; k < r.files.size(); ++k)
            j += (k ? "," : "") + JsonQuote(r.files[k].first) + ":" + JsonQuote(r.files[k].second);
        j += "}";
        // Without a known cost the key is left out rather than given as zeros, which would read as
        // a measurement.
        if (r.costKnown) {
            const FrameCost& c = r.cost;
            char times[160];
            std::snprintf(times, sizeof times,
                          "\"decode_seconds\":%.3f,\"filter_seconds\":%.3f,\"encode_seconds\":%.3f",
                          c.decodeSeconds, c.filterSeconds, c.encodeSeconds);
            j += std::string(",\"cost\":{") + times;
            // Chunk counts appear only when they were counted, so a missing count differs from a
            // count of 0.
            if (c.chunksCounted)
                j += ",\"chunks_copied\":" + std::to_string(c.chunksCopied) +
                     ",\"chunks_encoded\":" + std::to_string(c.chunksEncoded);
            j += "}";
        }
    }
    // Stands outside the success branch, so failed frames carry their warnings too, and the list
    // is present even when empty.
    j += ",\"warnings\":[";
    for (size_t k = 0; k < r.warnings.size(); ++k) j += (k ? "," : "") + JsonQuote(r.warnings[k]);
    return j + "]}";
}
