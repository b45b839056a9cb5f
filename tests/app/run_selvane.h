#pragma once
// Runs the built selvane executable as a child process and captures what it says.

#include <memory>
#include <string>
#include <vector>

struct RunResult {
    int status = -1;  ///< exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
    double peakBytes = 0;  ///< with RunSetup::measurePeak, the most the run held in memory
};

/// True in a build under a sanitizer, whose own memory hides what the program holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool UnderSanitizer = true;
#else
constexpr bool UnderSanitizer = false;
#endif
#else
constexpr bool UnderSanitizer = false;
#endif

/// How a run is started, beyond its arguments.
struct RunSetup {
    /// A command that runs selvane with its arguments after its own, such as
    /// {"prlimit", "--fsize=4096"}; empty for none.
    std::vector<std::string> wrapper;
    std::string folder;                    ///< the run's current folder; empty for this one's
    std::vector<std::string> environment;  ///< NAME=VALUE added to this process's
    /// Measures the run's peak resident memory into RunResult::peakBytes.
    bool measurePeak = false;
};

/// Runs selvane with `args`, stdin from /dev/null, stdout and stderr captured.
RunResult RunSelvane(const std::vector<std::string>& args, const RunSetup& setup = {});

/// A fresh empty folder under the system's temporary folder, removed by the destructor.
/// A file's whole contents; empty when it cannot be read.
std::string FileContents(const std::string& path);

class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    /// Names of the files in the folder, sorted, hidden ones included.
    std::vector<std::string> Files() const;

  private:
    std::string path_;
};

/// selvane started and not waited for: signals can be sent while it runs.
class SelvaneProcess {
  public:
    SelvaneProcess(const std::vector<std::string>& args, const RunSetup& setup = {});
    ~SelvaneProcess();
    SelvaneProcess(const SelvaneProcess&) = delete;
    SelvaneProcess& operator=(const SelvaneProcess&) = delete;
    void Signal(int signal);
    /// Waits for the end and returns what it said.
    RunResult Wait();

  private:
    std::unique_ptr<ScratchDir> capture_;
    int pid_ = -1;
};

bool FileExists(const std::string& path);

/// Names of the files in `dir`, sorted, hidden ones included.
std::vector<std::string> ListFiles(const std::string& dir);
