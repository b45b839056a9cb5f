/*
 * Starts selvane as a child process and turns what it leaves behind, an exit status and files in a
 * scratch folder, into a RunResult. Spawn builds the command line and environment and starts the
 * child; Collect waits for it and then reads the files. RunSelvane does both at once, while
 * SelvaneProcess keeps the pid and the folder in between so that signals can be sent. The folder
 * must outlive the child, and a pid of -1 means there is no child.
 */
#include "run_selvane.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace {
/// Starts selvane with stdout and stderr going to files in `capture`; the pid, or -1.
int Spawn(const std::vector<std::string>& args, const RunSetup& setup, const ScratchDir& capture) {
    std::vector<std::string> argv;
    if (setup.measurePeak) argv = {SELVANE_PEAK_MEMORY, capture / "peak"};
    argv.insert(argv.end(), setup.wrapper.begin(), setup.wrapper.end());
    argv.push_back(SELVANE_EXECUTABLE);
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into argv's strings, so argv must be complete first: a later push_back
    // could move the strings.
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    // The setup's variables replace this process's of the same name.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The '=' stays in the name, so a given HOMEPAGE=x does not replace HOME=/y.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : setup.environment)
            replaced |= given.compare(0, name.size(), name) == 0;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> cenv;
    for (std::string& e : environment) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (capture / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (capture / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so the capture files are opened before the folder changes.
    if (!setup.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.folder.c_str());
    pid_t pid = -1;
    if (posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

RunResult Collect(int pid, const ScratchDir& capture) {
    RunResult result;
    // waitpid(-1) would wait for some other child, so a failed start skips it and keeps status -1.
    if (pid > 0) {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    }
    const std::string peak = FileContents(capture / "peak");
    // Without measurePeak the text is empty, on which stod would throw.
    if (!peak.empty()) result.peakBytes = std::stod(peak) * 1024.0;
    result.out = FileContents(capture / "stdout");
    result.err = FileContents(capture / "stderr");
    return result;
}
}  // namespace

RunResult RunSelvane(const std::vector<std::string>& args, const RunSetup& setup) {
    ScratchDir capture;
    return Collect(Spawn(args, setup, capture), capture);
}

SelvaneProcess::SelvaneProcess(const std::vector<std::string>& args, const RunSetup& setup)
    : capture_(std::make_unique<ScratchDir>()) {
    pid_ = Spawn(args, setup, *capture_);
}

SelvaneProcess::~SelvaneProcess() {
    if (pid_ > 0) {
        // capture_ is destroyed after this body, so the child is reaped before its files are
        // removed.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void SelvaneProcess::Signal(int signal) {
    // kill with -1 would signal every process this one may reach.
    if (pid_ > 0) kill(pid_, signal);
}

RunResult SelvaneProcess::Wait() {
    RunResult result = Collect(pid_, *capture_);
    // The reaped pid may be reused; -1 keeps Signal and the destructor off it.
    pid_ = -1;
    return result;
}

std::string FileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "selvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::Files() const { return ListFiles(path_); }

std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty range, hence an empty list.
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool FileExists(const std::string& path) { return fs::exists(path); }
