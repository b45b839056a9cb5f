#include "host/plugin_loader.h"

#include "host/image_filter.h"
#include "host/module_loading.h"

namespace {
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
    std::string reason;
    module_ = module_loading::Open(path, reason);
    if (module_ == nullptr) {
        error_ = "cannot load " + path + ": " + reason;
        return false;
    }
    description_ = AsFunction<LibDescriptionFunction>(Resolve(LibDescriptionName));
    numberClasses_ = AsFunction<LibNumberClassesFunction>(Resolve(LibNumberClassesName));
    classDesc_ = AsFunction<LibClassDescFunction>(Resolve(LibClassDescName));
    version_ = AsFunction<LibVersionFunction>(Resolve(LibVersionName));
    if (!description_ || !numberClasses_ || !classDesc_ || !version_) {
        const std::string missing = error_;
        Close();
        error_ = missing;
        return false;
    }
    return true;
}

void* PluginLibrary::Resolve(const char* name) {
    void* address = module_loading::Resolve(module_, name);
    if (address == nullptr && error_.empty())
        error_ = path_ + " is not a plug-in library: it does not export " + name;
    return address;
}

void PluginLibrary::Close() {
    if (module_ != nullptr) module_loading::Close(module_);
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
    const std::string path = module_loading::ExecutablePath();
    const size_t slash = path.find_last_of(module_loading::PathSeparators());
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string BesideExecutable(const std::string& fileName) {
    const std::string folder = ExecutableDirectory();
    if (folder.empty()) return fileName;
    const char separator = module_loading::PreferredSeparator();
    if (folder.back() == separator) return folder + fileName;
    return folder + separator + fileName;
}
