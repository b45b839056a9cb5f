#pragma once
/// ID mattes as renderers store them in EXR: layers `<name>00`, `<name>01`, …
/// whose RGBA hold (ID, coverage, ID, coverage), names hashed into the IDs, and
/// the layer's metadata `cryptomatte/<key>/name|hash|conversion|manifest|manif_file`.

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/image_file.h"

/// What the layer's items are, judged from its name (…CryptoObject, …CryptoMaterial).
enum class MatteKind { Object, Material, Asset, Other };

struct MatteLayer {
    std::string key;   ///< the metadata key, e.g. "3ae39a5"
    std::string name;  ///< e.g. "ViewLayer.CryptoObject"
    MatteKind kind = MatteKind::Other;
    /// File channels of each (ID, coverage) pair, best-covered rank first.
    std::vector<std::pair<int, int>> ranks;
    bool hasManifest = false;
    std::string manifestFrom;  ///< "embedded" or the sidecar's path
    /// Names and the ID bits they hash to, sorted by name.
    std::vector<std::pair<std::string, uint32_t>> manifest;

    /// The manifest's name of the ID, or empty.
    std::string NameOf(uint32_t id) const;
};

/// "object", "material", "asset" or "matte".
const char* MatteKindWords(MatteKind kind);

/// Finds the layers the file's metadata declares and their channels, and reads
/// their manifests (sidecars relative to `imagePath`'s folder). False with
/// `error` naming the file and the problem: a declared layer without channels, a
/// hash or conversion other than the standard ones, IDs stored as half floats, a
/// manifest that is not an object of names, a sidecar that cannot be read or
/// that names a path outside the image's folder.
bool FindMatteLayers(const OIIO::ImageSpec& spec, const std::string& imagePath,
                     std::vector<MatteLayer>& layers, std::string& error);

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
/// `selectedNames` gets the names chosen, in the manifest's order.
bool ResolveMatteNames(const MatteLayer& layer, const std::vector<std::string>& patterns,
                       const std::string& imagePath, std::vector<uint32_t>& ids,
                       std::vector<std::string>& selectedNames, std::string& error);

/// Eight lower-case hexadecimal digits, as manifests write IDs.
std::string IdHex(uint32_t id);
