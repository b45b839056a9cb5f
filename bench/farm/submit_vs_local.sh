#!/usr/bin/env bash
# A 100-frame shot through `selvane submit` on a throw-away two-node Slurm
# cluster on this machine, against `selvane apply --jobs CORES` on the same
# frames in the same run, and the time Slurm itself adds per task.
#   bench/farm/submit_vs_local.sh [BUILD_DIR]    (default: build-bench, else build)
# SELVANE_BENCH_CORES: cores for both runs (default: all); the two nodes share them.
# SELVANE_BENCH_SIZE: frame size (default 1920x1080).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-}
if [ -z "$build" ]; then
    build=$root/build-bench
    [ -x "$build/bin/selvane" ] || build=$root/build
fi
selvane=$(cd "$build/bin" && pwd)/selvane
[ -x "$selvane" ] || { echo "farm bench: $selvane is not built" >&2; exit 2; }
cores=${SELVANE_BENCH_CORES:-$(nproc)}
size=${SELVANE_BENCH_SIZE:-1920x1080}
frames=100
c1=$(((cores + 1) / 2))
c2=$((cores - c1))
[ "$c2" -ge 1 ] || { echo "farm bench: needs at least 2 cores" >&2; exit 2; }

cluster=$root/tests/cluster/local-cluster.sh
"$cluster" install >/dev/null
state=$(mktemp -d /tmp/slv-XXXXXX)
work=$(mktemp -d /tmp/selvane-farm-bench-XXXXXX)
cleanup() {
    "$cluster" stop "$state" || true
    rm -rf "$state" "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$cluster" start "$state" "$c1" "$c2"
export SLURM_CONF=$state/slurm.conf

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
wait_job() {  # polls every 0.1 s until the job has left the queue
    while [ -n "$(squeue -h -j "$1" 2>/dev/null)" ]; do sleep 0.1; done
}
job_of() { sed -n 's/^submitted job \([0-9]*\):.*/\1/p'; }

echo "farm bench: $frames frames of $size, $cores cores (nodes c1: $c1, c2: $c2)"
mkdir -p "$work/in" "$work/local" "$work/farm" "$work/chunk1"
for ((f = 1; f <= frames; ++f)); do
    oiiotool --pattern "noise:type=uniform:min=0:max=1:seed=$f" "$size" 4 -d half \
        -o "$(printf '%s/in/shot.%04d.exr' "$work" "$f")"
done
look=(--source-mode entire-image --input-mode color --input-color '#808080' --tolerance 30
    --self-propagating on --write-color on --color-mode tint --tint-amount -20)

start=$(now)
"$selvane" apply "$work/in/shot.####.exr" -o "$work/local/shot.####.exr" --frames 1-$frames \
    --jobs "$cores" --quiet "${look[@]}" >/dev/null
local_time=$(seconds "$start" "$(now)")

# One task per node, with all of its CPUs: the layout a shot this size gets.
start=$(now)
job=$("$selvane" submit "$work/in/shot.####.exr" -o "$work/farm/shot.####.exr" \
    --frames 1-$frames --chunk $(((frames + 1) / 2)) --cpus-per-task "$c2" "${look[@]}" | job_of)
wait_job "$job"
farm_time=$(seconds "$start" "$(now)")
"$selvane" status "$work/farm/shot.selvane-job" >/dev/null || {
    echo "farm bench: the shot did not finish" >&2
    exit 1
}
for ((f = 1; f <= frames; ++f)); do
    name=$(printf 'shot.%04d.exr' "$f")
    cmp -s "$work/local/$name" "$work/farm/$name" || { echo "farm bench: $name differs" >&2; exit 1; }
done

# A task per frame on one CPU each: every task pays Slurm's and the program's start.
start=$(now)
job=$("$selvane" submit "$work/in/shot.####.exr" -o "$work/chunk1/shot.####.exr" \
    --frames 1-$frames --chunk 1 --cpus-per-task 1 "${look[@]}" | job_of)
wait_job "$job"
chunk1_time=$(seconds "$start" "$(now)")

# Slurm's own share: the same array of tasks that do nothing.
printf '#!/bin/sh\nexit 0\n' >"$work/nothing.sh"
start=$(now)
job=$(sbatch --parsable --array=0-$((frames - 1)) --cpus-per-task=1 --output=/dev/null \
    --chdir=/ "$work/nothing.sh")
wait_job "$job"
empty_time=$(seconds "$start" "$(now)")

awk -v l="$local_time" -v f="$farm_time" -v c="$chunk1_time" -v e="$empty_time" \
    -v n="$frames" -v k="$cores" 'BEGIN {
    printf "local apply --jobs %d:            %6.2f s\n", k, l
    printf "submit, 2 tasks of %d frames:     %6.2f s   ratio %.2f x local\n", n / 2, f, f / l
    printf "submit, %d tasks of 1 frame:     %6.2f s   ratio %.2f x local\n", n, c, c / l
    printf "%d empty tasks through Slurm:    %6.2f s   %.3f s per task per CPU\n", n, e, e * k / n
    printf "per-task cost of a 1-frame task: %.3f s per CPU over the local run\n", (c - l) * k / n
}'
