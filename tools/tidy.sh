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
# The compile commands without the precompiled headers: clang cannot read GCC's, and each source
# is to be checked with only what it includes itself.
tidy_db="$build/tidy"
mkdir -p "$tidy_db"
python3 - "$build/compile_commands.json" "$tidy_db/compile_commands.json" <<'EOF_PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    e["command"] = re.sub(r" -Winvalid-pch| -include \S*cmake_pch\.hxx", "", e["command"])
json.dump(entries, open(sys.argv[2], "w"), indent=1)
EOF_PY
run-clang-tidy-14 -quiet -p "$tidy_db" -j "$(nproc)" \
    "^$root/(app|cli|common|log|platform|poll|report|serial|session|settings|ui)/.*\.cpp\$"
