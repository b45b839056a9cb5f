#pragma once
/// The filter plug-in as this host uses it: the library loaded at run time, its
/// image-filter class found through the four exports, and filters created with
/// the descriptor's NewFilter and used only through ImageFilter.

#include <memory>
#include <string>

#include "host/image_filter.h"
#include "host/plugin_loader.h"

/// Releases a filter through its virtual destructor, as the host does.
struct FilterDeleter {
    void operator()(ImageFilter* f) const { delete f; }
};
using FilterPtr = std::unique_ptr<ImageFilter, FilterDeleter>;

/// The library's file name.
constexpr const char* FilterLibraryName = "SLV.flt";

class FilterPlugin {
  public:
    /// Loads the library at `path`, or SLV.flt beside this executable when empty,
    /// and finds its image-filter class. False with `error` set.
    bool Load(const std::string& path, std::string& error);

    /// A new filter with the class's defaults; null with `error` set.
    FilterPtr NewFilter(std::string& error) const;

    const std::string& Path() const { return library_.Path(); }

  private:
    PluginLibrary library_;
    ClassDesc* descriptor_ = nullptr;
};
