#include "app/cryptomatte.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "app/json_text.h"
#include "app/murmur_hash.h"
#include "app/name_pattern.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Prefix = "cryptomatte/";
// A manifest lists names; anything far larger is not one.
constexpr std::uintmax_t LargestManifest = 256u << 20;

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

MatteKind KindOf(const std::string& name) {
    const std::string n = Lower(name);
    if (EndsWith(n, "object")) return MatteKind::Object;
    if (EndsWith(n, "material")) return MatteKind::Material;
    if (EndsWith(n, "asset")) return MatteKind::Asset;
    return MatteKind::Other;
}

bool ParseHexId(const std::string& text, uint32_t& id) {
    if (text.empty() || text.size() > 8) return false;
    id = 0;
    for (char c : text) {
        id <<= 4;
        if (c >= '0' && c <= '9')
            id |= uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            id |= uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            id |= uint32_t(c - 'A' + 10);
        else
            return false;
    }
    return true;
}

/// The sidecar's path beside the image. The name comes from the file, so it may
/// only reach down into the image's own folder.
bool SidecarPath(const std::string& imagePath, const std::string& name, fs::path& path,
                 std::string& error) {
    const fs::path relative = fs::path(name).lexically_normal();
    bool escapes = relative.empty() || relative.is_absolute() || relative.has_root_name();
    for (const fs::path& part : relative)
        if (part == "..") escapes = true;
    if (escapes) {
        error = imagePath + " names the manifest file '" + name +
                "', which is not a path inside the image's folder; it was not read";
        return false;
    }
    path = fs::path(imagePath).parent_path() / relative;
    return true;
}

bool ReadText(const fs::path& path, std::string& text, std::string& error) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot read the manifest " + path.string() + ": " + ec.message();
        return false;
    }
    if (size > LargestManifest) {
        error = "the manifest " + path.string() + " is " + std::to_string(size) +
                " bytes, too large for a list of names";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    if (!in) {
        error = "cannot read the manifest " + path.string();
        return false;
    }
    text = all.str();
    return true;
}

bool ParseManifest(const std::string& text, const std::string& from, MatteLayer& layer,
                   std::string& error) {
    StringMembers members;
    if (!ParseStringObject(text, members, error)) {
        error =
            "the manifest of " + layer.name + " (" + from + ") is not an object of names: " + error;
        return false;
    }
    for (const auto& [name, hex] : members) {
        uint32_t id = 0;
        if (!ParseHexId(hex, id)) {
            error = "the manifest of " + layer.name + " (" + from + ") gives '" + name +
                    "' the ID '" + hex + "', not up to 8 hexadecimal digits";
            return false;
        }
        layer.manifest.emplace_back(name, id);
    }
    std::sort(layer.manifest.begin(), layer.manifest.end());
    layer.hasManifest = true;
    layer.manifestFrom = from;
    return true;
}

/// "<name>NN.R" and the like (.r, .red): the level NN and the component 0..3, or false.
bool LevelChannel(const std::string& channel, const std::string& name, int& level, int& component) {
    if (channel.size() < name.size() + 4 || channel.compare(0, name.size(), name) != 0)
        return false;
    size_t p = name.size();
    const size_t digits = p;
    level = 0;
    while (p < channel.size() && std::isdigit(static_cast<unsigned char>(channel[p])) &&
           p - digits < 4)
        level = level * 10 + (channel[p++] - '0');
    if (p - digits < 2 || p + 1 >= channel.size() || channel[p] != '.') return false;
    // R, G, B, A in either case, or spelt out as some writers do.
    const std::string tail = Lower(channel.substr(p + 1));
    static const char* const components[4][2] = {
        {"r", "red"}, {"g", "green"}, {"b", "blue"}, {"a", "alpha"}};
    for (component = 0; component < 4; ++component)
        if (tail == components[component][0] || tail == components[component][1]) return true;
    return false;
}

