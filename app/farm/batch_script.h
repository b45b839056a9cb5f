#pragma once
/// The shell script each task of a submitted shot runs, and the quoting that
/// keeps every name in it a name.

#include <string>
#include <vector>

/// `text` as one POSIX shell word: in single quotes, each ' written as '\''.
/// Every byte inside stays literal, newlines included.
std::string ShellQuote(const std::string& text);

/// The words as one shell command line, each quoted only when it needs it.
std::string ShellCommandLine(const std::vector<std::string>& words);

/// The shell variables a task of an array reads its place and its CPUs from, as
/// its job manager sets them.
struct TaskVariables {
    std::string taskIndex;               ///< the task's index in the array, from 0
    std::vector<std::string> cpuCounts;  ///< the first one set gives its CPUs ("4", "4(x2)")
};

struct BatchScriptParts {
    std::string runFolder;                ///< absolute; the task logs go there
    std::vector<std::string> command;     ///< program (absolute) and arguments, frames left out
    std::vector<std::string> taskFrames;  ///< frames of array task k, as a range list
    TaskVariables variables;
};

/// The batch script: picks its frames by the task-index variable, appends to its
/// own log, and runs the command with --frames and --jobs set to the CPUs the task
/// was given. False with `error` set when a word holds a byte that no script can
/// carry past the job manager (NUL, or a carriage return, which it refuses).
bool MakeBatchScript(const BatchScriptParts& parts, std::string& script, std::string& error);

/// The log file of array task `task` in `runFolder`.
std::string TaskLogPath(const std::string& runFolder, size_t task);
