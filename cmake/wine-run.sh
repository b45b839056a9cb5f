#!/bin/sh
# Runs one Windows test program under Wine with a prefix kept in the build tree.
# Programs that open windows get a virtual display when none is set.
set -e
prog=$1
shift
dir=$(cd "$(dirname "$prog")" && pwd)
: "${WINEPREFIX:=$dir/../wine-prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    # Unmanaged windows close at once instead of waiting for a window manager.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    wineserver -w
fi
if [ -z "$DISPLAY" ] && [ -n "$SELVANE_WINE_DISPLAY" ]; then
    exec xvfb-run -a wine "$prog" "$@"
fi
exec wine "$prog" "$@"