bool FindRanks(const OIIO::ImageSpec& spec, const std::string& imagePath, MatteLayer& layer,
               std::string& error) {
    std::map<int, std::vector<int>> levels;
    for (int c = 0; c < spec.nchannels; ++c) {
        int level = 0, component = 0;
        if (!LevelChannel(spec.channelnames[size_t(c)], layer.name, level, component)) continue;
        std::vector<int>& slots = levels[level];
        slots.resize(4, -1);
        slots[size_t(component)] = c;
    }
    if (levels.empty()) {
        error = imagePath + " declares the ID matte layer " + layer.name +
                " in its metadata, but has no channels " + layer.name + "00.R, .G, .B, .A";
        return false;
    }
    for (const auto& [level, slots] : levels) {
        for (int k = 0; k < 4; ++k) {
            const std::string component(1, "RGBA"[k]);
            char number[16];
            std::snprintf(number, sizeof number, "%02d", level);
            if (slots[size_t(k)] < 0) {
                error = imagePath + ": the ID matte layer " + layer.name + number + " lacks its " +
                        component + " channel";
                return false;
            }
            if (spec.channelformat(slots[size_t(k)]) != OIIO::TypeFloat) {
                error = imagePath + ": the channel " + layer.name + number + "." + component +
                        " is stored as " + spec.channelformat(slots[size_t(k)]).c_str() +
                        "; ID matte layers need 32-bit floats, or their IDs are lost";
                return false;
            }
        }
        layer.ranks.emplace_back(slots[0], slots[1]);
        layer.ranks.emplace_back(slots[2], slots[3]);
    }
    return true;
}

}  // namespace

std::string MatteLayer::NameOf(uint32_t id) const {
    for (const auto& [name, bits] : manifest)
        if (bits == id) return name;
    return "";
}

const char* MatteKindWords(MatteKind kind) {
    switch (kind) {
        case MatteKind::Object:
            return "object";
        case MatteKind::Material:
            return "material";
        case MatteKind::Asset:
            return "asset";
        case MatteKind::Other:
            break;
    }
    return "matte";
}

std::string IdHex(uint32_t id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08x", id);
    return buffer;
}

bool FindMatteLayers(const OIIO::ImageSpec& spec, const std::string& imagePath,
                     std::vector<MatteLayer>& layers, std::string& error) {
    layers.clear();
    // key -> field -> value
    std::map<std::string, std::map<std::string, std::string>> declared;
    for (const OIIO::ParamValue& p : spec.extra_attribs) {
        const std::string attribute = p.name().string();
        if (attribute.compare(0, std::char_traits<char>::length(Prefix), Prefix) != 0) continue;
        const std::string rest = attribute.substr(std::char_traits<char>::length(Prefix));
        const size_t slash = rest.find('/');
        if (slash == std::string::npos || slash == 0) continue;
        if (p.type() != OIIO::TypeString) continue;
        declared[rest.substr(0, slash)][rest.substr(slash + 1)] = p.get_string();
    }
    for (auto& [key, fields] : declared) {
        MatteLayer layer;
        layer.key = key;
        layer.name = fields["name"];
        if (layer.name.empty()) continue;  // not a layer declaration
        layer.kind = KindOf(layer.name);
        const std::string& hash = fields["hash"];
        if (!hash.empty() && hash != "MurmurHash3_32") {
            error = imagePath + ": the ID matte layer " + layer.name + " hashes its names with " +
                    hash + "; only MurmurHash3_32 is known";
            return false;
        }
        const std::string& conversion = fields["conversion"];
        if (!conversion.empty() && conversion != "uint32_to_float32") {
            error = imagePath + ": the ID matte layer " + layer.name + " stores its IDs as " +
                    conversion + "; only uint32_to_float32 is known";
            return false;
        }
        if (!FindRanks(spec, imagePath, layer, error)) return false;
        if (fields.count("manifest")) {
            if (!ParseManifest(fields["manifest"], "embedded", layer, error)) {
                error = imagePath + ": " + error;
                return false;
            }
        } else if (fields.count("manif_file")) {
            fs::path path;
            std::string text;
            if (!SidecarPath(imagePath, fields["manif_file"], path, error) ||
                !ReadText(path, text, error) || !ParseManifest(text, path.string(), layer, error))
                return false;
        }
        layers.push_back(std::move(layer));
    }
    std::sort(layers.begin(), layers.end(),
              [](const MatteLayer& a, const MatteLayer& b) { return a.name < b.name; });
    return true;
}

