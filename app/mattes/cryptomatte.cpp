#include "mattes/cryptomatte.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_set>

#include "files/json_text.h"
#include "files/murmur_hash.h"
#include "files/plain_text.h"
#include "frames/memory_budget.h"
#include "mattes/name_pattern.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* Prefix = "cryptomatte/";
// A manifest lists names; anything far larger is not one.
constexpr std::uintmax_t LargestManifest = 256u << 20;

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

/// Up to this many characters of a manifest's own text go into a message: the
/// file may not be a manifest at all, and is not ours to show.
constexpr size_t QuotedCharacters = 8;
/// What one manifest entry takes once read: the name and ID in the sorted list
/// (with its growth), the look-up by ID, and what a listing keeps of it
/// (measured: about 170 bytes an entry for `ids` on 1.6 million names).
constexpr double EntryBytes = 200;

/// The sidecar's path beside the image, lexically. The name comes from the file,
/// so it may only reach down into the image's own folder.
bool SidecarPath(const std::string& imagePath, const std::string& name, fs::path& path,
                 std::string& error) {
    const fs::path relative = fs::path(name).lexically_normal();
    bool escapes = relative.empty() || relative.is_absolute() || relative.has_root_name();
    for (const fs::path& part : relative)
        if (part == "..") escapes = true;
    if (escapes) {
        error = imagePath + " names the manifest file '" + TextExcerpt(name, 64) +
                "', which is not a path inside the image's folder; it was not read";
        return false;
    }
    const fs::path folder = fs::path(imagePath).parent_path();
    path = (folder.empty() ? fs::path(".") : folder) / relative;
    return true;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

/// Opens the sidecar for reading only when, with every link followed, it is a
/// regular file inside the image's folder. The resolved path is then walked from
/// the folder one component at a time without following links, so nothing
/// swapped in after the check is read either.
bool OpenSidecar(const std::string& imagePath, const std::string& name, const fs::path& path,
                 Descriptor& file, std::string& error) {
    const fs::path imageFolder = fs::path(imagePath).parent_path().empty()
                                     ? fs::path(".")
                                     : fs::path(imagePath).parent_path();
    errno = 0;
    char* folderReal = ::realpath(imageFolder.c_str(), nullptr);
    char* fileReal = folderReal ? ::realpath(path.c_str(), nullptr) : nullptr;
    const int why = errno;
    const std::string folder = folderReal ? folderReal : "";
    const std::string target = fileReal ? fileReal : "";
    std::free(folderReal);
    std::free(fileReal);
    if (folder.empty() || target.empty()) {
        error = "cannot read the manifest " + path.string() + ": " + std::strerror(why);
        return false;
    }
    const std::string inside = folder == "/" ? folder : folder + "/";
    if (target.compare(0, inside.size(), inside) != 0 || target.size() == inside.size()) {
        error = imagePath + " names the manifest file '" + TextExcerpt(name, 64) +
                "', which is not a path inside the image's folder once its links are "
                "followed; it was not read";
        return false;
    }
    Descriptor at;
    at.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> parts;
    for (const fs::path& part : fs::path(target.substr(inside.size()))) parts.push_back(part);
    for (size_t k = 0; at.fd >= 0 && k < parts.size(); ++k) {
        const bool last = k + 1 == parts.size();
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(at.fd, parts[k].c_str(), flags);
        ::close(at.fd);
        at.fd = next;
    }
    if (at.fd < 0) {
        error = errno == ELOOP || errno == ENOTDIR
                    ? imagePath + " names the manifest file '" + TextExcerpt(name, 64) +
                          "', which changed into a link while it was read; it was not read"
                    : "cannot read the manifest " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(at.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the manifest " + path.string() +
                " is not a regular file (a folder, device, FIFO or socket); it was not read";
        return false;
    }
    std::swap(file.fd, at.fd);
    return true;
}

bool ReadText(int fd, const fs::path& path, double memoryLimit, std::string& text,
              std::string& error) {
    struct stat st {};
    const double size = ::fstat(fd, &st) == 0 ? double(st.st_size) : 0;
    if (size > double(LargestManifest) || size > memoryLimit) {
        error = "the manifest " + path.string() + " is " + std::to_string(uintmax_t(size)) +
                " bytes, too large for a list of names in the memory the run may use (" +
                MemoryText(std::min(memoryLimit, double(LargestManifest))) + ")";
        return false;
    }
    text.clear();
    text.reserve(size_t(size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read the manifest " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        // A file that grows while it is read is still held to the limit.
        if (double(text.size()) + double(n) > std::min(memoryLimit, double(LargestManifest))) {
            error = "the manifest " + path.string() +
                    " grew too large for a list of names while it was read";
            return false;
        }
        text.append(buffer, size_t(n));
    }
    return true;
}

bool ParseManifest(const std::string& text, const std::string& from, double memoryLimit,
                   MatteLayer& layer, std::string& error) {
    double bytes = double(text.size());
    const std::string where = "the manifest of " + layer.name + " (" + from + ")";
    const bool parsed = VisitStringObject(
        text,
        [&](std::string& name, std::string& hex, std::string& failure) {
            uint32_t id = 0;
            if (!ParseHexId(hex, id)) {
                failure = where + " gives '" + TextExcerpt(name, QuotedCharacters) +
                          "' an ID that is not up to 8 hexadecimal digits";
                return false;
            }
            bytes += EntryBytes + (name.size() > 15 ? double(name.size() + 1) : 0);
            if (bytes > memoryLimit) {
                failure = where + " holds more names than fit in the memory the run may use (" +
                          MemoryText(memoryLimit) + ")";
                return false;
            }
            layer.manifest.emplace_back(std::move(name), PixelIdBits(id));
            return true;
        },
        error);
    if (!parsed) {
        if (error.rfind(where, 0) != 0) error = where + " is not an object of names: " + error;
        layer.manifest.clear();
        return false;
    }
    std::sort(layer.manifest.begin(), layer.manifest.end());
    layer.manifest.erase(std::unique(layer.manifest.begin(), layer.manifest.end()),
                         layer.manifest.end());
    for (size_t k = 0; k + 1 < layer.manifest.size();) {
        size_t end = k + 1;
        while (end < layer.manifest.size() && layer.manifest[end].first == layer.manifest[k].first)
            ++end;
        if (end - k > 1) {
            DuplicateName d;
            d.name = layer.manifest[k].first;
            const uint32_t own = NameIdBits(d.name);
            for (size_t j = k; j < end; ++j) {
                d.ids.push_back(layer.manifest[j].second);
                if (layer.manifest[j].second == own) {
                    d.resolved = true;
                    d.kept = own;
                }
            }
            layer.duplicates.push_back(std::move(d));
        }
        k = end;
    }
    // A resolved duplicate keeps only the ID that is its name's hash; the others
    // stand for no name, as in a manifest that never listed them.
    if (!layer.duplicates.empty()) {
        std::unordered_map<std::string, uint32_t> kept;
        for (const DuplicateName& d : layer.duplicates)
            if (d.resolved) kept.emplace(d.name, d.kept);
        layer.manifest.erase(std::remove_if(layer.manifest.begin(), layer.manifest.end(),
                                            [&](const std::pair<std::string, uint32_t>& e) {
                                                auto it = kept.find(e.first);
                                                return it != kept.end() && it->second != e.second;
                                            }),
                             layer.manifest.end());
    }
    layer.hasManifest = true;
    layer.manifestFrom = from;
    layer.IndexManifest();
    return true;
}

/// The component of "R", "g", "Blue", "alpha" and the like: 0..3, or -1.
int ComponentOf(const std::string& tail) {
    // R, G, B, A in either case, or spelt out as some writers do.
    const std::string lower = Lower(tail);
    static const char* const components[4][2] = {
        {"r", "red"}, {"g", "green"}, {"b", "blue"}, {"a", "alpha"}};
    for (int component = 0; component < 4; ++component)
        if (lower == components[component][0] || lower == components[component][1])
            return component;
    return -1;
}

struct LevelSlot {
    int level;
    int component;
    int channel;
};

/// Every channel "<name>NN.R" (2 to 4 digits, and the like: .r, .red) under each
/// name it can belong to, found in one pass however many layers are declared. A
/// name may end in digits itself, so "Crypto100.R" stands under "Crypto1" (level
/// 00) and "Crypto" (level 100).
std::unordered_map<std::string, std::vector<LevelSlot>> LevelChannels(const OIIO::ImageSpec& spec) {
    std::unordered_map<std::string, std::vector<LevelSlot>> byName;
    for (int c = 0; c < spec.nchannels; ++c) {
        const std::string& channel = spec.channelnames[size_t(c)];
        const size_t dot = channel.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        const int component = ComponentOf(channel.substr(dot + 1));
        if (component < 0) continue;
        size_t digits = 0;
        while (digits < dot && digits < 4 &&
               std::isdigit(static_cast<unsigned char>(channel[dot - 1 - digits])))
            ++digits;
        for (size_t k = 2; k <= digits; ++k) {
            if (dot - k == 0) continue;  // the name itself is never empty
            int level = 0;
            for (size_t j = dot - k; j < dot; ++j) level = level * 10 + (channel[j] - '0');
            byName[channel.substr(0, dot - k)].push_back({level, component, c});
        }
    }
    return byName;
}

bool FindRanks(const OIIO::ImageSpec& spec, const std::string& imagePath,
               const std::unordered_map<std::string, std::vector<LevelSlot>>& channels,
               MatteLayer& layer, std::string& error) {
    std::map<int, std::vector<int>> levels;
    if (auto found = channels.find(layer.name); found != channels.end())
        for (const LevelSlot& slot : found->second) {
            std::vector<int>& slots = levels[slot.level];
            slots.resize(4, -1);
            slots[size_t(slot.component)] = slot.channel;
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

const std::string& MatteLayer::NameOf(uint32_t id) const {
    static const std::string none;
    auto it = byId_.find(id);
    return it == byId_.end() ? none : manifest[it->second].first;
}

void MatteLayer::IndexManifest() {
    byId_.clear();
    byId_.reserve(manifest.size());
    for (size_t k = 0; k < manifest.size(); ++k) byId_.emplace(manifest[k].second, k);
}

std::string DuplicateText(const MatteLayer& layer, const DuplicateName& d) {
    std::string ids;
    for (size_t k = 0; k < d.ids.size(); ++k)
        ids += (k == 0 ? "" : k + 1 == d.ids.size() ? " and " : ", ") + IdHex(d.ids[k]);
    std::string text = "the manifest of " + layer.name + " names '" + d.name + "' " +
                       (d.ids.size() == 2 ? "twice" : std::to_string(d.ids.size()) + " times") +
                       ", with the IDs " + ids;
    if (d.resolved)
        text += "; only " + IdHex(d.kept) +
                " is the name's hash, so it alone stands for the name and the pixels of the "
                "other are left out";
    else
        text += ", and none is the name's hash, so the pixels of '" + d.name +
                "' cannot be told from another's";
    return text;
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

namespace {

using Declarations = std::map<std::string, std::map<std::string, std::string>>;

/// key -> field -> value, from the metadata `cryptomatte/<key>/<field>`.
Declarations DeclaredLayers(const OIIO::ImageSpec& spec) {
    Declarations declared;
    for (const OIIO::ParamValue& p : spec.extra_attribs) {
        const std::string attribute = p.name().string();
        if (attribute.compare(0, std::char_traits<char>::length(Prefix), Prefix) != 0) continue;
        const std::string rest = attribute.substr(std::char_traits<char>::length(Prefix));
        const size_t slash = rest.find('/');
        if (slash == std::string::npos || slash == 0) continue;
        if (p.type() != OIIO::TypeString) continue;
        declared[rest.substr(0, slash)][rest.substr(slash + 1)] = p.get_string();
    }
    return declared;
}

/// Bytes a manifest takes once read: its text while it is parsed, names too long
/// to be held in place (never more than the text), and its entries, four quotes
/// each.
double ManifestBytes(double textBytes, double quotes) {
    return 2 * textBytes + quotes / 4 * EntryBytes;
}

double TextManifestBytes(const std::string& text) {
    return ManifestBytes(double(text.size()), double(std::count(text.begin(), text.end(), '"')));
}

}  // namespace

double ManifestMemory(const OIIO::ImageSpec& spec, const std::string& imagePath) {
    double bytes = 0;
    for (auto& [key, fields] : DeclaredLayers(spec)) {
        if (fields["name"].empty()) continue;
        if (fields.count("manifest")) {
            bytes += TextManifestBytes(fields["manifest"]);
        } else if (fields.count("manif_file")) {
            // Counted as it streams past, so the estimate holds no copy of it.
            fs::path path;
            std::string ignored;
            Descriptor file;
            if (!SidecarPath(imagePath, fields["manif_file"], path, ignored) ||
                !OpenSidecar(imagePath, fields["manif_file"], path, file, ignored))
                continue;
            double size = 0, quotes = 0;
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                size += double(n);
                quotes += double(std::count(buffer, buffer + n, '"'));
                if (size > double(LargestManifest)) break;  // refused once read
            }
            bytes += ManifestBytes(size, quotes);
        }
    }
    return bytes;
}

double ManifestMemory(const std::string& imagePath) {
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(imagePath);
    if (!in) {
        OIIO::geterror();
        return 0;
    }
    const double bytes = ManifestMemory(in->spec(), imagePath);
    in->close();
    return bytes;
}

bool FindMatteLayers(const OIIO::ImageSpec& spec, const std::string& imagePath,
                     std::vector<MatteLayer>& layers, std::string& error, double memoryLimit) {
    layers.clear();
    Declarations declared = DeclaredLayers(spec);
    const auto channels = LevelChannels(spec);
    double room = memoryLimit;  // what the manifests read so far leave
    for (auto& [key, fields] : declared) {
        MatteLayer layer;
        layer.key = key;
        layer.name = fields["name"];
        if (layer.name.empty()) continue;  // not a layer declaration
        layer.kind = KindOf(layer.name);
        const std::string& hash = fields["hash"];
        if (!hash.empty() && hash != "MurmurHash3_32") {
            error = imagePath + ": the ID matte layer " + layer.name + " hashes its names with " +
                    TextExcerpt(hash, 32) + "; only MurmurHash3_32 is known";
            return false;
        }
        const std::string& conversion = fields["conversion"];
        if (!conversion.empty() && conversion != "uint32_to_float32") {
            error = imagePath + ": the ID matte layer " + layer.name + " stores its IDs as " +
                    TextExcerpt(conversion, 32) + "; only uint32_to_float32 is known";
            return false;
        }
        if (!FindRanks(spec, imagePath, channels, layer, error)) return false;
        if (fields.count("manifest")) {
            if (!ParseManifest(fields["manifest"], "embedded", room, layer, error)) {
                error = imagePath + ": " + error;
                return false;
            }
        } else if (fields.count("manif_file")) {
            fs::path path;
            std::string text;
            Descriptor file;
            if (!SidecarPath(imagePath, fields["manif_file"], path, error) ||
                !OpenSidecar(imagePath, fields["manif_file"], path, file, error) ||
                !ReadText(file.fd, path, room, text, error) ||
                !ParseManifest(text, path.string(), room, layer, error))
                return false;
        }
        room -= double(layer.manifest.size()) * EntryBytes;
        layers.push_back(std::move(layer));
    }
    std::sort(layers.begin(), layers.end(),
              [](const MatteLayer& a, const MatteLayer& b) { return a.name < b.name; });
    return true;
}

namespace {

bool CheckRankChannels(const ImageFile& image, const MatteLayer& layer, std::string& error) {
    for (const auto& [id, coverage] : layer.ranks)
        for (int c : {id, coverage})
            if (c < 0 || c >= image.spec.nchannels || image.ChannelType(c) != OIIO::TypeFloat) {
                error = image.path + ": the ID matte layer " + layer.name +
                        " needs 32-bit float channels";
                return false;
            }
    return true;
}

}  // namespace

bool ReadCoverage(const ImageFile& image, const MatteLayer& layer, const std::vector<uint32_t>& ids,
                  std::vector<float>& coverage, std::string& error, std::vector<size_t>* touched) {
    if (!CheckRankChannels(image, layer, error)) return false;
    std::unordered_map<uint32_t, size_t> chosen;
    chosen.reserve(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) chosen.emplace(ids[k], k);
    if (touched) touched->assign(ids.size(), 0);
    const size_t n = image.PixelCount();
    coverage.assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (const auto& [idChannel, coverageChannel] : layer.ranks) {
            uint32_t id, bits;
            std::memcpy(&id, image.Value(idChannel, i), sizeof id);
            auto it = chosen.find(id);
            if (it == chosen.end()) continue;
            std::memcpy(&bits, image.Value(coverageChannel, i), sizeof bits);
            const float c = FloatFromBits(bits);
            if (!std::isfinite(c)) continue;
            sum += c;
            if (touched && c > 0.0f) ++(*touched)[it->second];
        }
        coverage[i] = sum;
    }
    return true;
}

bool ReadTopIds(const ImageFile& image, const MatteLayer& layer, std::vector<uint32_t>& ids,
                std::string& error) {
    if (!CheckRankChannels(image, layer, error)) return false;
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
                       std::vector<std::string>& selectedNames, std::string& error,
                       std::vector<std::string>* warnings) {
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
        names.reserve(layer.manifest.size());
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
    // A duplicate never widens a selection silently: its hash decides, or nothing does.
    for (const DuplicateName& d : layer.duplicates) {
        const auto first = std::lower_bound(layer.manifest.begin(), layer.manifest.end(),
                                            std::make_pair(d.name, uint32_t(0)));
        if (first == layer.manifest.end() || !chosen[size_t(first - layer.manifest.begin())])
            continue;
        if (!d.resolved) {
            error = imagePath + ": " + DuplicateText(layer, d) +
                    "; it is not selected (fix the manifest, or choose by another name)";
            return false;
        }
        if (warnings) warnings->push_back(imagePath + ": " + DuplicateText(layer, d));
    }
    for (size_t k = 0; k < layer.manifest.size(); ++k)
        if (chosen[k]) {
            ids.push_back(layer.manifest[k].second);
            selectedNames.push_back(layer.manifest[k].first);
        }
    return true;
}
