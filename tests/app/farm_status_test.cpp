// What status reads: the job manager's task records, the tasks' logs, and the
// files written; and the JSON it prints for scripts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/status_command.h"
#include "farm/batch_script.h"
#include "farm/job_folder.h"
#include "farm/slurm_client.h"
#include "run_selvane.h"

namespace {

// Records as `scontrol -o show job 4` prints them, shortened after ExitCode; the
// second line continues a value that held a line break.
const char* Records =
    "JobId=4 ArrayJobId=4 ArrayTaskId=6-9 JobName=selvane-sh010 UserId=root(0) "
    "JobState=PENDING Reason=Resources Dependency=(null) ExitCode=0:0 BatchHost=(null)\n"
    "JobId=10 ArrayJobId=4 ArrayTaskId=5 JobName=selvane-sh010 JobState=RUNNING Reason=None "
    "ExitCode=0:0 NodeList=c1 BatchHost=c1 Command=/x/with\n"
    "ArrayTaskId=2 JobState=COMPLETED break/batch.sh\n"
    "JobId=9 ArrayJobId=4 ArrayTaskId=4 JobState=FAILED Reason=NonZeroExitCode ExitCode=2:0 "
    "BatchHost=c2 WorkDir=/a JobState=COMPLETED\n"
    "JobId=8 ArrayJobId=4 ArrayTaskId=3 JobState=CANCELLED Reason=None ExitCode=0:15\n"
    "JobId=12 ArrayJobId=11 ArrayTaskId=2 JobState=COMPLETED ExitCode=0:0\n"
    "JobId=13 ArrayJobId=4 ArrayTaskId=10,12-13%2 JobState=PENDING Reason=JobArrayTaskLimit\n"
    "JobId=14 ArrayJobId=4 ArrayTaskId=20 JobState= ExitCode=0:0\n";

// Feeds one dump through the parser and checks which tasks come out and with what fields. The loop
// copies the map's keys, which come in rising order, so the expected list is sorted although the
// records are not.
TEST(FarmParsing, TaskRecordsOfTheJob) {
    const std::map<long, TaskState> tasks = ParseJobRecords(Records, "4", 100);
    std::vector<long> indices;
    for (const auto& [k, t] : tasks) indices.push_back(k);
    // The record for 6-9 gives four tasks, and "10,12-13%2" gives 10, 12 and 13: the part after
    // the percent sign is Slurm's limit on tasks running at once, not an index.
    EXPECT_EQ(indices, (std::vector<long>{3, 4, 5, 6, 7, 8, 9, 10, 12, 13}))
        << "no task 2: that line continues a value; task 2 of job 11 is another job's; task "
           "20 has no state";
    EXPECT_EQ(tasks.at(6).state, "PENDING");
    EXPECT_EQ(tasks.at(6).reason, "Resources");
    // A pending task has no host yet. Slurm prints "(null)" for that, and it must read as empty
    // rather than as a node of that name.
    EXPECT_EQ(tasks.at(6).node, "");
    EXPECT_EQ(tasks.at(5).state, "RUNNING");
    EXPECT_EQ(tasks.at(5).node, "c1");
    EXPECT_EQ(tasks.at(4).state, "FAILED") << "the first field of a key counts";
    EXPECT_EQ(tasks.at(4).exitCode, "2:0");
    EXPECT_EQ(tasks.at(3).state, "CANCELLED");
    EXPECT_EQ(tasks.at(13).reason, "JobArrayTaskLimit");
    EXPECT_EQ(tasks.at(6).jobName, "selvane-sh010");
    // "root(0)" gives the number in the brackets. Since 0 is a real user, a record without UserId
    // needs -1 to be told apart from root's.
    EXPECT_EQ(tasks.at(6).userId, 0);
    EXPECT_EQ(tasks.at(5).userId, -1) << "no user said";
    EXPECT_TRUE(ParseJobRecords("", "4", 100).empty());
    // A range that runs backwards names no task, and the record is dropped without an error.
    EXPECT_TRUE(
        ParseJobRecords("JobId=4 ArrayJobId=4 ArrayTaskId=9-3 JobState=PENDING", "4", 100).empty());

    // After a filtered cancel the array's own record names no task: it covers the
    // tasks without a record of their own, and only once it is over.
    const std::string split =
        "JobId=4 ArrayJobId=4 ArrayTaskId=4294967294 JobState=CANCELLED ExitCode=0:0\n"
        "JobId=6 ArrayJobId=4 ArrayTaskId=1 JobState=CANCELLED ExitCode=0:15\n"
        "JobId=5 ArrayJobId=4 ArrayTaskId=0 JobState=COMPLETED ExitCode=0:0\n";
    // The job has 4 tasks, 0 to 3. Tasks 0 and 1 have their own records, so the array's record
    // fills in 2 and 3.
    const std::map<long, TaskState> after = ParseJobRecords(split, "4", 4);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.at(0).state, "COMPLETED");
    // Task 1 keeps its own 0:15 although the array's record, with 0:0, stands earlier in the text:
    // a task's own record wins whatever the order of the lines.
    EXPECT_EQ(after.at(1).exitCode, "0:15");
    EXPECT_EQ(after.at(3).state, "CANCELLED");
    EXPECT_EQ(after.at(3).exitCode, "0:0");
    // Neither record may fill in tasks. The first has a JobId other than the array's, so it is not
    // the array's own record; the second is, but it is still pending.
    for (const char* other : {"JobId=7 ArrayJobId=4 ArrayTaskId=4294967294 JobState=CANCELLED\n",
                              "JobId=4 ArrayJobId=4 ArrayTaskId=4294967294 JobState=PENDING\n"})
        EXPECT_TRUE(ParseJobRecords(other, "4", 4).empty()) << other;

