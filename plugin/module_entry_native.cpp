// Natively no loader calls an entry point, so the library announces its own load
// and unload, with the module's base address as its handle, as a Windows
// module's handle is.
#include <dlfcn.h>

#include "plugin/library_entry.h"

namespace {
HINSTANCE ThisModule() {
    static const char anchor = 0;
    Dl_info info{};
    if (dladdr(&anchor, &info) != 0 && info.dli_fbase != nullptr) return info.dli_fbase;
    // Still a handle that names this module, if not its base.
    return const_cast<char*>(&anchor);
}

__attribute__((constructor)) void AttachOnLoad() {
    LibraryEntry(ThisModule(), LibraryProcessAttach);
}

__attribute__((destructor)) void DetachOnUnload() {
    LibraryEntry(ThisModule(), LibraryProcessDetach);
}
}  // namespace
