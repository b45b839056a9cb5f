// The Windows loader's entry point, handed on to the library's own.
#include "host/window.h"
#include "plugin/library_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return LibraryEntry(instance, reason) ? TRUE : FALSE;
}
