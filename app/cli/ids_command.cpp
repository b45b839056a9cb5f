/*
 * Counts the pixels and bounding box of each ID in a frame's index passes and matte layers and
 * prints them as text or JSON. TakeInventory lists one frame: the index passes go first, because
 * the matte layers listed after them add names to their values. For a sequence, RunIds prints each
 * frame as soon as it is read, merges it with AddToUnion and calls FinishUnion once after the
 * last. The lists of IDs are sorted by ID between these steps, which Find's binary search needs.
 */
#include "cli/ids_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/verb.h"
#include "files/exit_status.h"
#include "files/frame_pattern.h"
#include "files/json_text.h"
#include "files/murmur_hash.h"
#include "files/report_error.h"
#include "frames/channel_layout.h"
#include "frames/frame_loader.h"
#include "frames/image_file.h"
#include "frames/memory_budget.h"
#include "mattes/cryptomatte.h"

namespace {

/// A matte name covering pixels of one index value.
struct CoveringName {
    std::string layer;
    std::string name;  ///< empty when the manifest does not name the ID
    uint32_t id = 0;
    size_t pixels = 0;  ///< pixels of the value the name covers at all
};

// The tally of one ID in one pass. `frames` starts at 1, so an entry copied from a frame into the
// union already counts that frame.
struct IdStats {
    uint32_t id = 0;
    size_t pixels = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< bounding box, both corners inclusive
    // Filled for matte layers only, from the manifest; empty when it does not name the ID.
    std::string name;
    std::vector<CoveringName> names;  ///< index passes: the matte names on its pixels
    size_t frames = 1;                ///< a sequence's union: the frames holding it
};

/// One ID pass or matte layer and what it holds.
struct Inventory {
    std::string kind;     ///< "object IDs", "material-effects IDs", "ID matte of objects"
    std::string key;      ///< the kind for scripts: object_ids, effects_ids, id_matte
    std::string source;   ///< the channel or layer name
    std::string file;     ///< the sidecar the pass came from, or empty for INPUT
    bool hexIds = false;  ///< matte IDs are shown as manifests write them
    // Kept sorted by ID: Count and AddToUnion sort it, and Find relies on it.
    std::vector<IdStats> ids;
    size_t uncovered = 0;             ///< matte pixels no ID covers
    std::vector<std::string> unseen;  ///< manifest names that are the best cover of no pixel
    std::string error;                ///< why the pass could not be read
    bool beyondHost = false;          ///< an index pass holds IDs the host's channel cannot
    // An ID matte layer:
    MatteKind matteKind = MatteKind::Other;
    size_t ranks = 0;
    std::string manifest;                                 ///< "embedded", "sidecar" or "none"
    std::string manifestFile;                             ///< the sidecar's path
    std::vector<std::pair<std::string, uint32_t>> names;  ///< the manifest, sorted by name
    std::vector<std::string> duplicates;                  ///< what duplicate names mean
    size_t frames = 1;  ///< a sequence's union: the frames holding the pass

