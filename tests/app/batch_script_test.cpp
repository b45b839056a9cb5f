// The batch script: every name stays a name through the shell, each array task
// runs its own frames with the CPUs it was given, and nothing the user named can
// reach the job manager's directives.

#include "farm/batch_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "farm/job_manager.h"
#include "farm/slurm_client.h"
#include "run_selvane.h"

namespace {

// Each entry is something a shell would alter, split, expand or run if it were left unquoted. They
// serve both as bare words and as the ends of path names. An entry must not hold a NUL, which
// separates words in SplitNul, nor a carriage return, which MakeBatchScript refuses.
const std::vector<std::string> Nasty{"plain",
                                     "with space",
                                     "it's",
                                     "'",
                                     "''\\''",
                                     "quote\"d",
                                     "$(touch PWNED)",
                                     "`touch PWNED`",
                                     "line\nbreak",
                                     "back\\slash",
                                     "*",
                                     "-dash",
                                     "$HOME",
                                     "; touch PWNED",
                                     "%a %A %j",
                                     "\n#SBATCH --wrap='touch PWNED'",
                                     "tab\there",
                                     "",
                                     "é ü"};

void WriteFile(const std::string& path, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement; the
    // file is complete before a caller marks it executable or runs it.
    std::ofstream(path, std::ios::binary) << text;
}

/// Sets environment variables for one scope, restoring them after.
class ScopedEnv {
  public:
    // A null value unsets the variable, which is different from setting it to an empty string. The
    // old value is copied before the change, because the pointer from getenv may not survive a
    // later setenv.
    void Set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, old != nullptr, old ? old : ""});
        if (value)
            setenv(name.c_str(), value, 1);
        else
            unsetenv(name.c_str());
    }
    ~ScopedEnv() {
        // Undone newest first, since one name may be set many times in a scope. If a variable was
        // unset, then set to "3" and then to "5", the records hold unset and "3"; going backwards
        // restores "3" and then unsets it, while going forwards would leave "3" behind.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
    }

  private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

std::vector<std::string> SplitNul(const std::string& text) {
    std::vector<std::string> words;
    // Every word must end in a NUL, so text after the last one is dropped. Two NULs in a row give
    // an empty word, and empty text gives no words at all, which keeps an empty argument distinct
    // from no arguments.
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(text.substr(start, end - start));
    return words;
}

TEST(ShellQuoting, EveryByteComesBackFromTheShellAsItWent) {
    EXPECT_EQ(ShellQuote(""), "''");
    EXPECT_EQ(ShellQuote("a b"), "'a b'");
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    ScratchDir dir;
    // The hostile names would create PWNED in the current directory, so the test moves to a
    // scratch one where the file listing below can reveal it. It returns to "/" before that
    // directory goes out of scope.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    for (const std::string& text : Nasty) {
        const ProgramResult r = RunProgram({"sh", "-c", "printf %s " + ShellQuote(text)});
        EXPECT_EQ(r.status, 0) << text;
        EXPECT_EQ(r.out, text);
    }
    // The shell's printf repeats its format until the arguments run out, so each word comes back
    // followed by a NUL. A word that was split, joined or lost changes the list.
    const ProgramResult line =
        RunProgram({"sh", "-c", "printf '%s\\0' " + ShellCommandLine(Nasty)});
    EXPECT_EQ(SplitNul(line.out), Nasty);
    EXPECT_EQ(dir.Files(), std::vector<std::string>{}) << "nothing ran";
    ASSERT_EQ(chdir("/"), 0);
}

class BatchScriptRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name holds a command substitution, quotes, and a line break followed by
        // "#SBATCH". Written raw into the script, even inside a comment, it would start a line
        // that reads as a directive.
        runFolder = dir / "run $(touch PWNED) 'q'\n#SBATCH --wrap=x";
        ASSERT_EQ(mkdir(runFolder.c_str(), 0755), 0);
        program = dir / "the program's copy";
        WriteFile(program,
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ARGV_OUT\"\n");
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        parts.runFolder = runFolder;
        parts.command = {program, "apply"};
        for (const std::string& n : Nasty) parts.command.push_back(dir / ("in " + n));
        // Three entries make array tasks 0, 1 and 2. The last is a list with a gap, so both forms
        // of frame numbers pass through the script.
        parts.taskFrames = {"1-7", "8-14", "15,17"};
        parts.variables = DefaultJobManager().Variables();
        std::string error;
        ASSERT_TRUE(MakeBatchScript(parts, script, error)) << error;
        scriptPath = dir / "batch.sh";
        WriteFile(scriptPath, script);
        env.Set("ARGV_OUT", (dir / "argv").c_str());
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    /// Runs the script as array task `task`; the words its program was given.
    std::vector<std::string> RunTask(const char* task, int expectStatus) {
        env.Set("SLURM_ARRAY_TASK_ID", task);
        const ProgramResult r = RunProgram({"sh", scriptPath});
        EXPECT_EQ(r.status, expectStatus) << FileContents(TaskLogPath(runFolder, 0));
        const std::vector<std::string> words = SplitNul(FileContents(dir / "argv"));
        // Removed after reading, so that a later task that does not start the program cannot
        // appear to have run with this task's words.
        std::remove((dir / "argv").c_str());
        return words;
    }

    ScratchDir dir;
    ScopedEnv env;
    std::string runFolder, program, scriptPath, script;
    BatchScriptParts parts;
};