    EXPECT_TRUE(TaskIsLive("PENDING"));
    // COMPLETING is not an end state: Slurm is still winding the task down, so it counts as live.
    EXPECT_TRUE(TaskIsLive("COMPLETING"));
    EXPECT_FALSE(TaskIsLive("COMPLETED"));
    EXPECT_FALSE(TaskIsLive("CANCELLED"));
}

// The third argument bounds the indices: with 3 tasks just 0, 1 and 2 can come out, however large
// the numbers in the field are.
TEST(FarmParsing, TaskIndicesOfAnySizeStayInsideTheJob) {
    // Ranges are clipped to the job, so "2-" with a huge end still gives 2. A malformed list gives
    // nothing at all: "1,,2" does not even yield 1. The first case ends at the largest 64-bit
    // long, where a loop counting up to and including the end would overflow.
    const std::pair<const char*, std::vector<long>> cases[] = {
        {"9223372036854775806-9223372036854775807", {}},
        {"0-18446744073709551615", {0, 1, 2}},
        {"2-99999999999999999999999", {2}},
        {"99999999999999999999999", {}},
        {"1,0-1%2", {0, 1}},
        {"2-1", {}},
        {"1,,2", {}},
        {"-1", {}},
        {"1-", {}},
    };
    for (const auto& [field, expected] : cases) {
        const std::string record =
            std::string("JobId=4 ArrayJobId=4 ArrayTaskId=") + field + " JobState=PENDING\n";
        std::vector<long> got;
        for (const auto& [task, state] : ParseJobRecords(record, "4", 3)) got.push_back(task);
        EXPECT_EQ(got, expected) << field;
    }
    // Records that all cover every task cost each task once.
    std::string many;
    // Walking each range in full would take 20,000 times 10 million steps. The size checked below
    // would come out the same, so a parser that does this shows up as a test that hardly ends, not
    // as a wrong value.
    for (int k = 0; k < 20000; ++k)
        many += "JobId=4 ArrayJobId=4 ArrayTaskId=0-9999999 JobState=PENDING\n";
    EXPECT_EQ(ParseJobRecords(many, "4", 1000).size(), 1000u);
}

TEST(FarmParsing, SubmittedJobIds) {
    EXPECT_EQ(ParseSubmittedJobId("12\n"), "12");
    // With --parsable, sbatch prints the cluster's name after a semicolon when there is one; the
    // ID ends before it.
    EXPECT_EQ(ParseSubmittedJobId("12;cluster\n"), "12");
    EXPECT_EQ(ParseSubmittedJobId(""), "");
    // Text that does not start with an ID gives an empty string, so an error message cannot be
    // taken for a job.
    EXPECT_EQ(ParseSubmittedJobId("sbatch: error: invalid partition\n"), "");
}

