/*
 * Lists the IDs that one image holds, with a pixel count and bounding box for each. RunIds settles
 * which frame to read, loads it, then builds one Inventory per ID pass and per matte layer; both
 * kinds go through Count, which turns a flat array of values into sorted IdStats. Inventories
 * gather in a single vector that PrintText or PrintJson renders at the end, so an input error
 * returns before anything reaches the output stream. A pass whose values cannot be read does not
 * stop the run: its reason travels in the Inventory and is printed in its place.
 */
#include "app/ids_command.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/channel_layout.h"
#include "app/cryptomatte.h"
#include "app/exit_status.h"
#include "app/frame_loader.h"
#include "app/frame_pattern.h"
#include "app/image_file.h"
#include "app/json_text.h"

namespace {

struct IdStats {
    uint32_t id = 0;
    size_t pixels = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< bounding box, both corners inclusive
    std::string name;
};

/// One ID pass or matte layer and what it holds.
struct Inventory {
    std::string kind;     ///< "object IDs", "material-effects IDs", "ID matte"
    std::string source;   ///< the channel or layer name
    std::string detail;   ///< manifest and the like, for people
    bool hexIds = false;  ///< matte IDs are shown as manifests write them
    // Ascending by ID once Count has filled it.
    std::vector<IdStats> ids;
    size_t uncovered = 0;             ///< matte pixels no ID covers
    std::vector<std::string> unseen;  ///< manifest names that are the best cover of no pixel
    std::string error;                ///< why the pass could not be read
    bool beyondHost = false;          ///< an index pass holds IDs the host's channel cannot
};

/// Pixel counts and boxes of each value; with `skipZero`, 0 counts as uncovered.
template <typename T>
void Count(const std::vector<T>& values, int width, Inventory& inv, bool skipZero) {
    // One pass over the pixels, with the map holding a running total for each distinct value.
    std::unordered_map<uint32_t, IdStats> stats;
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t v = values[i];
        if (skipZero && v == 0) {
            ++inv.uncovered;
            continue;
        }
        // Pixels are stored row by row, so the index splits into row and column: with width 5,
        // index 7 is x = 2, y = 1.
        const int x = int(i % size_t(width)), y = int(i / size_t(width));
        // Finds the entry or makes an empty one in a single lookup. A fresh entry takes its box
        // from this first pixel; left at zero, x0 and y0 would stretch every box to the top left
        // corner.
        auto [it, fresh] = stats.try_emplace(v);
        IdStats& s = it->second;
        if (fresh) {
            s.id = v;
            s.x0 = s.x1 = x;
            s.y0 = s.y1 = y;
        }
        ++s.pixels;
        s.x0 = std::min(s.x0, x);
        s.x1 = std::max(s.x1, x);
        // The top edge needs no update either: the first pixel met for a value already lies on its
        // lowest row number.
        s.y1 = y;  // rows come in order
    }
    // The map has no useful order, so the entries are sorted to make the listing the same from run
    // to run.
    for (auto& entry : stats) inv.ids.push_back(entry.second);
    std::sort(inv.ids.begin(), inv.ids.end(),
              [](const IdStats& a, const IdStats& b) { return a.id < b.id; });
}

std::string Box(const IdStats& s) {
    return std::to_string(s.x0) + "," + std::to_string(s.y0) + " - " + std::to_string(s.x1) + "," +
           std::to_string(s.y1);
}

// Pads on the right and never cuts, so a text longer than its column pushes the rest of the line
// along instead of losing characters.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

