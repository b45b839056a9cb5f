#pragma once
/// The About box: names the filter and its version, with a picture and the
/// maintainers' lines. It reads and changes nothing of a filter.

#include "host/window.h"

/// Runs the box of `instance`'s template 101, modal to `parent`, until OK, Enter,
/// Escape or the close box ends it with 1. Returns DialogBoxParamA's failure value
/// when the box cannot open; natively it never opens and the result is -1.
int RunAboutBox(HINSTANCE instance, HWND parent);
