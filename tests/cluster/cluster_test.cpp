// Shots on a real Slurm cluster (two nodes on this machine, started by
// run-cluster-tests.sh): submit, wait, status, resume and cancel, with every
// output compared byte for byte with a local run of the same frames.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/run_selvane.h"
#include "app/test_images.h"
#include "farm/slurm_client.h"
#include "files/frame_pattern.h"

namespace {

using OIIO::TypeDesc;

const std::vector<std::string> Look{"--source-mode",      "entire-image", "--input-mode",  "color",
                                    "--input-color",      "#808080",      "--tolerance",   "30",
                                    "--self-propagating", "on",           "--write-color", "on",
                                    "--color-mode",       "tint",         "--tint-amount", "-20"};

/// Frames that differ from each other, so a frame written under another's name shows.
void WriteFrames(const std::string& pattern, long count, int width, int height) {
    for (long f = 1; f <= count; ++f) {
        TestImage image = MakeImage(width, height, {"R", "G", "B", "A"}, TypeDesc::UINT16);
        for (size_t k = 0; k < image.values.size(); ++k)
            image.values[k] = Noise(uint32_t(f * 7919 + k), 65536);
        WriteTestImage(FramePath(pattern, f), image);
    }
}

std::string JobIdOf(const RunResult& submit) {
    const std::string lead = "submitted job ";
    const size_t at = submit.out.find(lead);
    if (at == std::string::npos) return "";
    const size_t end = submit.out.find(':', at);
    return submit.out.substr(at + lead.size(), end - at - lead.size());
}

/// Polls the queue every half second until the job has left it.
void WaitForJob(const std::string& jobId) {
    ASSERT_FALSE(jobId.empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (;;) {
        const ProgramResult q = RunProgram({"squeue", "-h", "-j", jobId});
        ASSERT_TRUE(q.started) << "squeue is not on the PATH";
        if (q.status != 0 || q.out.find_first_not_of(" \n") == std::string::npos) return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "job " << jobId << ":\n" << q.out;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

size_t JobsKnown() {
    const ProgramResult r = RunProgram({"scontrol", "-o", "show", "job"});
    size_t n = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) n += line.rfind("JobId=", 0) == 0;
    return n;
}

/// Field `key` of the JSON status as text, through python's own parser.
std::string JsonField(const std::string& json, const std::string& expression,
                      const ScratchDir& dir) {
    const std::string path = dir / "status.json";
    std::ofstream(path) << json;
    const ProgramResult r = RunProgram(
        {"python3", "-c", "import json,sys; d=json.load(sys.stdin); print(" + expression + ")"},
        path);
    EXPECT_EQ(r.status, 0) << json << r.err;
    return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
}

struct FileStamp {
    ino_t inode;
    long long modified;
};

std::map<long, FileStamp> Stamps(const std::string& pattern, long count) {
    std::map<long, FileStamp> stamps;
    for (long f = 1; f <= count; ++f) {
        struct stat s {};
        if (stat(FramePath(pattern, f).c_str(), &s) == 0)
            stamps[f] = {s.st_ino, (long long)s.st_mtim.tv_sec * 1000000000LL + s.st_mtim.tv_nsec};
    }
    return stamps;
}

std::vector<std::string> Partials(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : ListFiles(folder))
        if (name.find(".partial") != std::string::npos) found.push_back(name);
    return found;
}

/// A shot in a folder whose name would run commands if any script let it, and a
/// local reference run of the same frames and settings.
class ClusterShot : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("SLURM_CONF"), nullptr) << "run through run-cluster-tests.sh";
        shot = dir / "shot 'q' \"d\" $(touch PWNED) `touch PWNED` %a\\n\nline";
        reference = dir / "reference";
        ASSERT_EQ(mkdir(shot.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(reference.c_str(), 0755), 0);
        input = shot + "/in.####.png";
        output = shot + "/out.####.png";
        mask = shot + "/mask.####.png";
        settings = dir / "look.slv";
        std::vector<std::string> make{"settings", "make", "-o", settings};
        make.insert(make.end(), Look.begin(), Look.end() - 2);
        ASSERT_EQ(RunSelvane(make).status, 0);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_FALSE(FileExists(dir / "PWNED"));
        EXPECT_FALSE(FileExists("/PWNED"));
        ASSERT_EQ(chdir("/"), 0);
    }

