// Source regions the host works out itself: several IDs and names, handed to the
// filter through its ID channel and put back afterwards.

#include "mattes/id_selection.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "matte_images.h"
#include "run_selvane.h"

namespace {

TEST(IdLists, ListsAndRangesOfIds) {
    struct Case {
        const char* text;
        std::vector<uint32_t> expected;
    };
    // The result is sorted and holds each ID once, whatever the order typed: " 5 , 2, 5 " gives 2,
    // 5, and in "0-2,1" the 1 is already part of the range.
    const Case cases[] = {{"2", {2}},
                          {"2,5,10-12", {2, 5, 10, 11, 12}},
                          {" 5 , 2, 5 ", {2, 5}},
                          {"0-2,1", {0, 1, 2}},
                          {"255", {255}}};
    for (const Case& c : cases) {
        std::vector<uint32_t> ids;
        std::string error;
        ASSERT_TRUE(ParseIdList(c.text, 255, ids, error)) << c.text << ": " << error;
        EXPECT_EQ(ids, c.expected) << c.text;
    }
    std::vector<uint32_t> ids;
    std::string error;
    // Both ends of a range and the limit itself count, so 0-65535 yields 65536 IDs.
    ASSERT_TRUE(ParseIdList("0-65535", 65535, ids, error));
    EXPECT_EQ(ids.size(), 65536u);
    // With a limit of 255, 256 is one too many and 3-1 runs backwards. 99999999999 does not fit 32
    // bits and must be refused, not wrapped into range.
    for (const char* bad : {"", ",", "256", "-1", "3-1", "1-", "a", "1.5", "2;5", "99999999999"})
        EXPECT_FALSE(ParseIdList(bad, 255, ids, error)) << bad;
}

/// A file of that name holding nothing: where no ID matte layer is read.
ImageFile Named(const std::string& path) {
    ImageFile file;
    file.path = path;
    return file;
}

// The height comes from a whole-number division, so the count of IDs must be a multiple of the
// width: six IDs at width 3 make two rows.
FrameImage ObjectFrame(const std::vector<uint16_t>& ids, int width) {
    FrameImage f;
    f.Resize(width, int(ids.size()) / width);
    f.hasObjects = true;
    f.objects = ids;
    return f;
}

TEST(IdRegions, SeveralIdsStandInAndComeBackExactly) {
    const std::vector<uint16_t> ids = {2, 5, 7, 11, 2, 0};
    FrameImage frame = ObjectFrame(ids, 3);
    FilterSettings s = DefaultSettings();
    s.sourceMode = SourceObjectChannel;
    IdChoice choice;
    choice.objectIds = {2, 5, 9};
    std::string error;
    ASSERT_TRUE(ApplyIdChoice(choice, false, s, error)) << error;
    SourceRegion region;
    ASSERT_TRUE(PlanSourceRegion(choice, s, ObjectChannel, frame, Named("f.exr"), region, error));
    EXPECT_TRUE(region.substituted);
    // Pixels 0, 1 and 4 hold 2, 5 and 2. ID 9 adds no pixel, which earns a warning but does not
    // fail the plan.
    EXPECT_EQ(region.pixels, 3u);
    EXPECT_EQ(region.inside, (std::vector<uint8_t>{1, 1, 0, 0, 1, 0}));
    EXPECT_EQ(region.what, "object IDs 2, 5, 9");
    ASSERT_EQ(region.warnings.size(), 1u);
    EXPECT_EQ(region.warnings[0], "object ID 9 is not in f.exr");

    // The filter's settings are a copy, because PresentRegion changes the source ID in them while
    // RestoreChannel later needs the settings as the user gave them.
    FilterSettings run = s;
    SavedChannel saved;
    PresentRegion(region, frame, run, saved);
    // The filter compares with a single ID, so the whole list becomes 1 inside the region and 0
    // elsewhere.
    EXPECT_EQ(run.sourceObjectId, 1);
    EXPECT_EQ(frame.objects, (std::vector<uint16_t>{1, 1, 0, 0, 1, 0}));

    // The filter selected pixels 0 and 2 and wrote object ID 40 there.
    FrameImage result = frame;
    result.objects[0] = result.objects[2] = 40;
    const std::vector<uint8_t> selected = {255, 0, 255, 0, 0, 0};
    s.writeObjectId = 1;
    FrameImage written = result;
    RestoreChannel(region, saved, s, selected, written);
    // The written 40 stays where the filter selected, even at pixel 2, which lies outside the
    // region and held 7. Selection decides here, not the region.
    EXPECT_EQ(written.objects, (std::vector<uint16_t>{40, 5, 40, 11, 2, 0}));
    s.writeObjectId = 0;
    FrameImage untouched = result;
    RestoreChannel(region, saved, s, selected, untouched);
    // With writing off, the 40s are undone too and the channel equals the one stored.
    EXPECT_EQ(untouched.objects, ids);
}

TEST(IdRegions, EmptyRegionsSayWhichIdsThereAre) {
    FrameImage frame = ObjectFrame({3, 3, 4, 0}, 2);
    FilterSettings s = DefaultSettings();
    s.sourceMode = SourceObjectChannel;
    s.sourceObjectId = 7;
    SourceRegion region;
    std::string error;
    ASSERT_TRUE(
        PlanSourceRegion(IdChoice(), s, ObjectChannel, frame, Named("f.exr"), region, error));
    EXPECT_FALSE(region.substituted);
    EXPECT_EQ(region.pixels, 0u);
    ASSERT_EQ(region.warnings.size(), 1u);
    // The IDs present are listed once each in rising order: 3, 3, 4, 0 reads as 0, 3, 4.
    EXPECT_EQ(region.warnings[0],
              "the source region is empty: object ID 7 is not in f.exr (it holds 0, 3, 4)");
    // The region of the first plan is passed in again, so planning has to replace its old count
    // and warnings.
    s.sourceObjectId = 3;
    ASSERT_TRUE(
        PlanSourceRegion(IdChoice(), s, ObjectChannel, frame, Named("f.exr"), region, error));
    EXPECT_EQ(region.pixels, 2u);
    EXPECT_TRUE(region.warnings.empty());
}

TEST(IdRegions, ChoicesThatCannotGoTogetherAreRefused) {
    struct Case {
        IdChoice choice;
        bool modeGiven;
        int32_t mode;
        const char* expected;
    };
    IdChoice both;
    both.objectIds = {1, 2};
    both.materialNames = {"Wood"};
    IdChoice idsAndNames;
    idsAndNames.objectIds = {1, 2};
    idsAndNames.objectNames = {"Tree"};
    IdChoice layerAlone;
    layerAlone.objectLayer = "ViewLayer.CryptoObject";
    IdChoice names;
    names.objectNames = {"Tree"};
    // The first three clash within the choice itself. The last is refused because the mode was
    // given and is not the channel the names need.
    const Case cases[] = {{both, false, SourceObjectChannel, "one channel"},
                          {idsAndNames, false, SourceObjectChannel, "not both"},
                          {layerAlone, false, SourceObjectChannel, "give --object-name too"},
                          {names, true, SourceEntireImage, "leave --source-mode out"}};
    for (const Case& c : cases) {
        FilterSettings s = DefaultSettings();
        s.sourceMode = c.mode;
        std::string error;
        EXPECT_FALSE(ApplyIdChoice(c.choice, c.modeGiven, s, error)) << c.expected;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // Names choose the channel they go through.
    FilterSettings s = DefaultSettings();
    std::string error;
    ASSERT_TRUE(ApplyIdChoice(names, false, s, error)) << error;
    EXPECT_EQ(s.sourceMode, SourceObjectChannel);
}

TEST(IdRegions, NamesSelectTheirTopCoveredPixels) {
    ScratchDir dir;
    MatteFrame m;
    m.art = {"TTR.", "SRRT"};
    m.legend = {{'T', {{"Tree_01", 0.6f}, {"Rock", 0.4f}}},
                {'R', {{"Tree_02", 0.2f}, {"Rock", 0.8f}}},
                {'S', {{"Sky", 1.0f}}}};
    m.extraNames = {"Tree_03"};
    const std::string path = dir / "f.exr";
    WriteMatteFrame(path, m);
    ImageFile file;
    std::string readError;
    ASSERT_TRUE(ReadImageFile(path, file, readError)) << readError;
    FrameImage frame;
    // The frame is only sized and gets no object IDs, since names are looked up in the ID matte
    // layer of the file.
    frame.Resize(4, 2);
    struct Case {
        std::vector<std::string> names;
        std::vector<uint8_t> inside;
        size_t warnings;
    };
    // Pixels run row by row, so the T at the end of the second row is pixel 7. Tree_02 covers the
    // R pixels by 0.2 under Rock's 0.8 and Tree_03 covers none, so choosing these two gives an
    // empty region and two warnings.
    const Case cases[] = {{{"Tree*"}, {1, 1, 0, 0, 0, 0, 0, 1}, 0},
                          {{"Rock", "Sky"}, {0, 0, 1, 0, 1, 1, 1, 0}, 0},
                          {{"Tree_02", "Tree_03"}, {0, 0, 0, 0, 0, 0, 0, 0}, 2}};
    for (const Case& c : cases) {
        IdChoice choice;
        choice.objectNames = c.names;
        FilterSettings s = DefaultSettings();
        std::string error;
        ASSERT_TRUE(ApplyIdChoice(choice, false, s, error)) << error;
        SourceRegion region;
        ASSERT_TRUE(PlanSourceRegion(choice, s, ObjectChannel, frame, file, region, error))
            << error;
        EXPECT_TRUE(region.substituted);
        EXPECT_EQ(region.inside, c.inside) << c.names[0];
        EXPECT_EQ(region.warnings.size(), c.warnings) << c.names[0];
    }
    IdChoice unknown;
    unknown.objectNames = {"Rok"};
    FilterSettings s = DefaultSettings();
    std::string error;
    // A misspelt name passes here, as ApplyIdChoice is not given the file; only planning can
    // compare it with the names stored there.
    ASSERT_TRUE(ApplyIdChoice(unknown, false, s, error));
    SourceRegion region;
    EXPECT_FALSE(PlanSourceRegion(unknown, s, ObjectChannel, frame, file, region, error));
    EXPECT_NE(error.find("closest names are 'Rock'"), std::string::npos) << error;
    IdChoice material;
    material.materialNames = {"Wood"};
    ASSERT_TRUE(ApplyIdChoice(material, false, s, error));
    EXPECT_FALSE(PlanSourceRegion(material, s, EffectsChannel, frame, file, region, error));
    EXPECT_NE(error.find("no ID matte layer of materials (it has ViewLayer.CryptoObject)"),
              std::string::npos)
        << error;
}

}  // namespace