TEST_F(BatchScriptRun, EachTaskRunsItsFramesWithEveryNameIntact) {
    env.Set("SLURM_CPUS_PER_TASK", "3");
    for (size_t task = 0; task < parts.taskFrames.size(); ++task) {
        // The expected words are the command without the program's path, then the task's own
        // options. Task 1 thus ends in --frames 8-14 --jobs 3 --quiet.
        std::vector<std::string> expected = parts.command;
        expected.erase(expected.begin());
        for (const char* w : {"--frames", parts.taskFrames[task].c_str(), "--jobs", "3", "--quiet"})
            expected.push_back(w);
        EXPECT_EQ(RunTask(std::to_string(task).c_str(), 0), expected) << "task " << task;
        const std::string log = FileContents(TaskLogPath(runFolder, task));
        EXPECT_NE(log.find("frames " + parts.taskFrames[task] + ", 3 workers"), std::string::npos)
            << log;
        EXPECT_NE(log.find("ended with status 0"), std::string::npos) << log;
    }
    EXPECT_FALSE(FileExists(dir / "PWNED")) << "a name ran as a command";
}

TEST_F(BatchScriptRun, WorkersComeFromTheAllocation) {
    struct Case {
        const char* perTask;
        const char* perNode;
        const char* jobs;
    } cases[] = {
        {"3", "8", "3"}, {nullptr, "4", "4"},     {nullptr, "4(x2)", "4"}, {nullptr, "6,2", "6"},
        {"", "5", "5"},  {nullptr, nullptr, "1"}, {nullptr, "junk", "1"},  {"0", nullptr, "1"},
    };
    for (const Case& c : cases) {
        env.Set("SLURM_CPUS_PER_TASK", c.perTask);
        env.Set("SLURM_JOB_CPUS_PER_NODE", c.perNode);
        const std::vector<std::string> words = RunTask("1", 0);
        ASSERT_GE(words.size(), 3u);
        // The script's words end in --jobs, the count and --quiet, so the count is second from the
        // end. The size check above keeps this index from wrapping round.
        EXPECT_EQ(words[words.size() - 2], c.jobs)
            << (c.perTask ? c.perTask : "unset") << " / " << (c.perNode ? c.perNode : "unset");
    }
}

TEST_F(BatchScriptRun, ATaskOutsideTheShotRunsNothing) {
    // With tasks 0 to 2, index 3 is the first one past the end. Both it and an empty index must
    // exit with 2 before the program starts, which shows as an empty word list.
    EXPECT_TRUE(RunTask("3", 2).empty());
    EXPECT_TRUE(RunTask("", 2).empty());
    EXPECT_NE(FileContents(TaskLogPath(runFolder, 3)).find("selvane: array task '3' is not a task"),
              std::string::npos);
}

TEST_F(BatchScriptRun, NoNameReachesTheDirectiveLines) {
    // The job manager reads "#SBATCH" lines up to the first command.
    std::istringstream lines(script);
    std::string line;
    // The loop ends at the first line that is neither blank nor a comment, the point where
    // directives stop being read. The same text further down is harmless, and the quoted names do
    // put it there.
    while (std::getline(lines, line) && (line.empty() || line[0] == '#')) {
        EXPECT_EQ(line.find("SBATCH"), std::string::npos) << line;
        EXPECT_EQ(line.find(dir.Path()), std::string::npos) << line;
    }
}

TEST(BatchScript, RefusesWhatNoScriptCanCarry) {
    std::string script, error;
    BatchScriptParts parts{"/tmp/run",
                           {"/bin/selvane", "apply", "in\r\n.####.exr"},
                           {"1-3"},
                           DefaultJobManager().Variables()};
    EXPECT_FALSE(MakeBatchScript(parts, script, error));
    EXPECT_NE(error.find("carriage return"), std::string::npos) << error;
    // Each fault is repaired before the next is introduced, so a refusal can have just one cause.
    // The success below with good frames shows that the later refusals come from the variable
    // names alone.
    parts.command.back() = "in.####.exr";
    parts.taskFrames = {"1-3; touch x"};
    EXPECT_FALSE(MakeBatchScript(parts, script, error));
    EXPECT_NE(error.find("is not a list of frame numbers"), std::string::npos) << error;
    parts.taskFrames = {"1-3"};
    ASSERT_TRUE(MakeBatchScript(parts, script, error)) << error;
    // Both members are tried, since either one ends up in shell code: an index name with a command
    // substitution, an empty one, and then, beside a good index, a name with a closing brace and
    // one that starts with a digit.
    for (TaskVariables v : {TaskVariables{"X$(touch y)", {"C"}}, TaskVariables{"", {"C"}},
                            TaskVariables{"T", {"C}"}}, TaskVariables{"T", {"9C"}}}) {
        parts.variables = v;
        EXPECT_FALSE(MakeBatchScript(parts, script, error)) << v.taskIndex;
        EXPECT_NE(error.find("not shell variable names"), std::string::npos) << error;
    }
}

}  // namespace
