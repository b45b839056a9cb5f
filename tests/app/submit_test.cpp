// submit, status and cancel without a job manager: every refusal says what is
// wrong, exits 2 and leaves nothing behind; a dry run prints what it would send.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <set>

#include "app/apply_options.h"
#include "app/frame_pattern.h"
#include "app/submit_command.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

/// A three-frame shot, with no job manager's commands on the PATH.
class SubmitWithoutSlurm : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        setenv("PATH", (dir / "no-commands").c_str(), 1);
        shot = dir / "shot 'A' $(touch PWNED)";
        ASSERT_EQ(mkdir(shot.c_str(), 0755), 0);
        TestImage frame = MakeImage(6, 4, {"R", "G", "B", "A"}, TypeDesc::UINT16);
        for (long f : {1, 2, 3}) WriteTestImage(FramePath(shot + "/in.####.png", f), frame);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    std::vector<std::string> Submit(std::vector<std::string> extra) const {
        std::vector<std::string> args{"submit",
                                      shot + "/in.####.png",
                                      "-o",
                                      shot + "/out.####.png",
                                      "--frames",
                                      "1-3",
                                      "--chunk",
                                      "2",
                                      "--write-color",
                                      "on"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    ScratchDir dir;
    std::string oldPath, shot;
};

TEST_F(SubmitWithoutSlurm, RefusalsSayWhyAndLeaveNothing) {
    const std::vector<std::string> before = ListFiles(shot);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {Submit({}), "sbatch is not on the PATH"},
        {{"submit", shot + "/in.####.png", "-o", "/proc/self/out.####.png", "--frames", "1-3",
          "--chunk", "2"},
         "cannot write in the output folder /proc/self"},
        {{"submit", shot + "/in.####.png", "-o", shot + "/none/out.####.png", "--frames", "1-3",
          "--chunk", "2"},
         "does not exist"},
        {{"submit", shot + "/in.####.png", "-o", shot + "/out.####.png", "--frames", "50-60",
          "--chunk", "2"},
         "matches no input frame: none of frames 50-60 exists"},
        {{"submit", shot + "/none.####.png", "-o", shot + "/out.####.png", "--chunk", "2"},
         "no file matches"},
        {{"submit", shot + "/in.0001.png", "-o", shot + "/out.png", "--chunk", "2"},
         "submit sends a sequence"},
        {{"submit", shot + "/in.####.png", "-o", shot + "/out.####.png", "--frames", "1-3"},
         "--chunk N"},
        {{"submit", shot + "/in.####.png", "--chunk", "2"}, "needs INPUT and -o OUTPUT"},
        {Submit({"--partition", "a b"}), "--partition 'a b' holds a space"},
        {{"submit", shot + "/in.####.png", "-o", shot + "/in.####.png", "--frames", "1-3",
          "--chunk", "2"},
         "-o must name other files than INPUT"},
        {Submit({"--account", "x\ny"}), "--account"},
        {Submit({"--jobs", "4"}), "--jobs"},
        {{"submit", "--resume", shot, "-o", shot + "/x.####.png"},
         "--output cannot be given with it"},
        {{"submit", "--resume", shot}, "is not a job folder"},
        {{"status", shot}, "is not a job folder"},
        {{"cancel", shot}, "is not a job folder"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunSelvane(c.args);
        EXPECT_EQ(run.status, 2) << c.says << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(ListFiles(shot), before) << c.says;
    }
}

TEST_F(SubmitWithoutSlurm, ADryRunPrintsTheScriptAndTheCommandAndWritesNothing) {
    const std::vector<std::string> before = ListFiles(shot);
    const RunResult run = RunSelvane(Submit(
        {"--dry-run", "--cpus-per-task", "3", "--partition", "render", "--tolerance", "12"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ListFiles(shot), before);
    EXPECT_EQ(run.out.rfind("#!/bin/sh\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("0) frames=1-2 ;;\n1) frames=3 ;;\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("'" + dir.Path() + "/shot '\\''A'\\'' $(touch PWNED)/in.####.png'"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("sbatch --parsable --array=0-1 --job-name=selvane-out "
                           "--output=/dev/null --chdir=/ --cpus-per-task=3 --partition=render < "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("/out.selvane-job/settings.slv'"), std::string::npos)
        << "tasks read the frozen block, not the options";
    EXPECT_EQ(run.out.find("--tolerance"), std::string::npos);

    // Without --frames the shot is the frames on disk.
    const RunResult found =
        RunSelvane({"submit", shot + "/in.####.png", "-o", shot + "/out.####.png", "--chunk", "2",
                    "--dry-run", "--write-color", "on"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("0) frames=1-2 ;;\n1) frames=3 ;;\n"), std::string::npos);
}

TEST_F(SubmitWithoutSlurm, AShotAlreadyWrittenOrAFolderInUseSubmitsNothing) {
    for (long f : {1, 2, 3})
        WriteTestImage(FramePath(shot + "/out.####.png", f),
                       MakeImage(2, 2, {"R", "G", "B", "A"}, TypeDesc::UINT16));
    RunResult run = RunSelvane(Submit({}));
    // Told before it looks for sbatch: nothing would be sent anyway.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("every frame of the shot is written already"), std::string::npos)
        << run.out;

    ASSERT_EQ(mkdir((shot + "/out.selvane-job").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((shot + "/out.selvane-job/run-1").c_str(), 0755), 0);
    run = RunSelvane(Submit({"--dry-run", "--force"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("already holds a shot; send it again with selvane submit --resume"),
              std::string::npos)
        << run.err;
}

TEST(SubmitOptions, EveryOptionOfApplyReachesTheTasks) {
    // An option added to apply but not handed on would be dropped silently on
    // the farm: each must be submit's own, frozen into the block (--settings,
    // --pick, the setting options), or in the forwarded list.
    const std::set<std::string> ownBySubmit{"--help",   "INPUT",   "--output", "--settings",
                                            "--frames", "--force", "--pick",   "--pick-frame"};
    std::set<std::string> forwarded;
    for (const ForwardedOption& f : ForwardedApplyOptions()) forwarded.insert(f.name);
    CLI::App command;
    ApplyOptions apply;
    std::map<const SettingsField*, std::string> values;
    AddApplyOptions(command, apply, values, ApplyOptionsFor::Submit);
    for (const CLI::Option* option : command.get_options()) {
        const std::string name = option->get_name();
        if (ownBySubmit.count(name) || FindSettingsField(name.substr(2))) continue;
        EXPECT_TRUE(forwarded.count(name)) << name << " is not handed on to the tasks";
    }
}

}  // namespace