    // Gives nothing for an index pass. A layer with 3 ranks and an embedded manifest of 12 names
    // reads "3 ranks, manifest embedded, 12 names"; for a sidecar its path stands in place of the
    // word.
    std::string Detail() const {
        if (!hexIds) return "";
        return std::to_string(ranks) + " ranks, " +
               (manifest == "none"
                    ? std::string("no manifest")
                    : "manifest " + (manifest == "embedded" ? manifest : manifestFile) + ", " +
                          std::to_string(names.size()) + " names");
    }
};

struct FrameInventory {
    std::string path;
    // Set only in the loop over a sequence; at -1 FrameJson leaves the key out.
    long frame = -1;  ///< in a sequence
    int width = 0, height = 0;
    std::vector<Inventory> passes;
    std::string error;  ///< why the frame could not be listed
};

/// Pixel counts and boxes of each value; with `skipZero`, 0 counts as uncovered.
template <typename T>
void Count(const std::vector<T>& values, int width, Inventory& inv, bool skipZero) {
    // One pass over the pixels fills the map, which has no order of its own, so the entries are
    // sorted by ID at the end.
    std::unordered_map<uint32_t, IdStats> stats;
    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t v = values[i];
        if (skipZero && v == 0) {
            ++inv.uncovered;
            continue;
        }
        // Pixels are stored row by row: at width 1920, index 3845 is x 5, y 2.
        const int x = int(i % size_t(width)), y = int(i / size_t(width));
        auto [it, fresh] = stats.try_emplace(v);
        IdStats& s = it->second;
        // The first pixel of a value sets the whole box; otherwise the zeros of a new entry would
        // hold the minimum at 0. y0 is final from here on, as later pixels are never in an earlier
        // row.
        if (fresh) {
            s.id = v;
            s.x0 = s.x1 = x;
            s.y0 = s.y1 = y;
        }
        ++s.pixels;
        s.x0 = std::min(s.x0, x);
        s.x1 = std::max(s.x1, x);
        s.y1 = y;  // rows come in order
    }
    for (auto& entry : stats) inv.ids.push_back(entry.second);
    std::sort(inv.ids.begin(), inv.ids.end(),
              [](const IdStats& a, const IdStats& b) { return a.id < b.id; });
}

// `ids` must be sorted by ID. The pointer is good only until the vector grows or is reordered.
IdStats* Find(std::vector<IdStats>& ids, uint32_t id) {
    auto it = std::lower_bound(ids.begin(), ids.end(), id,
                               [](const IdStats& s, uint32_t v) { return s.id < v; });
    return it != ids.end() && it->id == id ? &*it : nullptr;
}

/// For each value of an index pass, the names of `layer` that cover its pixels
/// (with any coverage), in one pass over the frame.
void NameIndexValues(const std::vector<uint32_t>& values, const ImageFile& file,
                     const MatteLayer& layer, Inventory& inv) {
    // The key holds the index value in the upper 32 bits and the matte ID in the lower: value 3
    // with ID 0x10 gives 0x0000000300000010. One map then serves all the pairs.
    std::unordered_map<uint64_t, size_t> counts;
    for (size_t i = 0; i < values.size(); ++i)
        for (const auto& [idChannel, coverageChannel] : layer.ranks) {
            // An ID is a 32-bit pattern kept in a float channel, so its bits are copied out
            // unchanged; as a number it could be a NaN, which equals nothing, not even itself.
            uint32_t id, bits;
            std::memcpy(&id, file.Value(idChannel, i), sizeof id);
            std::memcpy(&bits, file.Value(coverageChannel, i), sizeof bits);
            // ID 0 marks an empty rank. The test is written as not greater than zero so that a NaN
            // coverage is skipped too.
            if (id == 0 || !(FloatFromBits(bits) > 0.0f)) continue;
            // Each rank counts for itself: a pixel shared by two names adds one to both, so the
            // counts of an index value can add up to more than its pixels.
            ++counts[uint64_t(values[i]) << 32 | id];
        }
    for (const auto& [key, pixels] : counts)
        if (IdStats* s = Find(inv.ids, uint32_t(key >> 32))) {
            const uint32_t id = uint32_t(key);
            s->names.push_back({layer.name, layer.NameOf(id), id, pixels});
        }
    // A value may have names from an earlier layer, so the whole list is sorted again. The largest
    // come first because PrintPasses shows only the first eight; equal counts go by name.
    for (IdStats& s : inv.ids)
        std::sort(s.names.begin(), s.names.end(), [](const CoveringName& a, const CoveringName& b) {
            return a.pixels != b.pixels ? a.pixels > b.pixels : a.name < b.name;
        });
}

