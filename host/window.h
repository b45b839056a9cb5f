#pragma once
/// Window handles and synchronous window messages, as the engine sees them.
///
/// On Windows these are the real Win32 types and SendMessageA. Natively there is
/// no window system: a window handle names a host object, and SendMessageA calls
/// that object's handler on the calling thread before it returns.

#include "host/host_api.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdint>

/// A native host object that receives window messages.
class HOST_API HostWindow {
public:
    virtual ~HostWindow();
    virtual intptr_t HandleMessage(unsigned int message, uintptr_t wParam, intptr_t lParam) = 0;
};

typedef HostWindow* HWND;
typedef void* HINSTANCE;
typedef unsigned int UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef uint32_t COLORREF;

#ifndef WM_USER
#define WM_USER 0x0400
#endif

/// Calls the handler of the object that hWnd names; 0 for a null handle.
HOST_API LRESULT SendMessageA(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
#endif
