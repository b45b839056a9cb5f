// Job folders: the manifest keeps every value exactly, frame lists and chunks
// cover each frame once, and a folder reads back as it was written.

#include "app/job_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/frame_pattern.h"
#include "app/settings_file.h"
#include "run_selvane.h"

namespace {

ShotManifest Sample(const std::string& root) {
    ShotManifest shot;
    shot.selvane = "/opt/selvane/bin/selvane";
    shot.output = root + "/out dir\n2/sh010.####.exr";
    shot.applyArgs = {
        root + "/in 'x' $(y)\\n\n/sh010.####.exr", "-o", shot.output, "--mask", "a=b\\\\c\r", ""};
    shot.frames = {1, 2, 3, 7, 9, 10};
    shot.request.chunk = 4;
    shot.request.cpusPerTask = 3;
    shot.request.partition = "render";
    shot.request.time = "1:00:00";
    shot.request.mem = "8G";
    shot.request.account = "show";
    return shot;
}

TEST(JobFolder, TheManifestKeepsEveryValueExactly) {
    const ShotManifest shot = Sample("/shots");
    ShotManifest back;
    std::string error;
    ASSERT_TRUE(ParseManifest(ManifestText(shot), back, error)) << error;
    EXPECT_EQ(back.selvane, shot.selvane);
    EXPECT_EQ(back.output, shot.output);
    EXPECT_EQ(back.applyArgs, shot.applyArgs);
    EXPECT_EQ(back.request.chunk, 4);
    EXPECT_EQ(back.request.cpusPerTask, 3);
    EXPECT_EQ(back.request.partition, "render");
    EXPECT_EQ(back.request.time, "1:00:00");
    EXPECT_EQ(back.request.mem, "8G");
    EXPECT_EQ(back.request.account, "show");
}

TEST(JobFolder, ADamagedManifestIsRefused) {
    const std::string good = ManifestText(Sample("/s"));
    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {"selvane=/x\noutput=/o.#.exr\nchunk=2\narg=a\n", "misses"},
        {good + "arg=bad \\q escape\n", "cannot read"},
        {good + "chunk=0\n", "cannot use"},
        {good + "chunk=lots\n", "cannot use"},
        {good + "no equals sign\n", "cannot read"},
        {"version=2\n", "cannot use"},
    };
    for (const Case& c : cases) {
        ShotManifest shot;
        std::string error;
        EXPECT_FALSE(ParseManifest(c.text, shot, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(JobFolder, FrameListsAndChunksCoverEachFrameOnce) {
    struct Case {
        std::vector<long> frames;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{5}, "5"},
        {{1, 2, 3, 5, 7, 8}, "1-3,5,7-8"},
        {{0, 1, 1000000}, "0-1,1000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameRangeList(c.frames), c.text);
        std::vector<long> back;
        std::string error;
        if (!c.frames.empty()) {
            ASSERT_TRUE(ParseFrameRange(c.text, back, error)) << error;
            EXPECT_EQ(back, c.frames);
        }
    }
    std::vector<long> forty;
    for (long f = 1; f <= 40; ++f) forty.push_back(f);
    const auto chunks = SplitIntoChunks(forty, 7);
    ASSERT_EQ(chunks.size(), 6u);
    EXPECT_EQ(FrameRangeList(chunks[0]), "1-7");
    EXPECT_EQ(FrameRangeList(chunks[5]), "36-40");
    EXPECT_EQ(SplitIntoChunks(forty, 40).size(), 1u);
    EXPECT_EQ(SplitIntoChunks(forty, 1000).size(), 1u);
    EXPECT_EQ(SplitIntoChunks({3, 9, 11}, 2).at(1), std::vector<long>{11});
    EXPECT_TRUE(SplitIntoChunks({}, 7).empty());
}

TEST(JobFolder, TheDefaultFolderSitsBesideTheOutput) {
    EXPECT_EQ(DefaultJobFolder("/shots/sh010.####.exr"), "/shots/sh010.selvane-job");
    EXPECT_EQ(DefaultJobFolder("/shots/sh_####_v2.exr"), "/shots/sh.selvane-job");
    EXPECT_EQ(DefaultJobFolder("/shots/####.png"), "/shots/shot.selvane-job");
}

TEST(JobFolder, AFolderReadsBackAsWritten) {
    ScratchDir dir;
    const std::string path = dir / "job 'q' $(x)\nfolder";
    const ShotManifest shot = Sample(dir.Path());
    FilterSettings settings{};
    settings.version = 200;
    settings.colorTolerance = 12.5f;
    std::string error;
    ASSERT_TRUE(CreateJobFolder(path, shot, settings, error)) << error;
    EXPECT_FALSE(CreateJobFolder(path, shot, settings, error)) << "a folder holding a shot";
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;

    JobFolder folder;
    ASSERT_TRUE(ReadJobFolder(path, folder, error)) << error;
    EXPECT_EQ(folder.shot.frames, shot.frames);
    EXPECT_TRUE(folder.runs.empty());
    RunRecord run;
    ASSERT_TRUE(AddRun(folder, {"1-3", "7,9-10"}, "#!/bin/sh\n", run, error)) << error;
    EXPECT_EQ(run.folder, path + "/run-1");
    ASSERT_TRUE(RecordJobId(run, "41", error)) << error;
    ASSERT_TRUE(AddRun(folder, {"9"}, "#!/bin/sh\n", run, error)) << error;
    EXPECT_EQ(run.number, 2);

    JobFolder again;
    ASSERT_TRUE(ReadJobFolder(path + "/", again, error)) << error;
    EXPECT_EQ(again.path, path);
    ASSERT_EQ(again.runs.size(), 2u);
    EXPECT_EQ(again.runs[0].jobId, "41");
    EXPECT_EQ(again.runs[0].taskFrames, (std::vector<std::string>{"1-3", "7,9-10"}));
    EXPECT_EQ(again.runs[1].jobId, "") << "never submitted";
    FilterSettings frozen;
    ASSERT_TRUE(ReadSettingsFile(SettingsPath(path), frozen, error)) << error;
    EXPECT_EQ(frozen.colorTolerance, 12.5f);

    EXPECT_FALSE(ReadJobFolder(dir.Path(), again, error));
    EXPECT_NE(error.find("is not a job folder"), std::string::npos) << error;
}

}  // namespace
