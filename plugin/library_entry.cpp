#include "plugin/library_entry.h"

#include "plugin/load_string.h"

namespace {
// Process-wide, one each per loaded library. Both are zero before any code of
// the library runs.
HINSTANCE instanceHandle = nullptr;
char textBuffer[ResourceTextCapacity];
}  // namespace

int LibraryEntry(HINSTANCE instance, unsigned long reason) {
    switch (reason) {
        case LibraryProcessAttach:
            // A second attach while a handle is held fails the load and keeps the
            // handle the library already answers with.
            if (instanceHandle != nullptr) return 0;
            instanceHandle = instance;
            return 1;
        case LibraryProcessDetach:
            instanceHandle = nullptr;
            return 1;
        default:
            return 1;
    }
}

HINSTANCE LibraryInstance() { return instanceHandle; }

const char* ResourceText(unsigned int id) {
    if (instanceHandle == nullptr) return nullptr;
    const int length = LoadStringA(instanceHandle, id, textBuffer, ResourceTextCapacity);
    return length > 0 ? textBuffer : nullptr;
}