void PrintText(const std::string& input, int width, int height, const std::vector<Inventory>& all,
               std::ostream& out) {
    out << TerminalText(input) << ": " << width << " x " << height << "\n";
    if (all.empty()) out << "  no ID pass and no ID matte layer\n";
    for (const Inventory& inv : all) {
        out << inv.kind << " in " << TerminalText(inv.source)
            << (inv.detail.empty() ? "" : " (" + TerminalText(inv.detail) + ")") << ":\n";
        // A failed pass prints its heading and the reason but no table, since its counts were
        // never filled.
        if (!inv.error.empty()) {
            out << "  cannot be read: " << TerminalText(inv.error) << "\n";
            continue;
        }
        // Starts at the length of the heading "name". Names are measured as TerminalText returns
        // them, because that is the form printed below and it may differ in length from the stored
        // one.
        size_t nameWidth = 4;
        for (const IdStats& s : inv.ids)
            nameWidth = std::max(nameWidth, TerminalText(s.name).size());
        out << "  " << Padded("ID", inv.hexIds ? 10 : 7)
            << (inv.hexIds ? Padded("name", nameWidth + 2) : "") << Padded("pixels", 10)
            << "bounding box (x0,y0 - x1,y1)\n";
        for (const IdStats& s : inv.ids)
            out << "  "
                << Padded(inv.hexIds ? IdHex(s.id) : std::to_string(s.id), inv.hexIds ? 10 : 7)
                << (inv.hexIds ? Padded(s.name.empty() ? "?" : TerminalText(s.name), nameWidth + 2)
                               : "")
                << Padded(std::to_string(s.pixels), 10) << Box(s) << "\n";
        // Printed for mattes alone: RunIds counts index passes with skipZero off, so 0 is a row of
        // the table there and uncovered stays 0.
        if (inv.hexIds) out << "  pixels covered by no ID: " << inv.uncovered << "\n";
        // The limit is picked by comparing the kind's text, so "object IDs" must stay equal to
        // what RunIds builds from IdPassWords plus "s"; any other wording gets 255.
        if (inv.beyondHost)
            out << "  note: IDs above " << (inv.kind == "object IDs" ? 65535 : 255)
                << " do not fit the host's channel; apply keeps them where it writes nothing "
                   "and selects them by their value\n";
        // At most 20 names are shown, then the total: 25 unseen names print 20 and "... (25
        // names)". PrintJson lists them all.
        if (!inv.unseen.empty()) {
            out << "  in the manifest but on no pixel:";
            for (size_t k = 0; k < inv.unseen.size() && k < 20; ++k)
                out << " " << TerminalText(inv.unseen[k]);
            if (inv.unseen.size() > 20) out << " ... (" << inv.unseen.size() << " names)";
            out << "\n";
        }
    }
}

// The document is built in one string and written at the end. Commas go before an element when its
// index is not 0, so empty lists need no special case.
void PrintJson(const std::string& input, int width, int height, const std::vector<Inventory>& all,
               std::ostream& out) {
    std::string j = "{\"input\":" + JsonQuote(input) + ",\"width\":" + std::to_string(width) +
                    ",\"height\":" + std::to_string(height) + ",\"passes\":[";
    for (size_t k = 0; k < all.size(); ++k) {
        const Inventory& inv = all[k];
        j += (k ? ",{" : "{") + std::string("\"kind\":") + JsonQuote(inv.kind) +
             ",\"source\":" + JsonQuote(inv.source);
        if (!inv.detail.empty()) j += ",\"detail\":" + JsonQuote(inv.detail);
        if (!inv.error.empty()) j += ",\"error\":" + JsonQuote(inv.error);
        // Index passes and mattes carry different keys, and their IDs differ in type too: plain
        // numbers for the first, quoted IdHex text for the second.
        if (!inv.hexIds)
            j += std::string(",\"beyond_host_channel\":") + (inv.beyondHost ? "true" : "false");
        if (inv.hexIds) {
            j += ",\"uncovered_pixels\":" + std::to_string(inv.uncovered) + ",\"unseen_names\":[";
            for (size_t n = 0; n < inv.unseen.size(); ++n)
                j += (n ? "," : "") + JsonQuote(inv.unseen[n]);
            j += "]";
        }
        // Present even when the pass failed, as an empty list beside the "error" key, so a reader
        // can rely on it.
        j += ",\"ids\":[";
        for (size_t n = 0; n < inv.ids.size(); ++n) {
            const IdStats& s = inv.ids[n];
            j += (n ? ",{" : "{") + std::string("\"id\":") +
                 (inv.hexIds ? JsonQuote(IdHex(s.id)) : std::to_string(s.id));
            // An ID without a name gives a bare null, which stays distinct from an object that is
            // really named "null".
            if (inv.hexIds) j += ",\"name\":" + (s.name.empty() ? "null" : JsonQuote(s.name));
            j += ",\"pixels\":" + std::to_string(s.pixels) + ",\"box\":[" + std::to_string(s.x0) +
                 "," + std::to_string(s.y0) + "," + std::to_string(s.x1) + "," +
                 std::to_string(s.y1) + "]}";
        }
        j += "]}";
    }
    out << j << "]}\n";
}

}  // namespace

