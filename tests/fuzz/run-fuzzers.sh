#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (address and undefined-behaviour
# sanitizers on) and runs each for a bounded time on a copy of its seed corpus.
#
#   tests/fuzz/run-fuzzers.sh [SECONDS_PER_HARNESS]   (default 60)
#
# For a longer hunt give more seconds; new inputs found are kept in
# build-fuzz/corpus/<harness>/, and a crash leaves crash-* files in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-fuzz
seconds=${1:-60}
jobs=${SELVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DSELVANE_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSELVANE_WERROR=ON >/dev/null
harnesses=()
for dir in "$root"/tests/fuzz/corpus/*/; do
    harnesses+=("$(basename "$dir")")
done
cmake --build "$build" -j "$jobs" --target "${harnesses[@]}"

status=0
for name in "${harnesses[@]}"; do
    work=$build/corpus/$name
    mkdir -p "$work"
    log=$build/$name.log
    echo "fuzzing $name for ${seconds}s"
    if (cd "$build" && ASAN_OPTIONS=detect_leaks=1 "$build/bin/$name" -max_total_time="$seconds" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" "$root/tests/fuzz/corpus/$name" \
            >"$log" 2>&1); then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
        echo "$name: ${execs:-?} executions, ${cov:-cov: ?}, no findings"
    else
        echo "$name: FAILED, see $log" >&2
        tail -n 40 "$log" >&2
        status=1
    fi
done
exit $status
