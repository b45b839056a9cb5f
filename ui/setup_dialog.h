#pragma once
/// The Setup dialog: the modal dialog in which the user edits one filter's
/// settings. Its controls, their limits and the order in which it sets, binds and
/// reads them are the rows of the field table (engine/settings_table.h).

#include "engine/filter_settings.h"
#include "host/window.h"

/// Runs the dialog of `instance`'s template 102 over `settings`, modal to
/// `parent`. OK writes every field but the version and the colours' alpha, once
/// the dialog's refusals pass; Cancel, Escape and the close box write nothing.
/// Returns 1 after OK, 0 after Cancel, and DialogBoxParamA's failure value when
/// the dialog cannot open. The native build has no window system: there the
/// dialog never opens and the result is -1.
int RunSetupDialog(HINSTANCE instance, HWND parent, FilterSettings& settings);
