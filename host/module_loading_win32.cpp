#include "host/module_loading.h"
#include "host/window.h"

namespace module_loading {

namespace {

std::string SystemErrorText(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length && text ? std::string(text, length) : std::string();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "system error";
    return message + " (error " + std::to_string(code) + ")";
}

}  // namespace

void* Open(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = SystemErrorText(GetLastError());
    return module;
}

void* Resolve(void* module, const char* name) {
    // Through a generic function type: GetProcAddress's own type fits none of the exports.
    auto address = reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(module), name));
    return reinterpret_cast<void*>(address);
}

void Close(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

std::string ExecutablePath() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, &path[0], DWORD(path.size()));
        if (length == 0) return std::string();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

const char* PathSeparators() { return "\\/"; }
char PreferredSeparator() { return '\\'; }

}  // namespace module_loading
