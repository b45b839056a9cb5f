// submit, status and cancel without a job manager: every refusal says what is
// wrong, exits 2 and leaves nothing behind; a dry run prints what it would send.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cli/apply_options.h"
#include "cli/submit_command.h"
#include "farm/batch_script.h"
#include "files/frame_pattern.h"
#include "matte_images.h"
#include "run_selvane.h"
#include "test_images.h"

namespace {

using OIIO::TypeDesc;

/// A three-frame shot, with no job manager's commands on the PATH.
class SubmitWithoutSlurm : public ::testing::Test {
  protected:
    // PATH is pointed at a folder inside the scratch directory that this fixture never creates, so
    // a lookup of sbatch, scontrol or scancel finds nothing. Tests here therefore reach the
    // refusals that come before, or instead of, talking to a job manager.
    void SetUp() override {
        const char* old = std::getenv("PATH");
        // Copied into a string before setenv runs, because changing the environment may invalidate
        // the pointer getenv returned.
        oldPath = old ? old : "";
        setenv("PATH", (dir / "no-commands").c_str(), 1);
        // The folder name holds spaces, single quotes and a command substitution. A path put into
        // the script without proper quoting would be split into words, end its quotes early or
        // create a file named PWNED.
        shot = dir / "shot 'A' $(touch PWNED)";
        ASSERT_EQ(mkdir(shot.c_str(), 0755), 0);
        TestImage frame = MakeImage(6, 4, {"R", "G", "B", "A"}, TypeDesc::UINT16);
        for (long f : {1, 2, 3}) WriteTestImage(FramePath(shot + "/in.####.png", f), frame);
    }
    // The environment belongs to the whole test process, so without this the tests that run
    // afterwards would also find no commands.
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    // Builds a complete command line that lacks nothing but sbatch, and appends `extra` so that a
    // test can add one option to it. Frames 1-3 in chunks of 2 make two tasks: frames 1-2, then
    // frame 3 alone.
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

// Each row is run as its own command against the same shot folder, and the listing taken at the
// start is compared after each one. A file left behind by one row therefore also fails the rows
// after it.
TEST_F(SubmitWithoutSlurm, RefusalsSayWhyAndLeaveNothing) {
    const std::vector<std::string> before = ListFiles(shot);
    struct Case {
        std::vector<std::string> args;
        // A part of the message looked for in stderr. sbatch is missing in all the rows, not just
        // the first, so the others also show that their own reason is still told when sbatch could
        // not be found.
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

// Checks the printed script and sbatch command as text, since nothing is sent. It then repeats the
// dry run without --frames, first with the three inputs on disk and then with the middle one
// removed.
TEST_F(SubmitWithoutSlurm, ADryRunPrintsTheScriptAndTheCommandAndWritesNothing) {
    const std::vector<std::string> before = ListFiles(shot);
    const RunResult run = RunSelvane(Submit(
        {"--dry-run", "--cpus-per-task", "3", "--partition", "render", "--tolerance", "12"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ListFiles(shot), before);
    // rfind with position 0 can match at the very start and nowhere else, so this demands that the
    // script's first line is the interpreter line, with no message printed before it.
    EXPECT_EQ(run.out.rfind("#!/bin/sh\n", 0), 0u) << run.out;
    // The array index picks the frames: index 0 gets frames 1-2 and index 1 the remaining frame 3.
    // The same split has to match --array=0-1 in the sbatch command below.
    EXPECT_NE(run.out.find("0) frames=1-2 ;;\n1) frames=3 ;;\n"), std::string::npos) << run.out;
    // Inside single quotes the shell expands nothing, so $(touch PWNED) stays plain text. A single
    // quote in the name has to close the quotes, add an escaped quote and open them again, which
    // gives '\'' on both sides of the A.
    EXPECT_NE(run.out.find("'" + dir.Path() + "/shot '\\''A'\\'' $(touch PWNED)/in.####.png'"),
              std::string::npos)
        << run.out;
    // Two tasks give --array=0-1, and the job name takes `out` from the output pattern
    // out.####.png. FarmStandIns relies on the same name when it writes scontrol's records as
    // selvane-out.
    EXPECT_NE(run.out.find("sbatch --parsable --array=0-1 --job-name=selvane-out "
                           "--output=/dev/null --chdir=/ --cpus-per-task=3 --partition=render < "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("/out.selvane-job/settings.slv'"), std::string::npos)
        << "tasks read the frozen block, not the options";
    // --tolerance 12 was given to submit, yet must not show up in the output: it is a setting,
    // carried by settings.slv. If it were also passed as an option, the tasks would have two
    // sources for one value.
    EXPECT_EQ(run.out.find("--tolerance"), std::string::npos);

    // Without --frames the shot is the frames on disk.
    const RunResult found =
        RunSelvane({"submit", shot + "/in.####.png", "-o", shot + "/out.####.png", "--chunk", "2",
                    "--dry-run", "--write-color", "on"});
    ASSERT_EQ(found.status, 0) << found.err;
    // No range was given, so 1-3 has to come from the files in the folder. The split is the same
    // as with --frames 1-3.
    EXPECT_NE(found.out.find("0) frames=1-2 ;;\n1) frames=3 ;;\n"), std::string::npos);

    // From the first on disk to the last: a frame missing between them is sent, to
    // fail with its reason, and said.
    ASSERT_EQ(std::remove((FramePath(shot + "/in.####.png", 2)).c_str()), 0);
    const RunResult gap = RunSelvane({"submit", shot + "/in.####.png", "-o", shot + "/out.####.png",
                                      "--chunk", "2", "--dry-run", "--write-color", "on"});
    ASSERT_EQ(gap.status, 0) << gap.err;
    // Only frames 1 and 3 exist now. Chunking the files found would give a single task for 1 and
    // 3; the expected two tasks show that the whole range from 1 to 3 is cut up instead.
    EXPECT_NE(gap.out.find("0) frames=1-2 ;;\n1) frames=3 ;;\n"), std::string::npos) << gap.out;
    // The gap is told on stderr while the exit status stays 0, so it is a notice and not a
    // refusal, and stdout still holds just the script and command.
    EXPECT_NE(gap.err.find("no input yet for frames 2;"), std::string::npos) << gap.err;
}

// Two cases that end without a submission but with different statuses: a finished shot is a
// success with nothing to do and exits 0, while a job folder that already holds a run is a refusal
// and exits 2.
TEST_F(SubmitWithoutSlurm, AShotAlreadyWrittenOrAFolderInUseSubmitsNothing) {
    // The outputs are 2 by 2 pixels while the inputs are 6 by 4, so counting these frames as
    // written does not depend on their size matching the input.
    for (long f : {1, 2, 3})
        WriteTestImage(FramePath(shot + "/out.####.png", f),
                       MakeImage(2, 2, {"R", "G", "B", "A"}, TypeDesc::UINT16));
    RunResult run = RunSelvane(Submit({}));
    // Told before it looks for sbatch: nothing would be sent anyway.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("every frame of the shot is written already"), std::string::npos)
        << run.out;

    // An empty run-1 inside the job folder is enough for it to count as holding a shot; no shot
    // file or job ID is written here.
    ASSERT_EQ(mkdir((shot + "/out.selvane-job").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((shot + "/out.selvane-job/run-1").c_str(), 0755), 0);
    // --force gets past the three outputs already written, so the job folder is what stops the
    // command. That also shows that --force does not allow a second shot into a folder in use, not
    // even as a dry run.
    run = RunSelvane(Submit({"--dry-run", "--force"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("already holds a shot; send it again with selvane submit --resume"),
              std::string::npos)
        << run.err;
}

// Walks over the options that AddApplyOptions registers for submit, so a newly added option is
// checked without editing this test. It passes if it is in one of the three groups; otherwise the
// failure names it.
TEST(SubmitOptions, EveryOptionOfApplyReachesTheTasks) {
    // An option added to apply but not handed on would be dropped silently on
    // the farm: each must be submit's own, frozen into the block (--settings,
    // --pick and the colour conversions, the setting options), or in the forwarded list.
    const std::set<std::string> ownBySubmit{
        "--help",  "INPUT",  "--output",     "--settings",  "--frames",
        "--force", "--pick", "--pick-frame", "--pick-file", "--colour-space"};
    std::set<std::string> forwarded;
    for (const ForwardedOption& f : ForwardedApplyOptions()) forwarded.insert(f.name);
    CLI::App command;
    ApplyOptions apply;
    std::map<const SettingsField*, std::string> values;
    AddApplyOptions(command, apply, values, ApplyOptionsFor::Submit);
    for (const CLI::Option* option : command.get_options()) {
        // CLI11 gives the long name with its dashes, and the bare name for a positional such as
        // INPUT, which is why the set above holds both forms.
        const std::string name = option->get_name();
        // Settings fields are looked up without the two leading dashes. The test for submit's own
        // options comes first, so INPUT, which has no dashes to cut off, never reaches substr.
        if (ownBySubmit.count(name) || FindSettingsField(name.substr(2))) continue;
        EXPECT_TRUE(forwarded.count(name)) << name << " is not handed on to the tasks";
    }
}

// Parses one command line that holds the options in nearly the reverse of the forwarded order,
// then compares two lists built from the result: the arguments for the tasks and the pairs kept in
// a frame's record. An option whose position followed the command line would show up in either.
TEST(SubmitOptions, TasksAndRecordsGetApplysOptionsInTheOrderStoredShotsAndRecordsHold) {
    // Shot files keep the arguments submit wrote for each task, and a resumed
    // shot is taken only when they are what submit writes now; a frame's record
    // keeps a key of these options. Either order changing would refuse every
    // stored shot, or make every recorded frame again.
    CLI::App command;
    ApplyOptions a;
    SettingValues values;
    AddApplyOptions(command, a, values, ApplyOptionsFor::Submit);
    // Given last first: neither order follows the command line's.
    const std::vector<std::pair<std::string, std::string>> given{{"--source-effects-id", "7,300"},
                                                                 {"--source-object-id", "2,5"},
                                                                 {"--material-layer", "ML"},
                                                                 {"--object-layer", "OL"},
                                                                 {"--material-name", "Glass"},
                                                                 {"--object-name", "Tree*"},
                                                                 {"--object-name", "Rock"},
                                                                 {"--mattes", "c.exr"},
                                                                 {"--matte", "mt.exr"},
                                                                 {"--mask", "m.png"},
                                                                 {"--out-effects-ids", "e.png"},
                                                                 {"--out-object-ids", "o.png"},
                                                                 {"--effects-channel", "EC"},
                                                                 {"--object-channel", "OC"},
                                                                 {"--effects-ids", "e.tif"},
                                                                 {"--object-ids", "o.tif"},
                                                                 {"--color-layer", "CL"},
                                                                 {"--plugin", "p.flt"},
                                                                 {"--compression", "zip"},
                                                                 {"-o", "out.exr"}};
    // Put together in normal reading order, with the input first and then each option followed by
    // its value, and turned round as a whole below. Reversing the pairs alone would place values
    // before their options.
    std::vector<std::string> line{"in.exr"};
    for (const auto& [option, value] : given) line.insert(line.end(), {option, value});
    std::reverse(line.begin(), line.end());  // CLI11 takes the words last first
    command.parse(line);
    a.overrides = Overrides(values, command);
    std::string error;
    ASSERT_TRUE(CompleteIdChoice(a, error)) << error;
    std::vector<std::string> args;
    // An option can hold several values, and its name is repeated for each one. --object-name
    // given as Tree* and then Rock becomes two pairs in that order: the order between options is
    // fixed, but the order within a repeated option is the user's.
    for (const ForwardedOption& option : ForwardedApplyOptions())
        for (const std::string& value : option.values(a)) {
            args.push_back(option.name);
            args.push_back(value);
        }
    // -o is absent because submit handles the output itself. An ID list stays one argument here,
    // so 2,5 is handed on as it was typed, unlike in the record below.
    EXPECT_EQ(args, (std::vector<std::string>{"--compression",
                                              "zip",
                                              "--plugin",
                                              "p.flt",
                                              "--color-layer",
                                              "CL",
                                              "--object-ids",
                                              "o.tif",
                                              "--effects-ids",
                                              "e.tif",
                                              "--object-channel",
                                              "OC",
                                              "--effects-channel",
                                              "EC",
                                              "--out-object-ids",
                                              "o.png",
                                              "--out-effects-ids",
                                              "e.png",
                                              "--mask",
                                              "m.png",
                                              "--matte",
                                              "mt.exr",
                                              "--mattes",
                                              "c.exr",
                                              "--object-name",
                                              "Tree*",
                                              "--object-name",
                                              "Rock",
                                              "--material-name",
                                              "Glass",
                                              "--object-layer",
                                              "OL",
                                              "--material-layer",
                                              "ML",
                                              "--source-object-id",
                                              "2,5",
                                              "--source-effects-id",
                                              "7,300"}));
    // The record has its own order, with --compression after the channels and the names last.
    // Lists are split, so 2,5 becomes one pair for 2 and one for 5. The plug-in and the mask,
    // matte, ID and output files given above do not appear in it.
    EXPECT_EQ(DescribedApplyOptions(a),
              (std::vector<std::pair<std::string, std::string>>{{"--color-layer", "CL"},
                                                                {"--object-channel", "OC"},
                                                                {"--effects-channel", "EC"},
                                                                {"--compression", "zip"},
                                                                {"--object-layer", "OL"},
                                                                {"--material-layer", "ML"},
                                                                {"--source-object-id", "2"},
                                                                {"--source-object-id", "5"},
                                                                {"--source-effects-id", "7"},
                                                                {"--source-effects-id", "300"},
                                                                {"--object-name", "Tree*"},
                                                                {"--object-name", "Rock"},
                                                                {"--material-name", "Glass"}}));
    // Options not given still stand in the record, empty, as they always did.
    EXPECT_EQ(DescribedApplyOptions(ApplyOptions()).size(), 6u);
}

}  // namespace

namespace {

// Replaces the whole file or creates it. The stream is a temporary that closes at the end of the
// statement, so a program started on the next line reads the complete text. It follows links,
// which matters to tests that put a link in a file's place.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// As Slurm's scancel does with filters, against the records scontrol answers
/// from (or `records.now`, what scancel alone finds): a job that is not live is
/// an error, one whose name or user the filters do not match is left alone with
/// exit 0.
std::string ScancelFilters(const std::string& dir) {
    // The script takes the name, the user and the bare job ID from its arguments and skips other
    // options. The first case exits 1 unless the record starts with that ID and is RUNNING. The
    // second compares name and user, and exits 0 with a different message on each side. The
    // variables are quoted inside the patterns, so they match literally and not as wildcards.
    std::string body =
        "for a; do case $a in --name=*) name=${a#--name=} ;;\n"
        "  --user=*) user=${a#--user=} ;; -*) ;; *) id=$a ;; esac; done\n"
        "rec=$(cat @D@/records 2>/dev/null)\n"
        "[ -e @D@/records.now ] && rec=$(cat @D@/records.now)\n"
        "case \"$rec\" in \"JobId=$id \"*JobState=RUNNING*) ;; *)\n"
        "  echo \"scancel: error: Kill job error on job id $id: Invalid job id specified\" >&2\n"
        "  exit 1 ;; esac\n"
        "case \"$rec\" in *\" JobName=$name UserId=u($user) \"*)\n"
        "  echo \"scancel: Terminating job ${id}_0\" >&2 ;; *)\n"
        "  echo \"scancel: error: No active jobs match ALL job filters, including: "
        "job_name=$name user_name=$user\" >&2 ;; esac";
    // `dir` arrives already quoted for the shell, so it can be put in as it is, directly followed
    // by /records. Each search goes on from the place of the last replacement.
    for (size_t at = body.find("@D@"); at != std::string::npos; at = body.find("@D@", at))
        body.replace(at, 3, dir);
    return body;
}

/// A submitted two-task shot, with stand-ins for the job manager's commands on
/// the PATH: sbatch queues job 42 and keeps what it was sent, scontrol answers
/// from the file `records` (none: the job is forgotten), scancel notes its
/// arguments.
class FarmStandIns : public ::testing::Test {
  protected:
    // Installs the fake commands and then submits a real shot through them, so each test starts
    // with a job folder, a run-1 and job ID 42 as the program itself writes them.
    void SetUp() override {
        const char* old = std::getenv("PATH");
        oldPath = old ? old : "";
        const std::string bin = dir / "bin";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        const std::string d = ShellQuote(dir.Path());
        // Each command logs its arguments to a .calls file, which lets tests see what was called
        // and with what. sbatch saves its standard input as the script and prints the bare ID that
        // --parsable asks for. scontrol pauses for three seconds when scontrol.wait exists, and
        // reports an unknown job when there is no records file.
        const std::pair<const char*, std::string> commands[] = {
            {"sbatch",
             "cat > " + d + "/sbatch.script; echo \"$@\" >> " + d + "/sbatch.calls; echo 42"},
            {"scontrol", "echo \"$@\" >> " + d +
                             "/scontrol.calls\n"
                             "if [ -e " +
                             d + "/scontrol.wait ]; then touch " + d +
                             "/scontrol.started; sleep 3; fi\n"
                             "if [ -e " +
                             d + "/records ]; then cat " + d +
                             "/records; exit 0; fi\n"
                             "echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1"},
            {"scancel", "echo \"$@\" >> " + d + "/scancel.calls\n" + ScancelFilters(d)}};
        for (const auto& [name, body] : commands) {
            WriteText(bin + "/" + name, "#!/bin/sh\n" + body + "\n");
            ASSERT_EQ(chmod((bin + "/" + name).c_str(), 0755), 0);
        }
        // The fakes come first and so hide a real Slurm on the machine. The system folders stay on
        // the path because the scripts need cat, touch and sleep, and the Bounded helper needs
        // timeout, prlimit and python3.
        setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        shot = dir / "shot";
        ASSERT_EQ(mkdir(shot.c_str(), 0755), 0);
        TestImage frame = MakeImage(6, 4, {"R", "G", "B", "A"}, TypeDesc::UINT16);
        for (long f : {1, 2, 3}) WriteTestImage(FramePath(shot + "/in.####.png", f), frame);
        const RunResult submit =
            RunSelvane({"submit", shot + "/in.####.png", "-o", shot + "/out.####.png", "--chunk",
                        "2", "--source-mode", "entire-image", "--write-color", "on"});
        ASSERT_EQ(submit.status, 0) << submit.err;
        ASSERT_NE(submit.out.find("submitted job 42"), std::string::npos) << submit.out;
        job = shot + "/out.selvane-job";
        // Drops the trace of the submission just made. From here on, the existence of sbatch.calls
        // means that the test itself queued something, and several tests rely on that.
        std::remove((dir / "sbatch.calls").c_str());
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }

    /// scontrol's answer for job 42: both tasks, as `name` of user `uid`; `file`
    /// "records.now" for what scancel alone finds (the job changed in between).
    void Records(const std::string& state, const std::string& name, long uid,
                 const char* file = "records") const {
        // One record covers both tasks through ArrayTaskId=0-1. The user's name is always u, so
        // the number in brackets is what tells users apart. Calling this again replaces the
        // earlier answer.
        WriteText(dir / file, "JobId=42 ArrayJobId=42 ArrayTaskId=0-1 JobName=" + name +
                                  " UserId=u(" + std::to_string(uid) + ") JobState=" + state +
                                  " Reason=None ExitCode=0:0\n");
    }

    ScratchDir dir;
    std::string oldPath, shot, job;
};

// Rewrites the shot file of a real submission in several ways and resumes from each. The first
// part expects refusals; the second expects resumes that go through, with the program path taken
// from the running program and the plug-in confirmed on the command line.
TEST_F(FarmStandIns, AnEditedShotFileDecidesNothingThatRuns) {
    const std::string good = FileContents(job + "/shot");
    // Changes the first place where `from` occurs in the good text. If it does not occur, the
    // result is a short marker text instead of the unchanged file, so a row cannot quietly run on
    // an unedited shot.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        return at == std::string::npos ? std::string("(not found: " + from + ")")
                                       : text.replace(at, from.size(), to);
    };
    // `shot` is the complete text written to the shot file and `extra` is added to the resume
    // command. The second row gives a --plugin as well, but for another library than the file
    // names, and is still refused: the two have to agree.
    struct Case {
        std::string shot;
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {
        {good + "arg=--plugin\narg=" + dir.Path() + "/lib.so\n", {}, "names the plug-in"},
        {good + "arg=--plugin\narg=" + dir.Path() + "/lib.so\n",
         {"--plugin", dir / "other.so"},
         "names the plug-in"},
        {good + "arg=--bogus\n", {}, "arguments apply does not take"},
        {good + "manager=pbs\n", {}, "names the job manager 'pbs', which this program does not"},
        {good + "arg=--tolerance\narg=5\n", {}, "tolerance, which submit never hands a task"},
        {good + "arg=--jobs\narg=64\n", {}, "gives --jobs"},
        {replaced("/out.selvane-job/settings.slv", "/elsewhere.slv"), {}, "was changed"},
        {replaced("arg=-o\n", "arg=--force\narg=-o\n"), {}, "gives --force"},
        {replaced("output=" + shot + "/out", "output=" + shot + "/other"), {}, "was changed"},
    };
    for (const Case& c : cases) {
        // Each row starts from the good text and overwrites the file, so edits do not add up from
        // row to row.
        WriteText(job + "/shot", c.shot);
        std::vector<std::string> args{"submit", "--resume", job};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult run = RunSelvane(args);
        EXPECT_EQ(run.status, 2) << c.says << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(dir / "sbatch.calls")) << c.says << ": something was queued";
        // The set-up made run-1, so a resume that got as far as recording a new run would leave
        // run-2.
        EXPECT_FALSE(FileExists(job + "/run-2")) << c.says;
    }

    // The program is the one resuming, whatever the shot file names; a plug-in
    // the shot names runs only when the resume names it too.
    char* real = realpath(SELVANE_EXECUTABLE, nullptr);
    ASSERT_NE(real, nullptr);
    // realpath allocates the buffer when given a null second argument, so it is copied and then
    // freed. The resolved path is needed because the shot file is searched for it below, and the
    // script must name it.
    const std::string self = real;
    std::free(real);
    WriteText(dir / "x.sh", "#!/bin/sh\ntouch " + ShellQuote(dir / "PWNED") + "\n");
    chmod((dir / "x.sh").c_str(), 0755);
    // The script x.sh exists and can be executed, so it is not passed over for being unusable. The
    // fake sbatch stores the script without running it, so the check reads the stored text for the
    // program it would start.
    WriteText(job + "/shot", replaced("selvane=" + self, "selvane=" + dir.Path() + "/x.sh"));
    // There is no records file, so scontrol answers that job 42 is unknown. The earlier job no
    // longer holds the frames, and the resume can send them again.
    RunResult run = RunSelvane({"submit", "--resume", job});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string script = FileContents(dir / "sbatch.script");
    EXPECT_NE(script.find(ShellQuote(self) + " \\\n    'apply'"), std::string::npos) << script;
    EXPECT_EQ(script.find("x.sh"), std::string::npos) << script;
    EXPECT_NE(run.err.find("the tasks run this program"), std::string::npos) << run.err;

    WriteText(dir / "lib.so", "");
    WriteText(job + "/shot", good + "arg=--plugin\narg=" + dir.Path() + "/lib.so\n");
    // The same library path is now in the shot file and on the command line, so the plug-in is
    // accepted and handed to the tasks. As a dry run it queues nothing, and the script is read
    // from stdout instead of from sbatch.script.
    run = RunSelvane({"submit", "--resume", job, "--plugin", dir / "lib.so", "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("'--plugin' \\\n    '" + dir.Path() + "/lib.so'"), std::string::npos)
        << run.out;
}

// A job counts as this shot's when both its name and its user match. The rows vary one at a time,
// and the last one puts our user field inside the name of a job that belongs to another user, so a
// search for that text alone would be misled.
TEST_F(FarmStandIns, AJobIdGivenToAnotherJobIsNeitherReportedNorCancelled) {
    const long me = long(getuid());
    struct Case {
        std::string name;
        long uid;
        bool ours;
    } cases[] = {
        {"selvane-out", me, true},
        {"selvane-other", me, false},
        {"selvane-out", me + 1, false},
        {"selvane-out\\ UserId=u(" + std::to_string(me) + ")", me + 1, false},
    };
    for (const Case& c : cases) {
        Records("RUNNING", c.name, c.uid);
        // Clears the log of the row before, so that for a job that is not ours the comparison with
        // an empty text means scancel was not called in this row.
        std::remove((dir / "scancel.calls").c_str());
        const RunResult status = RunSelvane({"status", job});
        EXPECT_EQ(status.status, 1);
        // Status counts frames, so the two running tasks show as 3, while cancel below speaks of 2
        // tasks. The spaces are part of the expected column layout.
        const bool running = status.out.find("running               3") != std::string::npos;
        EXPECT_EQ(running, c.ours) << c.name << " " << c.uid << "\n" << status.out;
        if (!c.ours) {
            EXPECT_NE(status.out.find("Slurm now gives job ID 42 to another job"),
                      std::string::npos)
                << status.out;
        }
        const RunResult cancel = RunSelvane({"cancel", job});
        EXPECT_EQ(cancel.status, 0) << cancel.err;
        // Compares the whole log, so a second call or a missing filter fails as well. The name and
        // user go to scancel along with the ID, which lets scancel itself leave the job alone if
        // it changed after the program looked.
        EXPECT_EQ(
            FileContents(dir / "scancel.calls"),
            c.ours ? "--verbose --name=selvane-out --user=" + std::to_string(me) + " 42\n" : "")
            << c.name << " " << c.uid;
        if (c.ours) {
            EXPECT_NE(cancel.out.find("cancelled job 42 (2 tasks"), std::string::npos);
        }
    }

    // The job changes between the look and the cancel: the filters scancel is
    // given leave a job of another name or user alone, and the answer says so.
    const struct {
        const char* state;
        std::string name;
        long uid;
        const char* says;
    } changed[] = {
        {"RUNNING", "selvane-other", me,
         "job 42 is not this shot's now (Slurm gives its ID to another job); left alone\n"},
        {"RUNNING", "selvane-out", me + 1,
         "job 42 is not this shot's now (Slurm gives its ID to another job); left alone\n"},
        {"COMPLETED", "selvane-out", me,
         "job 42 ended before it was cancelled; nothing to cancel\n"},
    };
    // scontrol reads `records` and still reports our running job, while the fake scancel prefers
    // records.now. With another name or user it exits 0 saying that no job matches the filters;
    // with COMPLETED it exits 1 saying that the ID is invalid. Cancel has to turn these into two
    // different answers, and it exits 0 for both.
    for (const auto& c : changed) {
        Records("RUNNING", "selvane-out", me);
        Records(c.state, c.name, c.uid, "records.now");
        const RunResult cancel = RunSelvane({"cancel", job});
        EXPECT_EQ(cancel.status, 0) << cancel.err;
        EXPECT_EQ(cancel.out, c.says) << c.name << " " << c.uid;
    }
    // While this file exists the fake scancel ignores `records`, so it is removed before the next
    // part writes new answers.
    std::remove((dir / "records.now").c_str());

    // A job file holding anything but a job ID is not handed to the job manager.
    for (const char* id : {"--user=root", "-u root", "42 43", "0x2a"}) {
        // The texts are option-like words, two IDs in one line and a hexadecimal number. A job 42
        // that is ours and running is on record, so an ID read loosely out of "42 43" would lead
        // to a real cancel call.
        WriteText(job + "/run-1/job", std::string(id) + "\n");
        std::remove((dir / "scontrol.calls").c_str());
        std::remove((dir / "scancel.calls").c_str());
        Records("RUNNING", "selvane-out", me);
        EXPECT_EQ(RunSelvane({"cancel", job}).status, 0);
        EXPECT_EQ(RunSelvane({"status", job}).status, 1);
        EXPECT_FALSE(FileExists(dir / "scancel.calls")) << id;
        EXPECT_EQ(FileContents(dir / "scontrol.calls").find(id), std::string::npos) << id;
    }
}

// Stops the resume while it waits for scontrol, which is after it has started work and before it
// has queued anything. The wait file and the started file make that moment certain instead of
// depending on a guessed delay.
TEST_F(FarmStandIns, AStopWhileTheShotIsLookedAtQueuesNothing) {
    WriteText(dir / "scontrol.wait", "");
    SelvaneProcess resume({"submit", "--resume", job});
    // Waits up to 600 times 100 ms, one minute in all, for scontrol to report that it has begun.
    // The signal then falls into its three-second sleep. If the file never appears, the assertion
    // below ends the test before a signal is sent at a meaningless moment.
    for (int k = 0; k < 600 && !FileExists(dir / "scontrol.started"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(FileExists(dir / "scontrol.started"));
    resume.Signal(SIGTERM);
    const RunResult run = resume.Wait();
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("stopped on request; nothing was submitted"), std::string::npos)
        << run.err;
    EXPECT_FALSE(FileExists(dir / "sbatch.calls"));
    EXPECT_FALSE(FileExists(job + "/run-2"));
}

// Writes the logs and Slurm's records by hand for a second shot and checks how status combines the
// two: a reason in a task's log is used for the frames it names, and the task's state in Slurm for
// the frames the log does not mention.
TEST_F(FarmStandIns, StatusGroupsTheSameReasonAndSaysWhatWasCancelled) {
    for (long f : {4, 5, 6})
        WriteTestImage(FramePath(shot + "/in.####.png", f),
                       MakeImage(6, 4, {"R", "G", "B", "A"}, TypeDesc::UINT16));
    // A shot of six frames in three tasks: one task's frames failed alike, one
    // was cancelled before it started, one was stopped while it ran.
    ASSERT_EQ(
        RunSelvane({"submit", shot + "/in.####.png", "-o", shot + "/b.####.png", "--chunk", "3",
                    "--frames", "1-7", "--source-mode", "entire-image", "--write-color", "on"})
            .status,
        0);
    // --frames 1-7 in chunks of 3 makes task 0 with frames 1-3, task 1 with frames 4-6 and task 2
    // with frame 7 alone. The expected counts below follow from this split.
    const std::string b = shot + "/b.selvane-job";
    // The first line names frame 1 with its own path, and the second folds frames 2 and 3 into one
    // line with the pattern. Status has to see both as one reason and report three failed frames,
    // 1-3, under the pattern.
    WriteText(b + "/run-1/task-0.log",
              "selvane: frame 1: cannot read " + shot +
                  "/in.0001.png: truncated\n"
                  "selvane: the same for 2 more frames (2, 3): cannot read " +
                  shot + "/in.####.png: truncated\n");
    // Of frames 4-6 only frame 5 has a line. Frames 4 and 6 must therefore take their reason from
    // the record of task 1, which is why they are reported apart from frame 5.
    WriteText(b + "/run-1/task-1.log",
              "selvane: frame 5: stopped on request; nothing was written\n");
    // The second record has a JobId of 43 but an ArrayJobId of 42, so a task has to be matched by
    // its array ID and task number. Matching on JobId alone would lose task 1.
    WriteText(dir / "records",
              "JobId=42 ArrayJobId=42 ArrayTaskId=0 JobName=selvane-b UserId=u(" +
                  std::to_string(getuid()) +
                  ") JobState=COMPLETED ExitCode=2:0\n"
                  "JobId=43 ArrayJobId=42 ArrayTaskId=1 JobName=selvane-b UserId=u(" +
                  std::to_string(getuid()) +
                  ") JobState=CANCELLED ExitCode=0:15\n"
                  "JobId=42 ArrayJobId=42 ArrayTaskId=2 JobName=selvane-b UserId=u(" +
                  std::to_string(getuid()) + ") JobState=CANCELLED Reason=None ExitCode=0:0\n");
    const RunResult status = RunSelvane({"status", b});
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("  3 frames failed (1-3): cannot read " + shot +
                              "/in.####.png: truncated\n"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("frame 2 failed"), std::string::npos) << status.out;
    // Frames 4-6 from task 1 and frame 7 from task 2 make four. Frame 5 counts as cancelled and
    // not as failed, although its log line looks like the failure lines of task 0.
    EXPECT_NE(status.out.find("  cancelled             4  (4-7)\n"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("  frame 5 cancelled: stopped on request"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("  2 frames cancelled (4,6): task 1 of job 42 was cancelled\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("  frame 7 cancelled: task 2 of job 42 was cancelled\n"),
              std::string::npos)
        << status.out;
    const RunResult json = RunSelvane({"status", b, "--json"});
    EXPECT_NE(json.out.find("\"cancelled\": 4"), std::string::npos) << json.out;
    // Cancelled frames are sent again.
    const RunResult resume = RunSelvane({"submit", "--resume", b, "--dry-run"});
    EXPECT_EQ(resume.status, 0) << resume.err;
    // The three failed frames and the four cancelled ones make seven, since no output was written
    // for this shot.
    EXPECT_NE(resume.out.find("would submit 7 frames"), std::string::npos) << resume.out;
}

}  // namespace

namespace {

/// Runs a farm command so that a fault shows as a failure, not as a hung or
/// swamped machine: killed after a minute, its address space capped where no
/// sanitizer needs the room. The peak memory it used goes to `peak` (KiB).
RunResult Bounded(const std::vector<std::string>& args, const std::string& peak) {
    RunSetup setup;
    setup.wrapper = {"timeout", "-s", "KILL", "60"};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // 4294967296 bytes are 4 GiB. Sanitizers reserve far more address space than that for their
    // own bookkeeping, so an instrumented program could not even start under this cap.
    setup.wrapper.insert(setup.wrapper.end(), {"prlimit", "--as=4294967296"});
#endif
    // Python gets the peak file as its first argument and the command as the rest. On Linux
    // ru_maxrss is in KiB. A child ended by a signal has a negative return code, so -9 becomes 128
    // + 9 = 137, as a shell would report it.
    setup.wrapper.insert(setup.wrapper.end(),
                         {"python3", "-c",
                          "import resource, subprocess, sys\n"
                          "r = subprocess.run(sys.argv[2:]).returncode\n"
                          "open(sys.argv[1], 'w').write(str(resource.getrusage("
                          "resource.RUSAGE_CHILDREN).ru_maxrss))\n"
                          "sys.exit(r if r >= 0 else 128 - r)",
                          peak});
    return RunSelvane(args, setup);
}

}  // namespace

// The program alone peaks at about 130 MiB, and a job folder's files add a few;
// what reads without a cap takes gigabytes. Instrumented builds start several
// times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakKiB = 1200L * 1024;
#else
// In KiB, the unit Bounded writes, so the two numbers compare directly: 400 * 1024 = 409600.
constexpr long kPeakKiB = 400L * 1024;
#endif

// Opening a FIFO that has no writer blocks, and reading /dev/zero never ends. Putting one in the
// place of each file the farm commands read shows whether they check the kind of file and limit
// how much they take in. The last rows use plain text that is merely large, or that describes very
// many frames.
TEST_F(FarmStandIns, HostileFilesInTheJobFolderNeitherBlockNorFloodNorLast) {
    const std::string good = FileContents(job + "/shot");
    std::string frames;
    // Takes the even numbers 2, 4, up to 240000. No two are neighbours, so the list cannot be
    // shortened into ranges and stays 120000 separate entries.
    for (long f = 1; f <= 120000; ++f) frames += (f > 1 ? "," : "") + std::to_string(2 * f);
    struct Case {
        const char* what;
        std::string file;  ///< replaced by a FIFO, a link or the text
        enum { Fifo, Link, Text } kind;
        std::string text;  ///< the text, or the link's target
        // Bad files inside the run folder, or a bad answer from Slurm, still let status report on
        // the shot and exit 1. Without a readable shot or frames file there is no shot to report
        // on, and it exits 2.
        int status;        ///< of status; cancel and resume end too
    } cases[] = {
        {"a FIFO log", job + "/run-1/task-0.log", Case::Fifo, "", 1},
        {"a log linked to /dev/zero", job + "/run-1/task-1.log", Case::Link, "/dev/zero", 1},
        {"a FIFO job file", job + "/run-1/job", Case::Fifo, "", 1},
        {"a tasks file linked to /dev/zero", job + "/run-1/tasks", Case::Link, "/dev/zero", 1},
        {"a FIFO shot file", job + "/shot", Case::Fifo, "", 2},
        {"a frames file linked to /dev/zero", job + "/frames", Case::Link, "/dev/zero", 2},
        {"Slurm's endless answer", dir / "records", Case::Link, "/dev/zero", 1},
        {"120k single frames", job + "/frames", Case::Text, frames + "\n", 1},
        {"tasks of ten million frames each", job + "/run-1/tasks", Case::Text,
         "0-9999999\n0-9999999\n0-9999999\n0-9999999\n0-9999999\n0-9999999\n0-9999999\n"
         "0-9999999\n",
         1},
    };
    for (const Case& c : cases) {
        const std::string saved = FileContents(c.file);
        // mkfifo and symlink both fail when the path already exists, so the original has to go
        // first. Its text was read just before, while it was still an ordinary file.
        std::remove(c.file.c_str());
        // Both calls return 0 on success, and the comma expression gives the plain text case the
        // same result, so one assertion covers the three kinds.
        const int made = c.kind == Case::Fifo   ? mkfifo(c.file.c_str(), 0644)
                         : c.kind == Case::Link ? symlink(c.text.c_str(), c.file.c_str())
                                                : (WriteText(c.file, c.text), 0);
        ASSERT_EQ(made, 0) << c.what;
        // Eight tasks need as many frames.
        if (c.file == job + "/run-1/tasks") WriteText(job + "/frames", "1-10\n");
        const std::string peak = dir / "peak";
        const RunResult status = Bounded({"status", job}, peak);
        EXPECT_EQ(status.status, c.status) << c.what << "\n" << status.out << status.err;
        // The leading zero lets stol return 0 for an empty file instead of throwing. It does not
        // change a real number, because stol reads decimal by default: 0131072 is still 131072.
        EXPECT_LT(std::stol("0" + FileContents(peak)), kPeakKiB) << c.what << ": KiB at peak";
        const std::vector<std::string> others[] = {{"cancel", job},
                                                   {"submit", "--resume", job, "--dry-run"}};
        for (const std::vector<std::string>& args : others) {
            const RunResult run = Bounded(args, peak);
            // Either status is accepted, since some of these files leave enough to work with and
            // others do not. What must not happen is another value, such as 137 from a run that
            // was killed.
            EXPECT_TRUE(run.status == 0 || run.status == 2)
                << c.what << " " << args[0] << ": " << run.status << "\n"
                << run.err;
        }
        // The FIFO or link is removed before the text is written back. Writing through it would
        // wait for a reader or go to /dev/zero, and the file would not be restored.
        std::remove(c.file.c_str());
        // There was no records file before its row, so it stays absent instead of coming back
        // empty, which scontrol would answer with success and no job.
        if (c.file != dir / "records") WriteText(c.file, saved);
        WriteText(job + "/shot", good);
        // The tasks row also replaced the frames file, so it is put back for each row, not just
        // for the ones that replaced it directly.
        WriteText(job + "/frames", "1-3\n");
    }
    EXPECT_FALSE(FileExists(dir / "sbatch.calls"));
}

// The submissions here are not dry runs and sbatch is on the path, so a refusal missing from the
// program would really queue a job and leave both sbatch.calls and a job folder.
TEST_F(FarmStandIns, WhatEveryTaskWouldRefuseIsRefusedBeforeAnythingIsQueued) {
    // Three EXR frames with an object matte naming "Car Body"; the third lacks it.
    const std::string cars = dir / "cars";
    ASSERT_EQ(mkdir(cars.c_str(), 0755), 0);
    for (long f : {1, 2, 3}) {
        MatteFrame m;
        m.art = {"CC..", "CC..", "...."};
        // The letter C in the drawing stands for the car, which is named Bus in frame 3. A choice
        // of "Car Body" therefore fits frames 1 and 2 but not 3. Road is the same in all three
        // frames.
        m.legend = {{'C', {{f == 3 ? "Bus" : "Car Body", 1.0f}}}, {'.', {{"Road", 1.0f}}}};
        m.objectIndex = {{'C', 4}};
        WriteMatteFrame(FramePath(cars + "/in.####.exr", f), m);
    }
    // With --chunk 1 each frame is a task of its own, so a problem in one frame would otherwise
    // show up as a single task failing later.
    auto submit = [&](const std::string& frames, std::vector<std::string> extra) {
        std::vector<std::string> args{
            "submit", cars + "/in.####.exr", "-o", cars + "/o.####.exr", "--chunk", "1", "--frames",
            frames,   "--write-color",       "on"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunSelvane(args);
    };
    // "Car body" differs from the stored name just by a small letter and is refused, so names are
    // compared with their case. The second row passes frames 1 and 2 and fails at 3, which shows
    // that the check does not stop at the first frame.
    struct Case {
        const char* frames;
        std::vector<std::string> extra;
        std::string says;
    } cases[] = {
        {"1-2", {"--object-name", "Car body"}, "frame 1: " + cars + "/in.0001.exr: no object in"},
        {"1-3", {"--object-name", "Car Body"}, "frame 3: " + cars + "/in.0003.exr: no object in"},
        {"1-2",
         {"--object-name", "Car Body", "--object-layer", "CryptoMaterial"},
         "frame 1: " + cars + "/in.0001.exr has no ID matte layer named CryptoMaterial"},
        {"1-2",
         {"--color-layer", "beauty"},
         "frame 1: " + cars + "/in.0001.exr has no colour layer"},
        {"1-2", {"--object-channel", "nosuch"}, "frame 1: " + cars + "/in.0001.exr has no channel"},
    };
    for (const Case& c : cases) {
        const RunResult run = submit(c.frames, c.extra);
        EXPECT_EQ(run.status, 2) << c.extra[0] << " " << c.extra[1] << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; nothing was submitted"), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(dir / "sbatch.calls")) << c.extra[1];
        // The job folder has to be absent too. If it stayed behind, a corrected command for the
        // same output could be refused as a folder in use.
        EXPECT_FALSE(FileExists(cars + "/o.selvane-job")) << c.extra[1];
    }
    // What the tasks take goes through; a frame that is no image is left to its task.
    WriteText(FramePath(cars + "/in.####.exr", 2), "not an image");
    const RunResult run = submit("1-2", {"--object-name", "Car Body"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(FileExists(dir / "sbatch.calls"));
}
