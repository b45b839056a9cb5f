#include "host/plugin_loader.h"

#include "host/image_filter.h"

#if defined(_WIN32)
#include "host/window.h"
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace {
#if defined(_WIN32)
constexpr char PathSeparator = '\\';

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
#else
constexpr char PathSeparator = '/';

std::string LoaderErrorText() {
    const char* text = dlerror();
    return text ? text : "unknown loader error";
}
#endif

template <typename Function>
Function AsFunction(void* address) {
    return reinterpret_cast<Function>(address);
}
}  // namespace

PluginLibrary::~PluginLibrary() { Close(); }

bool PluginLibrary::Open(const std::string& path) {
    Close();
    path_ = path;
    error_.clear();
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error_ = "cannot load " + path + ": " + SystemErrorText(GetLastError());
        return false;
    }
    module_ = module;
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        error_ = "cannot load " + path + ": " + LoaderErrorText();
        return false;
    }
#endif
    description_ = AsFunction<LibDescriptionFunction>(Resolve(LibDescriptionName));
    numberClasses_ = AsFunction<LibNumberClassesFunction>(Resolve(LibNumberClassesName));
    classDesc_ = AsFunction<LibClassDescFunction>(Resolve(LibClassDescName));
    version_ = AsFunction<LibVersionFunction>(Resolve(LibVersionName));
    if (!description_ || !numberClasses_ || !classDesc_ || !version_) {
        const std::string reason = error_;
        Close();
        error_ = reason;
        return false;
    }
    return true;
}

void* PluginLibrary::Resolve(const char* name) {
#if defined(_WIN32)
    // Through a generic function type: GetProcAddress's own type fits none of the exports.
    auto address =
        reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(module_), name));
    if (address == nullptr && error_.empty())
        error_ = path_ + " is not a plug-in library: it does not export " + name;
    return reinterpret_cast<void*>(address);
#else
    dlerror();
    void* address = dlsym(module_, name);
    if (address == nullptr && error_.empty())
        error_ = path_ + " is not a plug-in library: it does not export " + name;
    return address;
#endif
}

void PluginLibrary::Close() {
    if (module_ != nullptr) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(module_));
#else
        dlclose(module_);
#endif
    }
    module_ = nullptr;
    description_ = nullptr;
    numberClasses_ = nullptr;
    classDesc_ = nullptr;
    version_ = nullptr;
}

ImageFilter* PluginLibrary::CreateFilter(ClassDesc& descriptor) {
    if (descriptor.SuperClassCode() != ImageFilterSuperClass) return nullptr;
    return static_cast<ImageFilter*>(descriptor.NewFilter(0));
}

std::string ExecutableDirectory() {
#if defined(_WIN32)
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, &path[0], DWORD(path.size()));
        if (length == 0) return std::string();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of("\\/");
#else
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || size_t(length) >= sizeof buffer) return std::string();
    const std::string path(buffer, size_t(length));
    const size_t slash = path.rfind('/');
#endif
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string BesideExecutable(const std::string& fileName) {
    const std::string folder = ExecutableDirectory();
    if (folder.empty()) return fileName;
    if (folder.back() == PathSeparator) return folder + fileName;
    return folder + PathSeparator + fileName;
}
