#pragma once
// Whole programs started from a benchmark: what they print kept out of the
// figures' way, their end waited for.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

/// Where a child's standard output or error goes.
struct ChildStream {
    std::string path;     ///< empty: the benchmark's own
    bool append = false;  ///< else the file is replaced
};

inline const ChildStream DiscardedStream{"/dev/null"};

/// Starts `args` (args[0] looked up on PATH when it holds no '/') with its
/// output and error sent as given and `environment` (NAME=VALUE each), or this
/// process's when null. The child's id, or -1 when it could not start.
inline pid_t StartChild(std::vector<std::string> args, const ChildStream& out,
                        const ChildStream& err,
                        const std::vector<std::string>* environment = nullptr) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = environment ? *environment : std::vector<std::string>();
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fd = 1;
    for (const ChildStream* s : {&out, &err}) {
        if (!s->path.empty())
            posix_spawn_file_actions_addopen(&actions, fd, s->path.c_str(),
                                             O_WRONLY | O_CREAT | (s->append ? O_APPEND : O_TRUNC),
                                             0644);
        ++fd;
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                     environment ? envp.data() : environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// Runs `args` to its end, its output discarded and its error sent as given;
/// its wall time in seconds, or a negative value when it could not start or
/// did not exit with 0.
inline double TimeChild(const std::vector<std::string>& args,
                        const ChildStream& err = DiscardedStream) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = StartChild(args, DiscardedStream, err);
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1.0;
}
