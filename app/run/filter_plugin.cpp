/*
 * Opens a filter library, keeps the descriptor of its first image-filter class, and makes filters
 * from that descriptor, so Load has to succeed before NewFilter can give one.
 */
#include "run/filter_plugin.h"

bool FilterPlugin::Load(const std::string& path, std::string& error) {
    // A bare name is a file in the current folder, never a search of the library path.
    const std::string file = path.empty() ? BesideExecutable(FilterLibraryName)
                             : path.find('/') == std::string::npos ? "./" + path
                                                                   : path;
    // Cleared before opening, so that after a failed Load NewFilter returns null instead of using
    // a descriptor from an earlier library.
    descriptor_ = nullptr;
    if (!library_.Open(file)) {
        error = library_.Error();
        return false;
    }
    const int classes = library_.NumberClasses();
    // The count is the library's own word: at most 1024 classes are looked at, and zero or a
    // negative count goes straight to the error.
    for (int k = 0; k < classes && k < 1024; ++k) {
        ClassDesc* d = library_.ClassDescriptor(k);
        if (d != nullptr && d->SuperClassCode() == ImageFilterSuperClass) {
            descriptor_ = d;
            return true;
        }
    }
    error = file + " holds no image-filter class";
    library_.Close();
    return false;
}

FilterPtr FilterPlugin::NewFilter(std::string& error) const {
    FilterPtr filter;
    // With no descriptor the filter stays null and takes the same error path as a failed creation.
    if (descriptor_ != nullptr) filter.reset(PluginLibrary::CreateFilter(*descriptor_));
    if (!filter) error = "the plug-in " + Path() + " could not create a filter";
    return filter;
}
