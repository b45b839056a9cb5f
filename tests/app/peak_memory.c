/* Runs a command and writes the most memory it held (its peak resident set, in
   kilobytes) to a file. A child started straight from a large test process
   would count that process's memory as its own: the kernel records the memory
   it leaves at exec. Started from this small one, the figure is the command's.

   peak_memory FILE COMMAND [ARG...]   exits with the command's status */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 125;
    const pid_t child = fork();
    if (child < 0) return 126;
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return 126;
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 126;
    fprintf(out, "%ld\n", usage.ru_maxrss);
    fclose(out);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
