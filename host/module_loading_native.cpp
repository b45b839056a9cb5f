#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "host/module_loading.h"

namespace module_loading {

void* Open(const std::string& path, std::string& error) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        error = text ? text : "unknown loader error";
    }
    return module;
}

void* Resolve(void* module, const char* name) {
    dlerror();
    return dlsym(module, name);
}

void Close(void* module) { dlclose(module); }

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer) return std::string();
    return std::string(buffer, size_t(length));
}

const char* PathSeparators() { return "/"; }
char PreferredSeparator() { return '/'; }

}  // namespace module_loading
