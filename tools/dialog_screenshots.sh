#!/bin/sh
# Photographs the Setup dialog and the About box of the Windows build under Wine
# on a virtual display, and writes them as PNG pictures.
#
#   tools/dialog_screenshots.sh [WINDOWS_BUILD_DIR [OUTPUT_DIR]]
#
# The build folder defaults to build-win (configured and built when needed), the
# pictures go to docs/ as setup-dialog.png and about-box.png. Needs wine, xvfb-run
# and ImageMagick's import.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-win}
out=${2:-$root/docs}

if [ -z "$SELVANE_SCREENSHOT_INSIDE" ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
    fi
    cmake --build "$build" --target dialog_snapshot -j8 >/dev/null
    mkdir -p "$out"
    build=$(cd "$build" && pwd)
    out=$(cd "$out" && pwd)
    # Set the display prefix up before the display exists, then shoot inside one session.
    SELVANE_WINE_WINDOWS=1 "$root/cmake/wine-run.sh" "$build/bin/dialog_snapshot.exe" >/dev/null 2>&1 || true
    SELVANE_SCREENSHOT_INSIDE=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$out"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shoot() {
    kind=$1
    picture=$2
    rm -f "$work/ready" "$work/done"
    SELVANE_WINE_WINDOWS=1 "$root/cmake/wine-run.sh" "$build/bin/dialog_snapshot.exe" \
        "$kind" "Z:$work/ready" "Z:$work/done" &
    pid=$!
    tries=0
    while [ ! -s "$work/ready" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 300 ] || ! kill -0 $pid 2>/dev/null; then
            echo "the $kind dialog did not open" >&2
            exit 1
        fi
        sleep 0.1
    done
    set -- $(cat "$work/ready")
    import -window root -crop "$3x$4+$1+$2" +repage "$out/$picture"
    touch "$work/done"
    wait $pid
    echo "wrote $out/$picture"
}
shoot setup setup-dialog.png
shoot about about-box.png
wineserver -k 2>/dev/null || true