    std::vector<std::string> Submit(const char* frames, std::vector<std::string> extra) const {
        std::vector<std::string> args{"submit",        input, "-o",         output,
                                      "--mask",        mask,  "--settings", settings,
                                      "--tint-amount", "-20", "--frames",   frames};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    void MakeReference(long count) {
        std::vector<std::string> args{"apply",
                                      input,
                                      "-o",
                                      reference + "/out.####.png",
                                      "--mask",
                                      reference + "/mask.####.png",
                                      "--settings",
                                      settings,
                                      "--tint-amount",
                                      "-20",
                                      "--frames",
                                      "1-" + std::to_string(count),
                                      "--jobs",
                                      "3",
                                      "--quiet"};
        const RunResult run = RunSelvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }

    /// Every output and mask under a final name is the reference's, byte for byte.
    void ExpectMatchesReference(long count, bool all) {
        for (long f = 1; f <= count; ++f)
            for (const char* kind : {"out", "mask"}) {
                const std::string name = std::string(kind) + ".####.png";
                const std::string got = FramePath(shot + "/" + name, f);
                if (!all && !FileExists(got)) continue;
                ASSERT_TRUE(FileExists(got)) << got;
                EXPECT_EQ(FileContents(got), FileContents(FramePath(reference + "/" + name, f)))
                    << "frame " << f << " " << kind;
            }
    }

    RunResult Status(bool json) const {
        std::vector<std::string> args{"status", jobFolder()};
        if (json) args.push_back("--json");
        return RunSelvane(args);
    }
    std::string jobFolder() const { return shot + "/out.selvane-job"; }

    ScratchDir dir;
    std::string shot, reference, input, output, mask, settings;
};

TEST_F(ClusterShot, RunsInChunksOnBothNodesAndMatchesALocalRun) {
    WriteFrames(input, 40, 96, 64);
    MakeReference(40);
    const RunResult submit = RunSelvane(Submit("1-40", {"--chunk", "7", "--cpus-per-task", "1"}));
    ASSERT_EQ(submit.status, 0) << submit.err;
    EXPECT_NE(submit.out.find("40 frames in 6 tasks of up to 7"), std::string::npos) << submit.out;
    EXPECT_NE(submit.out.find("job folder: " + jobFolder()), std::string::npos) << submit.out;
    WaitForJob(JobIdOf(submit));

    const RunResult status = Status(true);
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_EQ(
        JsonField(status.out, "d['counts']", dir),
        "{'done': 40, 'failed': 0, 'running': 0, 'pending': 0, 'cancelled': 0, 'not_written': 0}");
    EXPECT_EQ(JsonField(status.out, "sorted(set(t['state'] for t in d['tasks']))", dir),
              "['COMPLETED']");
    EXPECT_EQ(JsonField(status.out, "sorted(set(t['node'] for t in d['tasks']))", dir),
              "['c1', 'c2']");
    ExpectMatchesReference(40, true);
    for (size_t task = 0; task < 6; ++task)
        EXPECT_TRUE(FileExists(jobFolder() + "/run-1/task-" + std::to_string(task) + ".log"));
    EXPECT_EQ(Partials(shot), std::vector<std::string>{});
}

TEST_F(ClusterShot, ACorruptFrameFailsAloneAndResumeWritesOnlyIt) {
    WriteFrames(input, 40, 96, 64);
    MakeReference(40);
    const std::string good = FileContents(FramePath(input, 17));
    std::ofstream(FramePath(input, 17), std::ios::binary | std::ios::trunc) << "not an image";
    const RunResult submit = RunSelvane(Submit("1-40", {"--chunk", "7"}));
    ASSERT_EQ(submit.status, 0) << submit.err;
    // The shot keeps the settings it was submitted with.
    ASSERT_EQ(RunSelvane({"settings", "make", "-o", settings, "--source-mode", "entire-image",
                          "--write-alpha", "on"})
                  .status,
              0);
    WaitForJob(JobIdOf(submit));

    RunResult status = Status(true);
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(JsonField(status.out, "d['counts']['done'], [f['frame'] for f in d['failed']]", dir),
              "39 [17]");
    const std::string reason = JsonField(status.out, "d['failed'][0]['reason']", dir);
    EXPECT_NE(reason.find("in.0017.png"), std::string::npos) << reason;
    status = Status(false);
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("frame 17 failed: " + reason.substr(0, 20)), std::string::npos)
        << status.out;

    std::ofstream(FramePath(input, 17), std::ios::binary | std::ios::trunc) << good;
    const auto before = Stamps(output, 40);
    ASSERT_EQ(before.size(), 39u);
    const RunResult resume = RunSelvane({"submit", "--resume", jobFolder()});
    ASSERT_EQ(resume.status, 0) << resume.err;
    EXPECT_NE(resume.out.find("1 frame in 1 task"), std::string::npos) << resume.out;
    WaitForJob(JobIdOf(resume));
    EXPECT_EQ(FileContents(jobFolder() + "/run-2/tasks"), "17\n");

