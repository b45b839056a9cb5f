// selvane ids: the inventory of a frame's ID passes and ID matte layers.

#include <gtest/gtest.h>

#include "app/cryptomatte.h"
#include "app/murmur_hash.h"
#include "json_check.h"
#include "matte_images.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

MatteFrame Shot() {
    MatteFrame m;
    m.art = {"TTR.", "SRRT"};
    m.legend = {{'T', {{"Rock", 0.4f}, {"Tree_01", 0.6f}}},
                {'R', {{"Tree_02", 0.2f}, {"Rock", 0.8f}}},
                {'S', {{"Sky", 1.0f}}}};
    m.objectIndex = {{'T', 2}, {'R', 5}, {'S', 7}};
    m.extraNames = {"Lamp"};
    return m;
}

TEST(IdsCommand, ListsEveryPassWithCountsBoxesAndNames) {
    ScratchDir dir;
    WriteMatteFrame(dir / "f.exr", Shot());
    RunResult run = RunSelvane({"ids", dir / "f.exr"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& line : std::vector<std::string>{
             "4 x 2", "object IDs in ViewLayer.IndexOB.X", "  2      3         0,0 - 3,1",
             "  5      3         1,0 - 2,1", "ID matte of objects in ViewLayer.CryptoObject",
             IdHex(NameIdBits("Rock")) + "  Rock     3         1,0 - 2,1",
             "pixels covered by no ID: 1", "in the manifest but on no pixel: Lamp Tree_02"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

    run = RunSelvane({"ids", dir / "f.exr", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<JsonValue> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u);
    const JsonValue& passes = lines[0]["passes"];
    ASSERT_EQ(passes.items.size(), 2u);
    EXPECT_EQ(passes.items[0]["kind"].text, "object IDs");
    ASSERT_EQ(passes.items[0]["ids"].items.size(), 4u);  // 0, 2, 5, 7
    const JsonValue& matte = passes.items[1];
    EXPECT_EQ(matte["source"].text, "ViewLayer.CryptoObject");
    EXPECT_EQ(matte["uncovered_pixels"].number, 1);
    ASSERT_EQ(matte["unseen_names"].items.size(), 2u);
    EXPECT_EQ(matte["unseen_names"].items[0].text, "Lamp");
    ASSERT_EQ(matte["ids"].items.size(), 3u);  // Tree_02 is never the best covered
    size_t pixels = 0;
    for (const JsonValue& id : matte["ids"].items) {
        pixels += size_t(id["pixels"].number);
        EXPECT_EQ(id["name"].kind, JsonValue::String);
        EXPECT_EQ(id["box"].items.size(), 4u);
    }
    EXPECT_EQ(pixels, 7u);

    // IDs from an image beside the frame, as apply takes them; 'none' leaves a pass out.
    TestImage sidecar = MakeImage(4, 2, {"Y"}, OIIO::TypeDesc::UINT16);
    for (int x = 0; x < 4; ++x) sidecar.At(x, 1, 0) = 300;
    WriteTestImage(dir / "ids.png", sidecar);
    run = RunSelvane({"ids", dir / "f.exr", "--object-ids", dir / "ids.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("object IDs in " + (dir / "ids.png") + " Y:"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  300    4         0,1 - 3,1"), std::string::npos) << run.out;
    run = RunSelvane({"ids", dir / "f.exr", "--object-channel", "none", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(JsonLines(run.out).at(0)["passes"].items.size(), 1u) << run.out;
    WriteTestImage(dir / "small.png", MakeImage(2, 2, {"Y"}, OIIO::TypeDesc::UINT16));
    run = RunSelvane({"ids", dir / "f.exr", "--object-ids", dir / "small.png"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("must match the frame"), std::string::npos) << run.err;

    // A sequence lists the frame asked for, else its first frame on disk.
    WriteMatteFrame(dir / "s.0007.exr", Shot());
    run = RunSelvane({"ids", dir / "s.####.exr"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(dir / "s.0007.exr: 4 x 2", 0), 0u) << run.out;
    run = RunSelvane({"ids", dir / "s.####.exr", "--frame", "8"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("s.0008.exr"), std::string::npos) << run.err;

    run = RunSelvane({"ids", dir / "missing.exr"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("missing.exr"), std::string::npos);
}

}  // namespace