/// The IDs of one index pass, from its own one-channel image as apply takes it,
/// or from INPUT. False with `error` set when a file cannot be read; `found`
/// false when the frame has no such pass. `values` gets the IDs as stored.
bool IndexPassInventory(const IdsOptions& o, const ImageFile& file, long frameNumber, IdPass pass,
                        Inventory& inv, std::vector<uint32_t>& values, bool& found,
                        std::string& error) {
    found = false;
    const std::string& requested = pass == IdPass::Object ? o.objectChannel : o.effectsChannel;
    const std::string& sidecarPath = pass == IdPass::Object ? o.objectIds : o.effectsIds;
    // Comes before the sidecar is opened, so a pass switched off by name needs no file.
    if (requested == NoPassName) return true;
    const int width = file.Width(), height = file.Height();
    ImageFile sidecar;
    const ImageFile* holder = &file;
    if (!sidecarPath.empty()) {
        // The sidecar's path gets the same frame number as INPUT, so a sequence of sidecars is
        // followed in step.
        if (!ReadImageFile(FramePath(sidecarPath, frameNumber), sidecar, error)) return false;
        // The sizes must agree because values from both images are paired by pixel index later.
        if (sidecar.Width() != width || sidecar.Height() != height) {
            error = sidecar.path + " is " + std::to_string(sidecar.Width()) + " x " +
                    std::to_string(sidecar.Height()) + " pixels but " + file.path + " is " +
                    std::to_string(width) + " x " + std::to_string(height) +
                    "; ID images must match the frame";
            return false;
        }
        holder = &sidecar;
    }
    int channel = -1;
    // A sidecar with a single channel is taken whatever the channel is called. With more channels,
    // or when one was asked for, FindIdChannel chooses.
    if (holder == &sidecar && requested.empty() && sidecar.spec.nchannels == 1) {
        channel = 0;
    } else if (!FindIdChannel(holder->ChannelNames(), holder->path, pass, requested, channel,
                              error)) {
        return false;
    }
    // No matching channel is not an error: `found` stays false and the frame is listed without
    // this pass.
    if (channel < 0) return true;
    found = true;
    inv.kind = std::string(IdPassWords(pass)) + "s";
    // MatteLayerInventory and PrintPasses compare against these strings as well, so they must
    // change together.
    inv.key = pass == IdPass::Object ? "object_ids" : "effects_ids";
    inv.source = holder->ChannelNames()[size_t(channel)];
    if (holder == &sidecar) inv.file = sidecar.path;
    // The IDs as stored, those beyond the host's channel included: apply keeps
    // them and selects them.
    if (ExtractStoredIds(*holder, channel, pass, values, inv.beyondHost, inv.error))
        Count(values, width, inv, false);
    else
        values.clear();
    // A pass whose values could not be extracted still counts as found; its error goes out with
    // the listing, and the values are cleared so nothing is named from them.
    return true;
}

/// The names of one ID matte layer with their pixels, and which names each index
/// value of `indexValues` holds.
Inventory MatteLayerInventory(
    const ImageFile& file, const MatteLayer& layer,
    const std::vector<std::pair<IdPass, std::vector<uint32_t>>>& indexValues,
    std::vector<Inventory>& passes) {
    Inventory inv;
    inv.kind = std::string("ID matte of ") + MatteKindWords(layer.kind) + "s";
    inv.key = "id_matte";
    inv.source = layer.name;
    inv.hexIds = true;
    inv.matteKind = layer.kind;
    inv.ranks = layer.ranks.size();
    inv.manifest = !layer.hasManifest                 ? "none"
                   : layer.manifestFrom == "embedded" ? "embedded"
                                                      : "sidecar";
    if (inv.manifest == "sidecar") inv.manifestFile = layer.manifestFrom;
    inv.names = layer.manifest;
    for (const DuplicateName& d : layer.duplicates)
        inv.duplicates.push_back(DuplicateText(layer, d));
    std::vector<uint32_t> top;
    // An unreadable layer is still listed, with its manifest and the error but without IDs.
    if (!ReadTopIds(file, layer, top, inv.error)) return inv;
    // Zero is counted apart here as a pixel no ID covers, whereas an index pass counts it as an ID
    // like the others.
    Count(top, file.Width(), inv, true);
    for (IdStats& s : inv.ids) s.name = layer.NameOf(s.id);
    std::unordered_set<uint32_t> seen;
    for (const IdStats& st : inv.ids) seen.insert(st.id);
    // Only the best cover of a pixel counts as seen, so a name listed here can still appear among
    // an index value's names, which take any coverage.
    for (const auto& [name, id] : layer.manifest)
        if (!seen.count(id)) inv.unseen.push_back(name);
    // Which names each index value holds, where the frame has both.
    const bool material = layer.kind == MatteKind::Material;
    // Object layers name the values of the object pass, material layers those of the effects pass,
    // and other kinds name neither. For a material layer the object pass fails the second test, so
    // only effects_ids entries are filled.
    if (layer.kind == MatteKind::Object || material)
        for (const auto& [pass, values] : indexValues)
            for (Inventory& index : passes)
                if (index.key == (pass == IdPass::Object ? "object_ids" : "effects_ids") &&
                    (pass == IdPass::Effects) == material)
                    NameIndexValues(values, file, layer, index);
    return inv;
}

