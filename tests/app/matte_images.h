#pragma once
// EXR frames with an ID matte layer, drawn as ASCII art: each character stands
// for the (name, coverage) entries of its pixels, in the order they are stored.

#include <map>
#include <string>
#include <vector>

#include "test_images.h"

struct MatteEntry {
    std::string name;
    float coverage;
};

enum class ManifestForm { Embedded, Sidecar, None };

struct MatteFrame {
    std::vector<std::string> art;                    ///< one string per row
    std::map<char, std::vector<MatteEntry>> legend;  ///< unlisted characters: no entry
    std::string layer = "ViewLayer.CryptoObject";
    std::string key = "3ae39a5";
    ManifestForm manifest = ManifestForm::Embedded;
    std::vector<std::string> extraNames;  ///< in the manifest but on no pixel
    /// An IndexOB pass too: the character's value in this map, 0 elsewhere.
    std::map<char, int> objectIndex;
    int levels = 1;  ///< RGBA layers, two entries each
    /// How the components are spelt after the layer's name and level.
    std::vector<std::string> components = {".R", ".G", ".B", ".A"};
    /// The manifest writes each name's plain hash, as some renderers do, not the
    /// ID its pixels hold.
    bool plainHashes = false;
    /// Written as the manifest instead of one made from the names, when set.
    std::string manifestText;
    TestWindow window;  ///< where the pixels sit
};

/// Writes the frame to `path` (plain R, G, B, A colour, mid grey, plus the
/// layer); a sidecar manifest goes beside it as `<file>.manifest.json`.
void WriteMatteFrame(const std::string& path, const MatteFrame& frame);

/// The manifest JSON of the names, IDs as the layer stores them (or, with
/// `plainHashes`, each name's plain hash).
std::string ManifestJson(const std::vector<std::string>& names, bool plainHashes = false);