bool ReadTopIds(const ImageFile& image, const MatteLayer& layer, std::vector<uint32_t>& ids,
                std::string& error) {
    for (const auto& [id, coverage] : layer.ranks)
        for (int c : {id, coverage})
            if (c < 0 || c >= image.spec.nchannels || image.ChannelType(c) != OIIO::TypeFloat) {
                error = image.path + ": the ID matte layer " + layer.name +
                        " needs 32-bit float channels";
                return false;
            }
    const size_t n = image.PixelCount();
    ids.assign(n, 0);
    auto value = [&](int channel, size_t pixel) {
        uint32_t bits;
        std::memcpy(&bits, image.Value(channel, pixel), sizeof bits);
        return bits;
    };
    for (size_t i = 0; i < n; ++i) {
        float best = 0.0f;
        uint32_t top = 0;
        for (const auto& [id, coverage] : layer.ranks) {
            const float c = FloatFromBits(value(coverage, i));
            // NaN coverage is never the best; an earlier rank keeps a tie.
            if (c > best) {
                best = c;
                top = value(id, i);
            }
        }
        ids[i] = top;
    }
    return true;
}

const MatteLayer* ChooseMatteLayer(const std::vector<MatteLayer>& layers, MatteKind kind,
                                   const std::string& requested, const std::string& imagePath,
                                   const char* option, std::string& error) {
    std::vector<const MatteLayer*> candidates;
    for (const MatteLayer& layer : layers) {
        if (!requested.empty() && layer.name == requested) return &layer;
        if (requested.empty() ? layer.kind == kind : Lower(layer.name) == Lower(requested))
            candidates.push_back(&layer);
    }
    if (candidates.size() == 1) return candidates[0];
    const std::string what =
        requested.empty() ? std::string("of ") + MatteKindWords(kind) + "s" : "named " + requested;
    if (candidates.empty()) {
        std::string all;
        for (const MatteLayer& layer : layers) all += (all.empty() ? "" : ", ") + layer.name;
        error = imagePath + " has no ID matte layer " + what +
                (all.empty() ? " (it has none at all)" : " (it has " + all + ")");
    } else {
        std::string list;
        for (const MatteLayer* layer : candidates) list += (list.empty() ? "" : ", ") + layer->name;
        error = imagePath + " has several ID matte layers " + what + " (" + list +
                "); choose one with " + option;
    }
    return nullptr;
}

bool ResolveMatteNames(const MatteLayer& layer, const std::vector<std::string>& patterns,
                       const std::string& imagePath, std::vector<uint32_t>& ids,
                       std::vector<std::string>& selectedNames, std::string& error) {
    ids.clear();
    selectedNames.clear();
    if (!layer.hasManifest) {
        for (const std::string& pattern : patterns) {
            if (HasWildcard(pattern)) {
                error = imagePath + ": the ID matte layer " + layer.name +
                        " has no manifest of names, so the pattern '" + pattern +
                        "' cannot be matched; give whole names";
                return false;
            }
            ids.push_back(NameIdBits(pattern));
            selectedNames.push_back(pattern);
        }
        return true;
    }
    std::vector<bool> chosen(layer.manifest.size(), false);
    for (const std::string& pattern : patterns) {
        bool any = false;
        for (size_t k = 0; k < layer.manifest.size(); ++k)
            if (MatchesPattern(pattern, layer.manifest[k].first)) chosen[k] = any = true;
        if (any) continue;
        std::vector<std::string> names;
        for (const auto& entry : layer.manifest) names.push_back(entry.first);
        const std::vector<std::string> closest = ClosestNames(pattern, names);
        error = imagePath + ": no " + MatteKindWords(layer.kind) + " in " + layer.name +
                " is named '" + pattern + "'";
        if (!closest.empty()) {
            error += "; the closest names are ";
            for (size_t k = 0; k < closest.size(); ++k)
                error += (k ? ", '" : "'") + closest[k] + "'";
        } else if (names.empty()) {
            error += "; its manifest lists no names";
        } else {
            error += "; it has " + std::to_string(names.size()) + " names, such as ";
            for (size_t k = 0; k < names.size() && k < 5; ++k)
                error += (k ? ", '" : "'") + names[k] + "'";
            error += " (see selvane ids)";
        }
        return false;
    }
    for (size_t k = 0; k < layer.manifest.size(); ++k)
        if (chosen[k]) {
            ids.push_back(layer.manifest[k].second);
            selectedNames.push_back(layer.manifest[k].first);
        }
    return true;
}
