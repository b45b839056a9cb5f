#!/usr/bin/env bash
# Remakes docs/blender-panel.png: the Selvane panel in Blender's Output properties,
# under a virtual display with Mesa's software OpenGL, from the add-on zip the
# build packs (needs xvfb and libgl1-mesa-dri).   tools/blender_panel_screenshot.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export BLENDER_USER_CONFIG=$scratch/config BLENDER_USER_SCRIPTS=$scratch/scripts
export BLENDER_USER_DATAFILES=$scratch/datafiles
export LIBGL_ALWAYS_SOFTWARE=1
xvfb-run -a -s "-screen 0 1600x900x24" blender --factory-startup \
    -P "$root/tools/blender_panel_screenshot.py" -- \
    "$build/blender/selvane_blender.zip" "$root/docs/blender-panel.png" >"$scratch/log" 2>&1 ||
    { cat "$scratch/log" >&2; exit 1; }
echo "wrote $root/docs/blender-panel.png"
