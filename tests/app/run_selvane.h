#pragma once
// Runs the built selvane executable as a child process and captures what it says.

#include <string>
#include <vector>

struct RunResult {
    int status = -1;  ///< exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

/// Runs selvane with `args`, stdin from /dev/null, stdout and stderr captured.
RunResult RunSelvane(const std::vector<std::string>& args);

/// A fresh empty folder under the system's temporary folder, removed by the destructor.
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

bool FileExists(const std::string& path);

/// Names of the files in `dir`, sorted, hidden ones included.
std::vector<std::string> ListFiles(const std::string& dir);