/// Lists one frame. False with `error` set when the frame or a file it needs
/// cannot be read at all; a pass that cannot be read is listed with its error.
bool TakeInventory(const IdsOptions& o, const std::string& path, long frameNumber,
                   FrameInventory& frame, std::string& error) {
    frame.path = path;
    ImageFile file;
    if (!ReadImageFile(path, file, error)) return false;
    frame.width = file.Width();
    frame.height = file.Height();
    std::vector<Inventory>& all = frame.passes;
    std::vector<std::pair<IdPass, std::vector<uint32_t>>> indexValues;  ///< for their names
    for (IdPass pass : {IdPass::Object, IdPass::Effects}) {
        Inventory inv;
        std::vector<uint32_t> values;
        bool found = false;
        if (!IndexPassInventory(o, file, frameNumber, pass, inv, values, found, error))
            return false;
        if (!found) continue;
        if (inv.error.empty()) indexValues.emplace_back(pass, std::move(values));
        all.push_back(std::move(inv));
    }
    std::vector<MatteLayer> layers;
    // Unlike an unreadable pass, a failure here fails the whole frame.
    if (!FindMatteLayers(file.spec, path, layers, error, MemoryBudget())) return false;
    // Each call adds names to entries already in `all`; its result is appended only after it has
    // returned, so growing the vector cannot invalidate what the call is using.
    for (const MatteLayer& layer : layers)
        all.push_back(MatteLayerInventory(file, layer, indexValues, all));
    return true;
}

/// The passes of every frame together: IDs with their pixels added up and their
/// boxes joined, and the frames each pass and ID is in.
/// Frame by frame, so a long shot holds only its union, never every frame's list.
void AddToUnion(std::vector<Inventory>& all, const FrameInventory& frame) {
    for (const Inventory& pass : frame.passes) {
        // Passes are the same across frames when kind and channel or layer name agree; a channel
        // renamed midway gets a second entry.
        auto same = std::find_if(all.begin(), all.end(), [&](const Inventory& u) {
            return u.key == pass.key && u.source == pass.source;
        });
        if (same == all.end()) {
            // The copy starts the union with frames at 1. The file, the error and the names on
            // each index value belong to a single frame and are dropped.
            all.push_back(pass);
            all.back().file.clear();
            all.back().error.clear();
            for (IdStats& s : all.back().ids) s.names.clear();
            continue;
        }
        Inventory& u = *same;
        ++u.frames;
        u.uncovered += pass.uncovered;
        u.beyondHost = u.beyondHost || pass.beyondHost;
        // Maps an ID to its position rather than a pointer, since adding IDs below can move the
        // entries. Find cannot be used either: new IDs go at the end and break the order until the
        // sort.
        std::unordered_map<uint32_t, size_t> at;
        for (size_t k = 0; k < u.ids.size(); ++k) at.emplace(u.ids[k].id, k);
        for (const IdStats& s : pass.ids) {
            auto it = at.find(s.id);
            if (it == at.end()) {
                at.emplace(s.id, u.ids.size());
                u.ids.push_back(s);
                u.ids.back().names.clear();
                continue;
            }
            // Boxes 10,5 - 20,9 and 15,2 - 30,8 join to 10,2 - 30,9.
            IdStats& t = u.ids[it->second];
            t.pixels += s.pixels;
            ++t.frames;
            t.x0 = std::min(t.x0, s.x0);
            t.y0 = std::min(t.y0, s.y0);
            t.x1 = std::max(t.x1, s.x1);
            t.y1 = std::max(t.y1, s.y1);
            // A frame whose manifest lacked the name may be followed by one that has it.
            if (t.name.empty()) t.name = s.name;
        }
        std::sort(u.ids.begin(), u.ids.end(),
                  [](const IdStats& a, const IdStats& b) { return a.id < b.id; });
        // Names from every frame's manifest.
        std::vector<std::pair<std::string, uint32_t>> names;
        // Both lists must be sorted as pairs of name and ID. A pair in both is kept once, while
        // one name with two IDs keeps both, side by side, as PassesJson expects.
        std::set_union(u.names.begin(), u.names.end(), pass.names.begin(), pass.names.end(),
                       std::back_inserter(names));
        u.names = std::move(names);
    }
}