// Returns ExitInputError when the frame, a sidecar, a requested channel or the matte layers cannot
// be resolved, and ExitSuccess otherwise, even if a listed pass carries an error of its own.
int RunIds(const IdsOptions& o, std::ostream& out, std::ostream& err) {
    std::string error;
    std::string path = o.input;
    long frameNumber = 0;
    if (HasFrameRun(o.input)) {
        long frame = o.frame;
        // A negative frame means that none was chosen.
        if (frame < 0) {
            // The first frame on disk, as a run without --frames would start.
            std::vector<long> frames;
            if (!FindFrames(o.input, frames, error) || frames.empty()) {
                err << "selvane: " << TerminalText(error) << "\n";
                return ExitInputError;
            }
            frame = frames.front();
        }
        path = FramePath(o.input, frame);
        // Kept for the sidecar paths below, so that they open the same frame as INPUT. It stays 0
        // for a single image.
        frameNumber = frame;
    } else if (o.frame >= 0) {
        err << "selvane: --frame chooses a frame of a sequence, but INPUT is a single frame\n";
        return ExitInputError;
    }
    ImageFile file;
    if (!ReadImageFile(path, file, error)) {
        err << "selvane: " << TerminalText(error) << "\n";
        return ExitInputError;
    }
    const int width = file.Width(), height = file.Height();
    std::vector<Inventory> all;
    for (IdPass pass : {IdPass::Object, IdPass::Effects}) {
        const std::string& requested = pass == IdPass::Object ? o.objectChannel : o.effectsChannel;
        const std::string& sidecarPath = pass == IdPass::Object ? o.objectIds : o.effectsIds;
        if (requested == NoPassName) continue;
        // The pass from its own one-channel image, as apply takes it, or from INPUT.
        ImageFile sidecar;
        // Points at either the main file or the sidecar of this turn of the loop, so it must not
        // outlive the turn.
        const ImageFile* holder = &file;
        if (!sidecarPath.empty()) {
            if (!ReadImageFile(FramePath(sidecarPath, frameNumber), sidecar, error)) {
                err << "selvane: " << TerminalText(error) << "\n";
                return ExitInputError;
            }
            if (sidecar.Width() != width || sidecar.Height() != height) {
                err << "selvane: " << TerminalText(sidecar.path) << " is " << sidecar.Width()
                    << " x " << sidecar.Height() << " pixels but " << TerminalText(path) << " is "
                    << width << " x " << height << "; ID images must match the frame\n";
                return ExitInputError;
            }
            holder = &sidecar;
        }
        int channel = -1;
        // A sidecar with a single channel leaves nothing to choose, so its name does not matter.
        // With several channels, or a name asked for, the usual search applies.
        if (holder == &sidecar && requested.empty() && sidecar.spec.nchannels == 1) {
            channel = 0;
        } else if (!FindIdChannel(holder->ChannelNames(), holder->path, pass, requested, channel,
                                  error)) {
            err << "selvane: " << TerminalText(error) << "\n";
            return ExitInputError;
        }
        // The search succeeded but found no such pass, which is no error: the pass is left out of
        // the listing.
        if (channel < 0) continue;
        const ImageFile& ids = *holder;
        Inventory inv;
        inv.kind = std::string(IdPassWords(pass)) + "s";
        inv.source = (holder == &sidecar ? sidecar.path + " " : std::string()) +
                     ids.ChannelNames()[size_t(channel)];
        // The IDs as stored, those beyond the host's channel included: apply keeps
        // them and selects them.
        std::vector<uint32_t> values;
        // Zero counts as an ID here, unlike in the mattes below. On failure the Inventory is still
        // added, so the pass shows up with its reason.
        if (ExtractStoredIds(ids, channel, pass, values, inv.beyondHost, inv.error))
            Count(values, width, inv, false);
        all.push_back(std::move(inv));
    }
    std::vector<MatteLayer> layers;
    // Mattes are looked for in INPUT only, never in the sidecars.
    if (!FindMatteLayers(file.spec, path, layers, error)) {
        err << "selvane: " << TerminalText(error) << "\n";
        return ExitInputError;
    }
    for (const MatteLayer& layer : layers) {
        Inventory inv;
        inv.kind = std::string("ID matte of ") + MatteKindWords(layer.kind) + "s";
        inv.source = layer.name;
        inv.hexIds = true;
        inv.detail = std::to_string(layer.ranks.size()) + " ranks, " +
                     (layer.hasManifest ? "manifest " + layer.manifestFrom + ", " +
                                              std::to_string(layer.manifest.size()) + " names"
                                        : std::string("no manifest"));
        std::vector<uint32_t> top;
        // Each pixel counts for one ID, its top one, so the pixel counts and the uncovered count
        // of a layer add up to the picture's size.
        if (ReadTopIds(file, layer, top, inv.error)) {
            Count(top, width, inv, true);
            for (IdStats& s : inv.ids) s.name = layer.NameOf(s.id);
            // Names are checked against the counted IDs. An object that is only ever the
            // second-best cover of its pixels therefore lands in unseen, although the matte does
            // mention it.
            std::unordered_set<uint32_t> seen;
            for (const IdStats& st : inv.ids) seen.insert(st.id);
            for (const auto& [name, id] : layer.manifest)
                if (!seen.count(id)) inv.unseen.push_back(name);
        }
        all.push_back(std::move(inv));
    }
    // Both printers get the resolved path, so a sequence is reported by the frame that was read
    // and not by its pattern.
    if (o.json)
        PrintJson(path, width, height, all, out);
    else
        PrintText(path, width, height, all, out);
    return ExitSuccess;
}
