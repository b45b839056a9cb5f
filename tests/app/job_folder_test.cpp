// Job folders: the manifest keeps every value exactly, frame lists and chunks
// cover each frame once, and a folder reads back as it was written.

#include "farm/job_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "farm/job_manager.h"
#include "files/frame_pattern.h"
#include "run_selvane.h"
#include "settings/settings_file.h"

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

TEST(JobFolder, TheManagerIsRecordedAndOldFoldersAreSlurms) {
    ShotManifest shot = Sample("/s");
    EXPECT_EQ(shot.manager, "slurm");
    const std::string text = ManifestText(shot);
    EXPECT_NE(text.find("\nmanager=slurm\n"), std::string::npos) << text;
    // A folder written before the manager was recorded.
    std::string old = text;
    old.erase(old.find("manager=slurm\n"), std::string("manager=slurm\n").size());
    ShotManifest back;
    std::string error;
    ASSERT_TRUE(ParseManifest(old, back, error)) << error;
    EXPECT_EQ(back.manager, "slurm");
    ASSERT_NE(FindJobManager(back.manager), nullptr);
    EXPECT_STREQ(FindJobManager(back.manager)->Name(), "Slurm");

    JobFolder folder;
    folder.path = "/s/job";
    ASSERT_TRUE(ParseManifest(text + "manager=pbs\n", folder.shot, error)) << error;
    EXPECT_EQ(ManagerOf(folder, error), nullptr);
    EXPECT_NE(error.find("names the job manager 'pbs', which this program does not know"),
              std::string::npos)
        << error;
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

TEST(JobFolder, FrameRangeListsAreReadInOneStep) {
    struct Case {
        std::string text;
        bool ok;
        FrameRanges ranges;
    } cases[] = {
        {"1-7,9,12-14", true, {{1, 7}, {9, 9}, {12, 14}}},
        {"16, 20-21", true, {{16, 16}, {20, 21}}},
        {"9,1-3", true, {{1, 3}, {9, 9}}},
        {"0-9223372036854775807", true, {{0, 9223372036854775807L}}},
        {"", true, {}},
        {"1-3,3", false, {}},
        {"1-3,2-5", false, {}},
        {"3-1", false, {}},
        {"-1", false, {}},
        {"1,", false, {}},
        {"1,,2", false, {}},
        {"1 ,2", false, {}},
        {"9223372036854775808", false, {}},
        {"1-2-3", false, {}},
    };
    for (const Case& c : cases) {
        FrameRanges ranges;
        EXPECT_EQ(ParseFrameRanges(c.text, ranges), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ranges, c.ranges) << c.text;
        }
    }
}

TEST(JobFolder, TwoSubmitsRacingForOneFolderGetOneEachAndTheTruth) {
    ScratchDir dir;
    ShotManifest shot = Sample(dir.Path());
    for (int round = 0; round < 200; ++round) {
        const std::string path = dir / ("job-" + std::to_string(round));
        // Half the rounds race for a folder made empty beforehand (--job-dir).
        if (round % 2) std::filesystem::create_directory(path);
        std::atomic<int> ready{0};
        bool made[2] = {false, false};
        std::string errors[2];
        auto submit = [&](int k) {
            ++ready;
            while (ready.load() < 2) {
            }
            made[k] = CreateJobFolder(path, shot, FilterSettings{}, errors[k]);
        };
        std::thread a(submit, 0), b(submit, 1);
        a.join();
        b.join();
        ASSERT_EQ(int(made[0]) + int(made[1]), 1)
            << "round " << round << ": " << errors[0] << " / " << errors[1];
        const std::string& lost = errors[made[0] ? 1 : 0];
        EXPECT_NE(lost.find("the job folder " + path + " already exists"), std::string::npos)
            << lost;
        JobFolder folder;
        std::string error;
        ASSERT_TRUE(ReadJobFolder(path, folder, error)) << error;
    }
}

TEST(JobFolder, OnlyWhatSubmitWroteIsTakenForARun) {
    ScratchDir dir;
    const std::string path = dir / "job";
    ShotManifest shot = Sample(dir.Path());
    std::string error;
    ASSERT_TRUE(CreateJobFolder(path, shot, FilterSettings{}, error)) << error;
    JobFolder folder;
    ASSERT_TRUE(ReadJobFolder(path, folder, error)) << error;
    RunRecord run;
    ASSERT_TRUE(AddRun(folder, {"1-3", "7,9-10"}, "#!/bin/sh\n", run, error)) << error;
    ASSERT_TRUE(RecordJobId(run, "41", error)) << error;
    std::filesystem::create_directory_symlink(run.folder, path + "/run-2");
    struct Case {
        const char* file;
        std::string text;
        size_t runs;
    } cases[] = {
        {"job", "41\n", 1},  // run-2 is a link to run-1, and not taken
        {"job", "--user=root\n", 0},
        {"job", "41 42\n", 0},
        {"job", "-1\n", 0},
        {"tasks", "1-3\n2-5\n", 1},  // frames overlap across tasks: each keeps its own
        {"tasks", "1-3\n3-1\n", 0},
        {"tasks", "1\n2\n3\n7\n9\n10\n11\n", 0},  // more tasks than the shot has frames
        {"tasks", "1-3\nx\n", 0},
    };
    for (const Case& c : cases) {
        std::ofstream(run.folder + "/" + c.file, std::ios::trunc) << c.text;
        ASSERT_TRUE(ReadJobFolder(path, folder, error)) << error;
        EXPECT_EQ(folder.runs.size(), c.runs) << c.file << ": " << c.text;
        std::ofstream(run.folder + "/job", std::ios::trunc) << "41\n";
        std::ofstream(run.folder + "/tasks", std::ios::trunc) << "1-3\n7,9-10\n";
    }
}

}  // namespace
