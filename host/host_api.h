#pragma once
// Symbol visibility of the stand-in host's shared library.
#if defined(_WIN32)
#if defined(SELVANE_HOST_BUILDING)
#define HOST_API __declspec(dllexport)
#else
#define HOST_API __declspec(dllimport)
#endif
#else
#define HOST_API __attribute__((visibility("default")))
#endif
