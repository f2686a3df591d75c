#!/usr/bin/env bash
# clang-tidy over our own sources (not the tests, the tools or generated files) with the checks
# of .clang-tidy; any finding is an error, so the exit status is non-zero when there is one.
# Needs a configured build's compile_commands.json:
#   tools/tidy.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="${1:-build}"
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy.sh: no $build/compile_commands.json; configure the build first (./test.sh does)" >&2
    exit 2
fi
run-clang-tidy-14 -quiet -p "$build" -j "$(nproc)" \
    "^$root/(app|cli|common|log|platform|poll|report|serial|session|settings|ui)/.*\.cpp\$"