/// The names of the union's manifests that are on no pixel of any frame.
void FinishUnion(std::vector<Inventory>& all) {
    for (Inventory& u : all) {
        if (!u.hexIds) continue;
        std::unordered_set<uint32_t> seen;
        for (const IdStats& s : u.ids) seen.insert(s.id);
        // The copied list is that of the first frame with the layer; a name absent there may be on
        // pixels later, so it is worked out afresh from all IDs.
        u.unseen.clear();
        for (const auto& [name, id] : u.names)
            if (!seen.count(id)) u.unseen.push_back(name);
    }
}

std::string Box(const IdStats& s) {
    return std::to_string(s.x0) + "," + std::to_string(s.y0) + " - " + std::to_string(s.x1) + "," +
           std::to_string(s.y1);
}

// Pads only; longer text comes back whole and pushes the columns after it to the right.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

void PrintPasses(const std::vector<Inventory>& all, bool shot, std::ostream& out) {
    if (all.empty()) out << "  no ID pass and no ID matte layer\n";
    for (const Inventory& inv : all) {
        const std::string detail = inv.Detail();
        out << inv.kind << " in "
            << TerminalText((inv.file.empty() ? "" : inv.file + " ") + inv.source)
            << (detail.empty() ? "" : " (" + TerminalText(detail) + ")")
            << (shot
                    ? " in " + std::to_string(inv.frames) + (inv.frames == 1 ? " frame" : " frames")
                    : std::string())
            << ":\n";
        if (!inv.error.empty()) {
            out << "  cannot be read: " << TerminalText(inv.error) << "\n";
            continue;
        }
        size_t nameWidth = 4;
        // Measured on the text as printed, since TerminalText may change its length. The start of
        // 4 is the heading "name".
        for (const IdStats& s : inv.ids)
            nameWidth = std::max(nameWidth, TerminalText(s.name).size());
        // The widths must match those of the rows below: 10 or 7 for the ID, 10 for pixels and 8
        // for frames.
        out << "  " << Padded("ID", inv.hexIds ? 10 : 7)
            << (inv.hexIds ? Padded("name", nameWidth + 2) : "") << Padded("pixels", 10)
            << (shot ? "frames  " : "") << "bounding box (x0,y0 - x1,y1)\n";
        for (const IdStats& s : inv.ids) {
            out << "  "
                << Padded(inv.hexIds ? IdHex(s.id) : std::to_string(s.id), inv.hexIds ? 10 : 7)
                << (inv.hexIds ? Padded(s.name.empty() ? "?" : TerminalText(s.name), nameWidth + 2)
                               : "")
                << Padded(std::to_string(s.pixels), 10)
                << (shot ? Padded(std::to_string(s.frames), 8) : "") << Box(s) << "\n";
            if (s.names.empty()) continue;
            out << "         names:";
            // With 11 names the first eight are shown, then "... (11 names)".
            for (size_t k = 0; k < s.names.size() && k < 8; ++k)
                out << (k ? ", " : " ")
                    << (s.names[k].name.empty() ? IdHex(s.names[k].id)
                                                : TerminalText(s.names[k].name))
                    << " (" << s.names[k].pixels << ")";
            if (s.names.size() > 8) out << ", ... (" << s.names.size() << " names)";
            out << "\n";
        }
        if (inv.hexIds) out << "  pixels covered by no ID: " << inv.uncovered << "\n";
        if (inv.beyondHost)
            out << "  note: IDs above " << (inv.key == "object_ids" ? 65535 : 255)
                << " do not fit the host's channel; apply keeps them where it writes nothing "
                   "and selects them by their value\n";
        for (const std::string& d : inv.duplicates) out << "  note: " << TerminalText(d) << "\n";
        if (!inv.unseen.empty()) {
            out << "  in the manifest but on no pixel:";
            for (size_t k = 0; k < inv.unseen.size() && k < 20; ++k)
                out << " " << TerminalText(inv.unseen[k]);
            if (inv.unseen.size() > 20) out << " ... (" << inv.unseen.size() << " names)";
            out << "\n";
        }
    }
}

