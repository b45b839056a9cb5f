#!/bin/sh
# Runs one Windows test program under Wine with a prefix kept in the build tree.
# Programs that open windows get a virtual display when none is set.
set -e
prog=$1
shift
dir=$(cd "$(dirname "$prog")" && pwd)
# Programs that open dialogs (SELVANE_WINE_WINDOWS=1, one at a time) get a prefix
# of their own: a session started on a prefix without a display makes later
# dialogs on it fail to open.
if [ -n "$SELVANE_WINE_WINDOWS" ]; then
    : "${WINEPREFIX:=$dir/../wine-prefix-display}"
fi
: "${WINEPREFIX:=$dir/../wine-prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Tests run in parallel: the first one makes the prefix while the others wait.
mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    if [ ! -f "$WINEPREFIX/.selvane-ready" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        # Unmanaged windows close at once instead of waiting for a window manager.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
        wineserver -w
        touch "$WINEPREFIX/.selvane-ready"
    fi
) 9>"$WINEPREFIX.lock"
if [ -n "$SELVANE_WINE_WINDOWS" ]; then
    # Let the session that set the prefix up (without a display) end first.
    wineserver -w
    if [ -z "$DISPLAY" ]; then
        # End the prefix's session with the display, so the next starts at once.
        exec xvfb-run -a sh -c 'wine "$@"; rc=$?; wineserver -k; exit $rc' wine-run "$prog" "$@"
    fi
    exec wine "$prog" "$@"
fi
if [ -z "$DISPLAY" ] && [ -n "$SELVANE_WINE_DISPLAY" ]; then
    exec xvfb-run -a wine "$prog" "$@"
fi
exec wine "$prog" "$@"
