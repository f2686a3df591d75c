#!/usr/bin/env bash
# Builds the tests with sanitizers into build-<name>/ and runs them, all but those labelled heavy.
# Usage: tools/sanitize.sh address,undefined | thread
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: tools/sanitize.sh address,undefined | thread}
dir=build-${kind//,/-}
# Only the tests and the programs they start; ccache where installed (the trees of other
# checkouts on the same machine share its objects).
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVAROCH_TESTS_ONLY=ON \
      -DTOLVAROCH_SANITIZE="$kind" "${launcher[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
supp=$PWD/tools/sanitizers
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
# The heavy tests (the soak runs) run in the plain stage only.
ctest --test-dir "$dir" --output-on-failure -j2 -LE heavy