std::string PassesJson(const std::vector<Inventory>& all, bool shot) {
    std::string j = "[";
    for (size_t k = 0; k < all.size(); ++k) {
        const Inventory& inv = all[k];
        j += (k ? ",{" : "{") + std::string("\"kind\":") + JsonQuote(inv.key) +
             ",\"source\":" + JsonQuote(inv.source);
        if (shot) j += ",\"frames\":" + std::to_string(inv.frames);
        // A pass with an error keeps its other keys, and its ids come out as an empty list.
        if (!inv.error.empty()) j += ",\"error\":" + JsonQuote(inv.error);
        if (!inv.hexIds) {
            j += ",\"channel\":" + JsonQuote(inv.source) +
                 ",\"file\":" + (inv.file.empty() ? "null" : JsonQuote(inv.file)) +
                 std::string(",\"beyond_host_channel\":") + (inv.beyondHost ? "true" : "false");
        } else {
            j += ",\"layer\":" + JsonQuote(inv.source) + ",\"items\":\"" +
                 MatteKindWords(inv.matteKind) + "s\",\"ranks\":" + std::to_string(inv.ranks) +
                 ",\"manifest\":\"" + inv.manifest + "\",\"manifest_file\":" +
                 (inv.manifestFile.empty() ? "null" : JsonQuote(inv.manifestFile)) +
                 ",\"name_count\":" + std::to_string(inv.names.size()) +
                 ",\"uncovered_pixels\":" + std::to_string(inv.uncovered);
            // Names to their ID and best-covered pixels; a name listed with
            // several IDs keeps one key, its IDs all given.
            std::unordered_map<uint32_t, size_t> pixels;
            for (const IdStats& s : inv.ids) pixels.emplace(s.id, s.pixels);
            j += ",\"names\":{";
            // Equal names are neighbours in the sorted list, so each group becomes one key. Car
            // with IDs A and B on 100 and 40 pixels gives id A, pixels 140 and ids with both; n
            // then jumps past the group.
            for (size_t n = 0; n < inv.names.size();) {
                size_t end = n + 1;
                while (end < inv.names.size() && inv.names[end].first == inv.names[n].first) ++end;
                size_t covered = 0;
                std::string ids;
                for (size_t m = n; m < end; ++m) {
                    auto it = pixels.find(inv.names[m].second);
                    covered += it == pixels.end() ? 0 : it->second;
                    ids += (m > n ? "," : "") + JsonQuote(IdHex(inv.names[m].second));
                }
                j += (n ? "," : "") + JsonQuote(inv.names[n].first) +
                     ":{\"id\":" + JsonQuote(IdHex(inv.names[n].second)) +
                     ",\"pixels\":" + std::to_string(covered);
                if (end - n > 1) j += ",\"ids\":[" + ids + "]";
                j += "}";
                n = end;
            }
            j += "},\"duplicate_names\":[";
            for (size_t n = 0; n < inv.duplicates.size(); ++n)
                j += (n ? "," : "") + JsonQuote(inv.duplicates[n]);
            j += "],\"unseen_names\":[";
            for (size_t n = 0; n < inv.unseen.size(); ++n)
                j += (n ? "," : "") + JsonQuote(inv.unseen[n]);
            j += "]";
        }
        j += ",\"ids\":[";
        for (size_t n = 0; n < inv.ids.size(); ++n) {
            const IdStats& s = inv.ids[n];
            // Matte IDs are written as quoted hex text and index IDs as plain numbers.
            j += (n ? ",{" : "{") + std::string("\"id\":") +
                 (inv.hexIds ? JsonQuote(IdHex(s.id)) : std::to_string(s.id));
            if (inv.hexIds) j += ",\"name\":" + (s.name.empty() ? "null" : JsonQuote(s.name));
            j += ",\"pixels\":" + std::to_string(s.pixels);
            if (shot) j += ",\"frames\":" + std::to_string(s.frames);
            j += ",\"box\":[" + std::to_string(s.x0) + "," + std::to_string(s.y0) + "," +
                 std::to_string(s.x1) + "," + std::to_string(s.y1) + "]";
            // The union has no names per index value, so the key is left out for a shot.
            if (!inv.hexIds && !shot) {
                j += ",\"names\":[";
                for (size_t m = 0; m < s.names.size(); ++m)
                    j += (m ? ",{" : "{") + std::string("\"name\":") +
                         (s.names[m].name.empty() ? "null" : JsonQuote(s.names[m].name)) +
                         ",\"id\":" + JsonQuote(IdHex(s.names[m].id)) +
                         ",\"layer\":" + JsonQuote(s.names[m].layer) +
                         ",\"pixels\":" + std::to_string(s.names[m].pixels) + "}";
                j += "]";
            }
            j += "}";
        }
        j += "]}";
    }
    return j + "]";
}

