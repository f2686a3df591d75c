#!/usr/bin/env bash
# Builds the libFuzzer targets with address and undefined-behaviour checks and runs each one for
# a bounded time. Exits non-zero when a target fails to build or finds a crash.
#
# Usage: tools/fuzz.sh [seconds per target, default 30] [target name ...]
# Builds into build-fuzz/; new corpus entries go to build-fuzz/corpus/<target>/, crashing
# inputs to build-fuzz/artifacts/. The seed folders in the tree are only read.
set -uo pipefail

# One target per line: name | sources, relative to the project root | seed corpus folder.
targets=(
    "ini_fuzz | tests/fuzz/ini_fuzz.cpp settings/inistore.cpp platform/fileio.cpp platform/fileio_posix.cpp platform/errortext_posix.cpp common/strtoint.cpp | tests/fuzz/ini"
    "framing_fuzz | tests/fuzz/framing_fuzz.cpp serial/lineframer.cpp | tests/fuzz/framing"
    "parmrk_fuzz | tests/fuzz/parmrk_fuzz.cpp serial/parmrk.cpp | tests/fuzz/parmrk"
    "profile_fuzz | tests/fuzz/profile_fuzz.cpp poll/profile.cpp poll/profiletext.cpp poll/replymatch.cpp common/escape.cpp common/strtoint.cpp | tests/fuzz/profile"
)

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
    echo "usage: $0 [seconds per target] [target ...]" >&2
    exit 2
fi
shift $(($# > 0 ? 1 : 0))
wanted=("$@")

cxx=${CXX:-clang++-14}
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -I"$root")
out=$root/build-fuzz
mkdir -p "$out/artifacts"

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; echo "${s%"${s##*[![:space:]]}"}"; }

failed=0
ran=0
for entry in "${targets[@]}"; do
    IFS='|' read -r name sources seeds <<<"$entry"
    name=$(trim "$name")
    seeds=$(trim "$seeds")
    if ((${#wanted[@]})) && [[ " ${wanted[*]} " != *" $name "* ]]; then
        continue
    fi
    ran=$((ran + 1))
    paths=()
    for s in $sources; do paths+=("$root/$s"); done
    echo "== building $name"
    if ! "$cxx" "${flags[@]}" "${paths[@]}" -o "$out/$name"; then
        echo "== $name: build failed" >&2
        failed=1
        continue
    fi
    mkdir -p "$out/corpus/$name"
    corpora=("$out/corpus/$name")
    [[ -n $seeds && -d $root/$seeds ]] && corpora+=("$root/$seeds")
    echo "== running $name for ${seconds}s"
    # -timeout flags an input that takes too long as a failure, so a hang or a blow-up on large
    # input counts like a crash.
    if ! "$out/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$out/artifacts/$name-" -print_final_stats=1 "${corpora[@]}"; then
        echo "== $name: FAILED, see $out/artifacts/" >&2
        failed=1
    else
        echo "== $name: ok"
    fi
done
if ((ran == 0)); then
    echo "no such target: ${wanted[*]}" >&2
    exit 2
fi
exit $failed