TEST(FarmParsing, TaskLogs) {
    const TaskLog log = ParseTaskLog(
        "task 2 on c1: frames 15-21, 2 workers, started 2026-01-01T00:00:00Z\n"
        "selvane: frame 17: cannot read /s/in.0017.exr: not an image\n"
        "selvane: frame 19: first try\n"
        "selvane: frame 19: not enough memory\n"
        "selvane: frame x: odd\n"
        "note: selvane: frame 20: quoted, not ours\n"
        "selvane: frame 15: cannot read /s/in.0015.exr: truncated\n"
        "selvane: the same for 3 more frames (16, 20-21): cannot read /s/in.####.exr: "
        "truncated\n"
        "7 frames: 5 written, 0 skipped (output exists), 2 failed (17, 19)\n",
        {15, 16, 17, 18, 19, 20, 21});
    // Six of the seven frames: 15, 17 and 19 from their own lines, and 16, 20 and 21 from the
    // "same for" line. Frame 18 is in no message.
    EXPECT_EQ(log.frameReasons.size(), 6u);
    EXPECT_EQ(log.frameReasons.at(21), "cannot read /s/in.####.exr: truncated");
    EXPECT_EQ(log.frameReasons.at(17), "cannot read /s/in.0017.exr: not an image");
    EXPECT_EQ(log.frameReasons.at(19), "not enough memory") << "the last word counts";
    // "x" is no frame number, so the text after "selvane: " is kept whole as the reason of the
    // task.
    EXPECT_EQ(log.taskReason, "frame x: odd");
    EXPECT_TRUE(
        ParseTaskLog("selvane: frame 99999999999999999999999: x\n", {1}).frameReasons.empty());
    std::vector<long> hundred;
    for (long f = 1; f <= 100; ++f) hundred.push_back(f);
    // The list names 2 to 40, which is 39 frames, and 44, so 40 frames get the reason. The other
    // 50 of the 90 are hidden behind the dots, and the task's reason stands for them.
    const TaskLog cut =
        ParseTaskLog("selvane: the same for 90 more frames (2-40, 44, ...): gone\n", hundred);
    EXPECT_EQ(cut.frameReasons.size(), 40u);
    EXPECT_EQ(cut.taskReason, "gone") << "for the frames the list leaves out";
}

TEST(FarmParsing, JsonStrings) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"a\nb\tc\x01", "\"a\\nb\\tc\\u0001\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"\xF0\x9F\x8E\xAC", "\"\xF0\x9F\x8E\xAC\""},
        {"bad \xFF", "\"bad \\ufffd\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"cut \xE2\x82", "\"cut \\ufffd\\ufffd\""},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;
}

/// A job folder on disk whose runs the job manager never saw: its report comes
/// from the files and logs alone.
class ShotReportFromFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string before setenv runs, because setenv may invalidate the pointer
        // getenv returned. An unset PATH is null, which a string cannot be built from.
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        // No job manager to ask, so none can answer for it.
        setenv("PATH", (dir / "no-commands").c_str(), 1);
        path = dir / "job";
        ShotManifest shot;
        shot.selvane = "/bin/true";
        shot.output = dir / "out.####.png";
        shot.applyArgs = {"in.####.png", "--mask", dir / "mask.####.png"};
        // Seven frames in chunks of 3 make the three tasks passed to AddRun below: 1-3, 4-6 and 7.
        shot.frames = {1, 2, 3, 4, 5, 6, 7};
        shot.request.chunk = 3;
        std::string error;
        ASSERT_TRUE(CreateJobFolder(path, shot, FilterSettings{}, error)) << error;
        ASSERT_TRUE(ReadJobFolder(path, folder, error)) << error;
        RunRecord run;
        ASSERT_TRUE(AddRun(folder, {"1-3", "4-6", "7"}, "#!/bin/sh\n", run, error)) << error;
        ASSERT_TRUE(RecordJobId(run, "77", error));
        // The first log blames one frame, the second stops its whole task without naming a frame,
        // and the third task gets no log. The tests rely on these three cases.
        std::ofstream(TaskLogPath(run.folder, 0)) << "selvane: frame 3: cannot read in.0003.png\n";
        std::ofstream(TaskLogPath(run.folder, 1))
            << "selvane: cannot load the plug-in /x/SLV.flt: no such file\n";
        // Frame 2 lacks its mask, so apply would run it again: not written yet.
        for (const char* f : {"out.0001.png", "mask.0001.png", "out.0002.png"})
            std::ofstream(dir / f) << "x";
        // Read again because the run and its job ID were added after the first read.
        ASSERT_TRUE(ReadJobFolder(path, folder, error)) << error;
    }
    // GoogleTest calls this even when an ASSERT in SetUp failed, so PATH is put back for the tests
    // that follow in the same process.
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    ScratchDir dir;
    std::string oldPath, path;
    JobFolder folder;
};