std::string FrameJson(const FrameInventory& f) {
    std::string j = "{\"input\":" + JsonQuote(f.path);
    if (f.frame >= 0) j += ",\"frame\":" + std::to_string(f.frame);
    // A frame that failed has neither size nor passes to give, so its object ends here.
    if (!f.error.empty()) return j + ",\"error\":" + JsonQuote(f.error) + "}";
    return j + ",\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
           ",\"passes\":" + PassesJson(f.passes, false) + "}";
}

void PrintFrame(const FrameInventory& f, std::ostream& out) {
    out << TerminalText(f.path) << ": " << f.width << " x " << f.height << "\n";
    PrintPasses(f.passes, false, out);
}

}  // namespace

int RunIds(const IdsOptions& o, std::ostream& out, std::ostream& err) {
    std::string error;
    if (!HasFrameRun(o.input) || o.frame >= 0) {
        if (!HasFrameRun(o.input) && o.frame >= 0) {
            ReportError(err, "--frame chooses a frame of a sequence, but INPUT is a single frame");
            return ExitInputError;
        }
        FrameInventory frame;
        // A single frame has no number; 0 is passed on, and is used for the sidecars' paths.
        const long number = o.frame >= 0 ? o.frame : 0;
        const std::string path = o.frame >= 0 ? FramePath(o.input, o.frame) : o.input;
        if (!TakeInventory(o, path, number, frame, error)) {
            ReportError(err, error);
            return ExitInputError;
        }
        if (o.json)
            out << FrameJson(frame) << "\n";
        else
            PrintFrame(frame, out);
        return ExitSuccess;
    }
    // A sequence in one call: each frame on disk, then the shot's union.
    std::vector<long> numbers;
    if (!FindFrames(o.input, numbers, error) || numbers.empty()) {
        ReportError(err, error);
        return ExitInputError;
    }
    // Each frame goes out as soon as it is listed; only the union is kept.
    if (o.json)
        out << "{\"input\":" << JsonQuote(o.input) << ",\"frame_count\":" << numbers.size()
            << ",\"frames\":[";
    std::vector<Inventory> shot;
    std::vector<long> failed;
    // A frame that fails is noted and the loop goes on. With --json the opening of the object is
    // already out, so returning from here would leave it unclosed.
    for (size_t k = 0; k < numbers.size(); ++k) {
        const long number = numbers[k];
        FrameInventory frame;
        frame.frame = number;
        if (!TakeInventory(o, FramePath(o.input, number), number, frame, frame.error)) {
            ReportError(err, "frame " + std::to_string(number) + ": " + frame.error);
            failed.push_back(number);
            // The frame may have failed after some of its passes were listed; they are dropped so
            // that AddToUnion does not count them.
            frame.passes.clear();
        }
        if (o.json)
            out << (k ? "," : "") << FrameJson(frame);
        else if (frame.error.empty())
            PrintFrame(frame, out);
        AddToUnion(shot, frame);
    }
    FinishUnion(shot);
    std::vector<long> missing;
    // Frames 1, 2 and 5 on disk give 3 and 4. Only gaps between found frames count, and the list
    // stops at 100000 entries so that two far-apart numbers cannot fill the memory.
    for (size_t k = 0; k + 1 < numbers.size(); ++k)
        for (long n = numbers[k] + 1; n < numbers[k + 1] && missing.size() < 100000; ++n)
            missing.push_back(n);
    const size_t listed = numbers.size() - failed.size();
    if (o.json) {
        std::string j = "],\"failed_frames\":[";
        for (size_t k = 0; k < failed.size(); ++k) j += (k ? "," : "") + std::to_string(failed[k]);
        j += "],\"missing_frames\":[";
        for (size_t k = 0; k < missing.size(); ++k)
            j += (k ? "," : "") + std::to_string(missing[k]);
        j += "],\"union\":{\"frames\":" + std::to_string(listed) +
             ",\"passes\":" + PassesJson(shot, true) + "}}";
        out << j << "\n";
    } else {
        out << "shot " << TerminalText(o.input) << ": " << listed << " of " << numbers.size()
            << (numbers.size() == 1 ? " frame" : " frames") << " listed (" << FrameListText(numbers)
            << ")";
        if (!failed.empty()) out << "; unreadable: " << FrameListText(failed);
        if (!missing.empty()) out << "; missing: " << FrameListText(missing);
        out << "\n";
        PrintPasses(shot, true, out);
    }
    // One unreadable frame makes the status an input error although the rest was listed; missing
    // frames do not.
    return failed.empty() ? ExitSuccess : ExitInputError;
}

