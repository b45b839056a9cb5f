#!/usr/bin/env bash
# Starts a throw-away two-node Slurm cluster on this machine, runs the cluster
# tests of BUILD_DIR (default: build) against it, and tears it down again, also
# when a test fails or the run is interrupted. Ends with one line:
#   cluster: N passed, M failed
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/bin/cluster_tests
[ -x "$program" ] || { echo "cluster: $program is not built" >&2; exit 2; }

"$here/local-cluster.sh" install
# A short folder: the nodes' socket paths must stay under 108 bytes.
state=$(mktemp -d /tmp/slv-XXXXXX)
cleanup() {
    "$here/local-cluster.sh" stop "$state" || true
    rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$here/local-cluster.sh" start "$state" "${SELVANE_CLUSTER_CPUS:-2}" "${SELVANE_CLUSTER_CPUS:-2}"
export SLURM_CONF=$state/slurm.conf

log=$(mktemp)
status=0
"$program" "${@:2}" 2>&1 | tee "$log" || status=$?
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n 1)
failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
rm -f "$log"
if [ "$status" -ne 0 ]; then
    echo "cluster: the daemons' logs follow" >&2
    tail -n 20 "$state"/log/*.log >&2 || true
fi
echo "cluster: ${passed:-0} passed, ${failed:-$([ "$status" -eq 0 ] && echo 0 || echo 1)} failed"
exit "$status"
