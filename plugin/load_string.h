#pragma once
/// LoadStringA: Windows' own in the Windows build. Natively a stand-in with the
/// same contract, serving the string table linked into the module (see
/// resources/native_string_table.h) for any non-null instance handle.

#include "host/window.h"

#if !defined(_WIN32)
/// Copies entry `id` into `buffer`: at most bufferMax - 1 characters and a
/// terminating zero. Returns the characters copied; 0 when the entry is missing
/// or empty, the handle is null, or there is no room (buffer then holds "" when
/// it has room for the zero).
int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int bufferMax);
#endif
