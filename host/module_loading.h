#pragma once
/// The system's side of loading a library at run time and of finding the running
/// program, one file per platform; PluginLibrary builds on these.

#include <string>

namespace module_loading {

/// Opens the library at `path`; null with `error` set to the system's reason.
void* Open(const std::string& path, std::string& error);

/// The address of the export `name` of `module`, or null.
void* Resolve(void* module, const char* name);

void Close(void* module);

/// The full path of the running executable; empty when it cannot be found.
std::string ExecutablePath();

/// The characters that end a folder in a path, and the one used to join them.
const char* PathSeparators();
char PreferredSeparator();

}  // namespace module_loading
