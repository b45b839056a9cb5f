#pragma once
/// Loading a plug-in library at run time, as a host does: open it by path,
/// resolve its four exports, and create filters through its class descriptors.

#include <cstdint>
#include <string>

#include "host/class_desc.h"
#include "host/host_api.h"
#include "host/plugin_exports.h"

class ImageFilter;

class HOST_API PluginLibrary {
public:
    PluginLibrary() = default;
    /// Closes the library. Every filter created from it must be destroyed first.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    /// Opens the library at `path` and resolves its four exports, closing any
    /// library opened before. False when it cannot be loaded or lacks an export;
    /// Error() then names the path and the reason, and nothing stays open.
    bool Open(const std::string& path);
    /// Unloads the library; the exports' results become invalid.
    void Close();

    bool IsOpen() const { return module_ != nullptr; }
    const std::string& Path() const { return path_; }
    /// Why the last Open failed; empty after a successful one.
    const std::string& Error() const { return error_; }
    /// The loaded module: an HMODULE on Windows, the dlopen handle natively.
    void* ModuleHandle() const { return module_; }

    // The exports; call only while the library is open.
    const char* Description() const { return description_(); }
    int NumberClasses() const { return numberClasses_(); }
    ClassDesc* ClassDescriptor(int index) const { return classDesc_(index); }
    uint32_t Version() const { return version_(); }

    /// A new filter from `descriptor`, owned by the caller and released with
    /// delete; null when the descriptor is not an image filter's or creation fails.
    static ImageFilter* CreateFilter(ClassDesc& descriptor);

private:
    void* Resolve(const char* name);

    std::string path_;
    std::string error_;
    void* module_ = nullptr;
    LibDescriptionFunction description_ = nullptr;
    LibNumberClassesFunction numberClasses_ = nullptr;
    LibClassDescFunction classDesc_ = nullptr;
    LibVersionFunction version_ = nullptr;
};

/// The folder of the running executable, without a trailing separator; empty
/// when it cannot be found.
HOST_API std::string ExecutableDirectory();

/// `fileName` in the folder of the running executable.
HOST_API std::string BesideExecutable(const std::string& fileName);