Verb DeclareIds(CLI::App& app) {
    // Shared with the callback, which runs after this function has returned; the options write
    // into it through references.
    auto ids = std::make_shared<IdsOptions>();
    CLI::App* command = app.add_subcommand(
        "ids",
        "List what a frame holds to select by: the IDs of its object and material index "
        "passes and of its ID matte layers (with the names their manifests give), the "
        "pixels each covers and its bounding box, and for each index value the matte names "
        "on its pixels. A sequence is listed frame by frame, then as the shot's union.");
    command
        ->add_option("INPUT", ids->input,
                     "A rendered frame, or a sequence (shot.####.exr): every frame on disk")
        ->required();
    // RunIds takes a negative number as not given, so the check keeps one from being typed.
    command
        ->add_option("--frame", ids->frame,
                     "List only this frame of a sequence INPUT (default: every frame on disk, "
                     "then the shot's union)")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--object-ids", ids->objectIds,
                        "One-channel image of object IDs beside INPUT, as apply takes it");
    command->add_option("--effects-ids", ids->effectsIds,
                        "One-channel image of material-effects IDs (a material index pass)");
    command->add_option("--object-channel", ids->objectChannel,
                        "Channel holding object IDs (default: the IndexOB pass or ObjectID)");
    command->add_option("--effects-channel", ids->effectsChannel,
                        "Channel holding material-effects IDs (default: the IndexMA pass, "
                        "the material index pass, or MaterialID)");
    command->add_flag("--json", ids->json, "One JSON object on stdout, for scripts");
    return {command,
            [ids](std::ostream& out, std::ostream& err) { return RunIds(*ids, out, err); }};
}
