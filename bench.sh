#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks (Release) in build-release/ and runs each one.
#   ./bench.sh                 every benchmark
#   ./bench.sh turnaround worker  only those whose name contains one of the words
# Our own benchmarks print one "name value unit" line per figure; logpane_bench is a Google
# Benchmark program and keeps its own console table. TOLV_BENCH_SECONDS shortens the worker's
# runs, TOLV_BENCH_MANYPORTS_SECONDS the runner's with many devices (60 s each by default);
# worker_bench runs twice, offscreen and under Xvfb, and ends with its goals, met or not.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOLVAROCH_TESTS=OFF >/dev/null

benches=()
for src in bench/*_bench.cpp; do
    name=$(basename "$src" .cpp)
    if (($# == 0)); then
        benches+=("$name")
        continue
    fi
    for word in "$@"; do
        if [[ $name == *"$word"* ]]; then
            benches+=("$name")
            break
        fi
    done
done
if ((${#benches[@]} == 0)); then
    echo "no benchmark matches: $*" >&2
    exit 1
fi
cmake --build build-release -j"$(nproc)" --target "${benches[@]}"

export QT_QPA_PLATFORM=offscreen
# The windows the benchmarks start keep their session logs here, not in the user's state folder.
export XDG_STATE_HOME="$PWD/build-release/state"
status=0
for name in "${benches[@]}"; do
    echo "== $name"
    if [[ $name == logpane_bench ]]; then
        "build-release/bench/$name" --benchmark_format=console || status=1
    elif [[ $name == worker_bench ]]; then
        # Wake-ups depend on the platform plugin: measured offscreen and on a real X server.
        echo "-- offscreen"
        "build-release/bench/$name" || status=1
        echo "-- xcb under Xvfb"
        QT_QPA_PLATFORM=xcb xvfb-run -a "build-release/bench/$name" || status=1
    else
        "build-release/bench/$name" || status=1
    fi
done
exit $status
