#include "farm/batch_script.h"

#include <cctype>
#include <filesystem>

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string ShellCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        const bool plain = !w.empty() && w.find_first_not_of(
                                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "0123456789-_./=:,+@%") == std::string::npos;
        line += plain ? w : ShellQuote(w);
    }
    return line;
}

std::string TaskLogPath(const std::string& runFolder, size_t task) {
    return (std::filesystem::path(runFolder) / ("task-" + std::to_string(task) + ".log")).string();
}

bool MakeBatchScript(const BatchScriptParts& parts, std::string& script, std::string& error) {
    std::vector<std::string> words = parts.command;
    words.push_back(parts.runFolder);
    for (const std::string& w : words)
        if (w.find('\r') != std::string::npos || w.find('\0') != std::string::npos) {
            error = "cannot submit " + w +
                    ": the name holds a carriage return, which a batch script cannot carry";
            return false;
        }
    auto plainName = [](const std::string& name) {
        return !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
               name.find_first_not_of(
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                   "0123456789_") == std::string::npos;
    };
    bool plain = plainName(parts.variables.taskIndex);
    for (const std::string& v : parts.variables.cpuCounts) plain = plain && plainName(v);
    if (!plain) {
        error = "the job manager's task variables are not shell variable names";
        return false;
    }
    for (const std::string& f : parts.taskFrames)
        if (f.empty() || f.find_first_not_of("0123456789-,") != std::string::npos) {
            error = "a task's frame list '" + f + "' is not a list of frame numbers";
            return false;
        }

    // The job manager reads its own directives from the comment lines before the
    // first command, so nothing the user named may appear in them: the first
    // command comes before any quoted name.
    std::string s =
        "#!/bin/sh\n"
        "# One task of a selvane shot: its frames by array index, run with the CPUs\n"
        "# the task was given. Every name below is quoted and stays a name.\n"
        "set -u\n";
    s += "run=" + ShellQuote(parts.runFolder) + "\n";
    s += "task=${" + parts.variables.taskIndex + ":-}\n";
    s += "exec >>\"$run/task-$task.log\" 2>&1 </dev/null\n";
    s += "case \"$task\" in\n";
    for (size_t k = 0; k < parts.taskFrames.size(); ++k)
        s += std::to_string(k) + ") frames=" + parts.taskFrames[k] + " ;;\n";
    s += "*) echo \"selvane: array task '$task' is not a task of this shot\"; exit 2 ;;\n";
    s += "esac\n";
    // The allocation's CPUs: the per-task count when one was asked for, else what
    // the node gave the job ("4", or "4(x2)" across nodes).
    std::string cpus = "1";
    for (auto v = parts.variables.cpuCounts.rbegin(); v != parts.variables.cpuCounts.rend(); ++v)
        cpus = "${" + *v + ":-" + cpus + "}";
    s += "cpus=" + cpus + "\n";
    s += "cpus=${cpus%%[!0-9]*}\n";
    s += "case \"$cpus\" in ''|0) cpus=1 ;; esac\n";
    // A cancel signals every process of the task: the shell waits for apply to
    // stop, remove its temporaries and say so, instead of ending first and
    // leaving apply to be killed with the task.
    s += "trap : TERM INT\n";
    s += "echo \"task $task on $(hostname): frames $frames, $cpus workers, started $(date -u "
         "+%FT%TZ)\"\n";
    std::string command;
    for (const std::string& w : parts.command) command += ShellQuote(w) + " \\\n    ";
    s += command + "--frames \"$frames\" --jobs \"$cpus\" --quiet\n";
    s += "status=$?\n";
    s += "echo \"task $task ended with status $status at $(date -u +%FT%TZ)\"\n";
    s += "exit $status\n";
    script = s;
    return true;
}
