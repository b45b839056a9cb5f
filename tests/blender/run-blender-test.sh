#!/usr/bin/env bash
# Runs one add-on test script in a headless Blender that sees none of the user's
# own settings, add-ons or files: a scratch folder holds all of them, and goes.
#   run-blender-test.sh SCRIPT ARGS...
set -euo pipefail
script=$1
shift
scratch=$(mktemp -d "${TMPDIR:-/tmp}/selvane-blender.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export BLENDER_USER_CONFIG=$scratch/config
export BLENDER_USER_SCRIPTS=$scratch/scripts
export BLENDER_USER_DATAFILES=$scratch/datafiles
mkdir -p "$BLENDER_USER_CONFIG" "$BLENDER_USER_SCRIPTS" "$BLENDER_USER_DATAFILES" "$scratch/work"
blender -b --factory-startup --python-exit-code 1 -P "$script" -- "$scratch/work" "$@"