    EXPECT_EQ(Status(false).status, 0);
    const auto after = Stamps(output, 40);
    for (const auto& [frame, stamp] : before) {
        EXPECT_EQ(after.at(frame).inode, stamp.inode) << "frame " << frame << " was redone";
        EXPECT_EQ(after.at(frame).modified, stamp.modified) << "frame " << frame;
    }
    ExpectMatchesReference(40, true);
}

TEST_F(ClusterShot, CancelMidShotLeavesNoPartialOutputsAndResumeFinishes) {
    WriteFrames(input, 40, 1024, 768);
    MakeReference(40);
    const RunResult submit = RunSelvane(Submit("1-40", {"--chunk", "4", "--cpus-per-task", "1"}));
    ASSERT_EQ(submit.status, 0) << submit.err;
    const std::string job = JobIdOf(submit);
    // Cancel once a few frames are written and a task is inside apply: its log
    // says it started and has no summary yet.
    auto applyRunning = [&]() {
        for (const std::string& name : ListFiles(jobFolder() + "/run-1")) {
            if (name.rfind("task-", 0) != 0) continue;
            const std::string log = FileContents(jobFolder() + "/run-1/" + name);
            if (log.find(", started ") != std::string::npos &&
                log.find(" frames: ") == std::string::npos)
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (Stamps(output, 40).size() < 4 || !applyRunning()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const RunResult cancel = RunSelvane({"cancel", jobFolder()});
    ASSERT_EQ(cancel.status, 0) << cancel.err;
    EXPECT_NE(cancel.out.find("cancelled job " + job), std::string::npos) << cancel.out;
    WaitForJob(job);

    const size_t written = Stamps(output, 40).size();
    EXPECT_LT(written, 40u) << "the cancel came too late to test anything";
    // Running tasks were stopped, not only queued ones dropped.
    std::string logs;
    for (const std::string& name : ListFiles(jobFolder() + "/run-1"))
        if (name.rfind("task-", 0) == 0) logs += FileContents(jobFolder() + "/run-1/" + name);
    EXPECT_NE(logs.find("stopped on request"), std::string::npos) << logs;
    ExpectMatchesReference(40, false);
    EXPECT_EQ(Partials(shot), std::vector<std::string>{});
    const RunResult status = Status(true);
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(JsonField(status.out, "d['counts']['done'] + len(d['cancelled'])", dir), "40")
        << "every frame not written was cancelled, queued or running" << cancel.out << status.out;
    EXPECT_NE(JsonField(status.out, "set(t['state'] for t in d['tasks'])", dir).find("CANCELLED"),
              std::string::npos);
    EXPECT_EQ(RunSelvane({"cancel", jobFolder()}).out,
              "nothing to cancel: no task of this shot is queued or running\n");

    const RunResult resume = RunSelvane({"submit", "--resume", jobFolder(), "--chunk", "5"});
    ASSERT_EQ(resume.status, 0) << resume.err;
    EXPECT_NE(resume.out.find(std::to_string(40 - written) + " frames in"), std::string::npos)
        << resume.out;
    WaitForJob(JobIdOf(resume));
    EXPECT_EQ(Status(false).status, 0);
    ExpectMatchesReference(40, true);
    EXPECT_EQ(Partials(shot), std::vector<std::string>{});
}

TEST_F(ClusterShot, ADryRunOrARefusedJobSubmitsNothing) {
    WriteFrames(input, 3, 8, 8);
    const size_t jobs = JobsKnown();
    RunResult run = RunSelvane(Submit("1-3", {"--chunk", "2", "--dry-run"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("sbatch --parsable --array=0-1"), std::string::npos) << run.out;

    run = RunSelvane(Submit("1-3", {"--chunk", "2", "--partition", "nosuch"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Slurm refused the job: \"sbatch: error: invalid partition specified: "
                           "nosuch"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("nothing was submitted"), std::string::npos);

    // More tasks than the cluster's arrays hold: Slurm's refusal, and what to do.
    WriteFrames(input, 1002, 2, 2);
    run = RunSelvane(Submit("1-1002", {"--chunk", "1"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("Slurm refused the job"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1002 tasks: more than a cluster's array size may allow; a larger "
                           "--chunk makes fewer"),
              std::string::npos)
        << run.err;

    EXPECT_EQ(JobsKnown(), jobs);
    EXPECT_FALSE(FileExists(jobFolder()));
    EXPECT_EQ(Stamps(output, 3).size(), 0u);
}

TEST_F(ClusterShot, AJobFileNamingAnotherJobNeitherCancelsNorReportsIt) {
    WriteFrames(input, 3, 8, 8);
    const RunResult submit = RunSelvane(Submit("1-3", {"--chunk", "2"}));
    ASSERT_EQ(submit.status, 0) << submit.err;
    WaitForJob(JobIdOf(submit));
    // Another job, queued and running, whose ID the edited job file names.
    const ProgramResult other =
        RunProgram({"sbatch", "--parsable", "--array=0-1", "--job-name=unrelated",
                    "--output=/dev/null", "--chdir=/", "--wrap", "sleep 120"});
    ASSERT_EQ(other.status, 0) << other.err;
    const std::string id = other.out.substr(0, other.out.find_first_of(";\n"));
    std::ofstream(jobFolder() + "/run-1/job", std::ios::trunc) << id << "\n";

    const RunResult cancel = RunSelvane({"cancel", jobFolder()});
    EXPECT_EQ(cancel.status, 0) << cancel.err;
    EXPECT_EQ(cancel.out, "nothing to cancel: no task of this shot is queued or running\n");
    const ProgramResult queue = RunProgram({"squeue", "-h", "-j", id, "-o", "%T"});
    EXPECT_NE(queue.out.find_first_not_of(" \n"), std::string::npos) << "job " << id << " is gone";
    const RunResult status = Status(false);
    EXPECT_NE(status.out.find("Slurm now gives job ID " + id + " to another job ('unrelated'"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("RUNNING"), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find("PENDING"), std::string::npos) << status.out;
    RunProgram({"scancel", id});
    WaitForJob(id);
}

// What Slurm's scancel does with the filters the cancel passes: a job of another
// name or user is left alone (scancel exits 0 then, saying so only when verbose),
// a job no longer live is said, and a user Slurm does not know is a refusal.
TEST(ClusterCancel, TheFiltersLeaveAnotherJobAloneAndSaySo) {
    ASSERT_NE(std::getenv("SLURM_CONF"), nullptr) << "run through run-cluster-tests.sh";
    const ProgramResult submit =
        RunProgram({"sbatch", "--parsable", "--array=0-1", "--job-name=selvane-theirs",
                    "--output=/dev/null", "--chdir=/", "--wrap", "sleep 120"});
    ASSERT_EQ(submit.status, 0) << submit.err;
    const std::string id = submit.out.substr(0, submit.out.find_first_of(";\n"));
    const long me = long(getuid());
    auto live = [&]() {
        const ProgramResult q = RunProgram({"squeue", "-h", "-j", id, "-o", "%T"});
        return q.out.find_first_not_of(" \n") != std::string::npos;
    };
    std::vector<CancelOutcome> outcomes;
    std::string error;
    ASSERT_TRUE(CancelJobs({id}, "selvane-mine", me, outcomes, error)) << error;
    EXPECT_EQ(outcomes, std::vector<CancelOutcome>{CancelOutcome::NotTheShots});
    EXPECT_TRUE(live()) << "job " << id << " of another name was cancelled";

    // A user of another ID: the first that is not this one and that Slurm knows.
    const long other = me == 0 ? 65534 : 0;
    ASSERT_TRUE(CancelJobs({id}, "selvane-theirs", other, outcomes, error)) << error;
    EXPECT_EQ(outcomes, std::vector<CancelOutcome>{CancelOutcome::NotTheShots});
    EXPECT_TRUE(live()) << "job " << id << " of another user was cancelled";

    EXPECT_FALSE(CancelJobs({id}, "selvane-theirs", 2147480000L, outcomes, error));
    EXPECT_NE(error.find("Slurm did not cancel job " + id + ": \"scancel: error: Invalid user"),
              std::string::npos)
        << error;
    EXPECT_TRUE(live());

    ASSERT_TRUE(CancelJobs({id}, "selvane-theirs", me, outcomes, error)) << error;
    EXPECT_EQ(outcomes, std::vector<CancelOutcome>{CancelOutcome::Cancelled});
    WaitForJob(id);
    ASSERT_TRUE(CancelJobs({id}, "selvane-theirs", me, outcomes, error)) << error;
    EXPECT_EQ(outcomes, std::vector<CancelOutcome>{CancelOutcome::Ended});
}

}  // namespace
