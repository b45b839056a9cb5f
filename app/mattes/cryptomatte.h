#pragma once
/// ID mattes as renderers store them in EXR: layers `<name>00`, `<name>01`, …
/// whose RGBA hold (ID, coverage, ID, coverage), names hashed into the IDs, and
/// the layer's metadata `cryptomatte/<key>/name|hash|conversion|manifest|manif_file`.

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frames/image_file.h"

/// What the layer's items are, judged from its name (…CryptoObject, …CryptoMaterial).
enum class MatteKind { Object, Material, Asset, Other };

/// A name the manifest lists more than once with different IDs. A name's ID is
/// its hash, so when exactly one of them is, that one stands for the name and the
/// others are left out; when none is, the name cannot be told apart and selecting
/// it is refused.
struct DuplicateName {
    std::string name;
    std::vector<uint32_t> ids;  ///< as the pixels hold them, in the manifest's order
    bool resolved = false;      ///< one of them is the name's hash
    uint32_t kept = 0;          ///< that one, when resolved
};

struct MatteLayer {
    std::string key;   ///< the metadata key, e.g. "3ae39a5"
    std::string name;  ///< e.g. "ViewLayer.CryptoObject"
    MatteKind kind = MatteKind::Other;
    /// File channels of each (ID, coverage) pair, best-covered rank first.
    std::vector<std::pair<int, int>> ranks;
    bool hasManifest = false;
    std::string manifestFrom;  ///< "embedded" or the sidecar's path
    /// Names and the IDs their pixels hold, sorted by name (then ID). A manifest
    /// may write an ID as the plain hash; it is kept here as the pixels hold it.
    std::vector<std::pair<std::string, uint32_t>> manifest;
    /// Names listed more than once with different IDs.
    std::vector<DuplicateName> duplicates;

    /// The manifest's name of the ID, or empty. A hashed look-up.
    const std::string& NameOf(uint32_t id) const;

    /// Indexes the manifest by ID; FindMatteLayers does it, callers that fill
    /// `manifest` themselves call it after.
    void IndexManifest();

  private:
    std::unordered_map<uint32_t, size_t> byId_;  ///< ID -> its first entry in `manifest`
};

/// "object", "material", "asset" or "matte".
const char* MatteKindWords(MatteKind kind);

/// Finds the layers the file's metadata declares and their channels, and reads
/// their manifests (sidecars relative to `imagePath`'s folder). False with
/// `error` naming the file and the problem: a declared layer without channels, a
/// hash or conversion other than the standard ones, IDs stored as half floats, a
/// manifest that is not an object of names or would take more memory than
/// `memoryLimit` bytes once read, a sidecar that cannot be read or that is not a
/// regular file inside the image's folder once links are followed. Messages
/// quote no more than the first characters of what a manifest holds.
bool FindMatteLayers(const OIIO::ImageSpec& spec, const std::string& imagePath,
                     std::vector<MatteLayer>& layers, std::string& error,
                     double memoryLimit = 1e18);

/// Bytes the manifests the metadata declares take in memory once read, from
/// their sizes alone (an embedded one's text, a sidecar's file size; a sidecar
/// that cannot be looked at counts nothing, and fails once read).
double ManifestMemory(const OIIO::ImageSpec& spec, const std::string& imagePath);
/// The same from the file's header; 0 when it cannot be read (reading it fails later).
double ManifestMemory(const std::string& imagePath);

/// Per pixel of `image`, the coverage of the `ids` summed over every rank (in
/// float, rank by rank, as a compositor adds them; NaN and infinite coverage
/// count as none). With `touched`, the pixels each ID covers at all. False with
/// `error` set when a channel of the layer is not a 32-bit float in `image`.
bool ReadCoverage(const ImageFile& image, const MatteLayer& layer, const std::vector<uint32_t>& ids,
                  std::vector<float>& coverage, std::string& error,
                  std::vector<size_t>* touched = nullptr);

/// Coverage of at least this much makes a pixel part of a name selection.
constexpr float SelectedCoverage = 0.5f;

/// The ID of each pixel of `image` (the file the layer was found in): the one
/// with the highest coverage there (the earlier rank on a tie), 0 where no ID
/// covers the pixel. False with `error` set when a channel of the layer is not a
/// 32-bit float in `image`.
bool ReadTopIds(const ImageFile& image, const MatteLayer& layer, std::vector<uint32_t>& ids,
                std::string& error);

/// The layer of that kind, or the one named `requested` (its metadata name, any
/// case). Null with `error` listing the candidates when there is none or several.
const MatteLayer* ChooseMatteLayer(const std::vector<MatteLayer>& layers, MatteKind kind,
                                   const std::string& requested, const std::string& imagePath,
                                   const char* option, std::string& error);

/// The IDs the patterns select in the layer: with a manifest, every name a
/// pattern matches (a pattern matching none is an error listing the closest
/// names); without one, each whole name hashed (wildcards are then an error).
/// `selectedNames` gets the names chosen, in the manifest's order, one per ID.
/// A chosen name the manifest lists twice takes the ID that is its hash, with a
/// line in `warnings`; when neither is, it is an error.
bool ResolveMatteNames(const MatteLayer& layer, const std::vector<std::string>& patterns,
                       const std::string& imagePath, std::vector<uint32_t>& ids,
                       std::vector<std::string>& selectedNames, std::string& error,
                       std::vector<std::string>* warnings = nullptr);

/// What a duplicate name means, in words: "names 'Tree' twice (IDs …); …".
std::string DuplicateText(const MatteLayer& layer, const DuplicateName& duplicate);

/// Eight lower-case hexadecimal digits, as manifests write IDs.
std::string IdHex(uint32_t id);
