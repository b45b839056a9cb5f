/* Preloaded into selvane by the tests: the process is killed, as by a power cut
   or SIGKILL, right after its Nth successful rename (N from
   SELVANE_KILL_AFTER_RENAME), to stop a commit between two of its steps. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int renames;

static void after(int result) {
    const char* n = getenv("SELVANE_KILL_AFTER_RENAME");
    if (result == 0 && n && __atomic_add_fetch(&renames, 1, __ATOMIC_SEQ_CST) == atoi(n))
        kill(getpid(), SIGKILL);
}

int rename(const char* from, const char* to) {
    int (*real)(const char*, const char*) =
        (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    const int result = real(from, to);
    after(result);
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    const int result = real(fromFolder, from, toFolder, to);
    after(result);
    return result;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    const int result = real(fromFolder, from, toFolder, to, flags);
    after(result);
    return result;
}