TEST_F(ShotReportFromFiles, FramesStandWhereTheFilesAndLogsSay) {
    const ShotReport report = CollectShotReport(folder);
    EXPECT_NE(report.managerProblem.find("scontrol"), std::string::npos) << report.managerProblem;
    ASSERT_EQ(report.frames.size(), 7u);
    // Frame 1 has both its files. Frame 3 is blamed by its log, and 4 to 6 share the failure of
    // their task. Frames 2 and 7 have no reason to show, so they are not written rather than
    // failed.
    const FrameState expected[] = {
        FrameState::Done,   FrameState::NotWritten, FrameState::Failed,    FrameState::Failed,
        FrameState::Failed, FrameState::Failed,     FrameState::NotWritten};
    for (size_t k = 0; k < 7; ++k)
        EXPECT_EQ(report.frames[k].state, expected[k]) << "frame " << k + 1;
    EXPECT_EQ(report.frames[2].reason, "cannot read in.0003.png");
    // Index 4 is frame 5, which its log does not mention: it takes the reason of its task.
    EXPECT_EQ(report.frames[4].reason, "cannot load the plug-in /x/SLV.flt: no such file");
    EXPECT_FALSE(report.AllWritten());
    ASSERT_EQ(report.tasks.size(), 3u);
    EXPECT_FALSE(report.tasks[0].known);

    const std::string text = StatusText(folder, report);
    EXPECT_NE(text.find("frame 3 failed: cannot read in.0003.png"), std::string::npos) << text;
    // The four failed frames, 3, 4, 5 and 6, are folded into one range. The spaces are part of the
    // expected text, so a change of column width must be made here too.
    EXPECT_NE(text.find("failed                4  (3-6)"), std::string::npos) << text;

    // Whatever it holds, the JSON parses.
    const std::string json = StatusJson(folder, report);
    std::ofstream(dir / "status.json") << json;
    // Python is named by its full path because SetUp pointed PATH at a folder without commands.
    // The JSON reaches it on standard input.
    const ProgramResult check =
        RunProgram({"/usr/bin/python3", "-c",
                    "import json,sys; d=json.load(sys.stdin); "
                    "print(d['counts']['failed'], d['failed'][0]['frame'], d['all_written'])"},
                   dir / "status.json");
    // Python prints the JSON value false as "False".
    EXPECT_EQ(check.out, "4 3 False\n") << json << check.err;
}

TEST_F(ShotReportFromFiles, StatusExitsZeroOnlyWhenEveryFrameIsWritten) {
    std::ostringstream out, err;
    EXPECT_EQ(RunStatus(path, false, out, err), 1);
    // Frame 1 is complete already. The ".000" prefix makes a four-digit number for one-digit
    // frames, which is enough up to 7.
    for (int f = 2; f <= 7; ++f)
        for (const char* kind : {"out", "mask"})
            std::ofstream(dir / (std::string(kind) + ".000" + std::to_string(f) + ".png")) << "x";
    // The logs still hold the old failures, but the files now exist, and they outweigh the logs.
    EXPECT_EQ(RunStatus(path, true, out, err), 0);
    EXPECT_EQ(RunStatus(dir / "out.0001.png", false, out, err), 2);
    EXPECT_NE(err.str().find("is not a job folder"), std::string::npos) << err.str();
}

}  // namespace
