#include "matte_images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "files/murmur_hash.h"
#include "test_images.h"

std::string ManifestJson(const std::vector<std::string>& names, bool plainHashes) {
    std::string json = "{";
    for (const std::string& name : names) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x",
                      plainHashes ? MurmurHash3_32(name.data(), name.size()) : NameIdBits(name));
        json += (json.size() > 1 ? ",\"" : "\"") + name + "\":\"" + hex + "\"";
    }
    return json + "}";
}

void WriteMatteFrame(const std::string& path, const MatteFrame& f) {
    const int height = int(f.art.size());
    const int width = height ? int(f.art[0].size()) : 0;
    std::vector<std::string> names = {"R", "G", "B", "A"};
    for (int level = 0; level < f.levels; ++level) {
        char number[16];
        std::snprintf(number, sizeof number, "%02d", level);
        for (const std::string& c : f.components) names.push_back(f.layer + number + c);
    }
    if (!f.objectIndex.empty()) names.push_back("ViewLayer.IndexOB.X");
    TestImage image = MakeImage(width, height, names, OIIO::TypeFloat);
    std::set<std::string> all(f.extraNames.begin(), f.extraNames.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) image.At(x, y, c) = 0.5;
            image.At(x, y, 3) = 1.0;
            const char ch = f.art[size_t(y)][size_t(x)];
            auto entries = f.legend.find(ch);
            if (entries != f.legend.end()) {
                ASSERT_LE(entries->second.size(), size_t(2 * f.levels));
                for (size_t k = 0; k < entries->second.size(); ++k) {
                    const MatteEntry& e = entries->second[k];
                    all.insert(e.name);
                    image.At(x, y, 4 + int(2 * k)) = FloatFromBits(NameIdBits(e.name));
                    image.At(x, y, 5 + int(2 * k)) = e.coverage;
                }
            }
            if (!f.objectIndex.empty()) {
                auto index = f.objectIndex.find(ch);
                image.At(x, y, image.Channels() - 1) =
                    index == f.objectIndex.end() ? 0 : index->second;
            }
        }
    const std::string json =
        f.manifestText.empty()
            ? ManifestJson(std::vector<std::string>(all.begin(), all.end()), f.plainHashes)
            : f.manifestText;
    const std::string prefix = "cryptomatte/" + f.key + "/";
    std::vector<std::pair<std::string, std::string>> metadata = {
        {prefix + "name", f.layer},
        {prefix + "hash", "MurmurHash3_32"},
        {prefix + "conversion", "uint32_to_float32"}};
    if (f.manifest == ManifestForm::Embedded) metadata.push_back({prefix + "manifest", json});
    if (f.manifest == ManifestForm::Sidecar) {
        const std::string sidecar = path + ".manifest.json";
        std::ofstream(sidecar) << json;
        metadata.push_back({prefix + "manif_file", sidecar.substr(sidecar.find_last_of('/') + 1)});
    }
    WriteTestImage(path, image, metadata, f.window);
}
