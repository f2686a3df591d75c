#!/usr/bin/env bash
# The Windows part of CI, timed step by step.
#   Always: the plain C++ core and the Win32 layers built with MinGW-w64 without Qt, and their
#   tests under Wine (serial layer against simulated devices on mapped COM ports, port list from
#   the registry, settings file I/O, time stamps). A few minutes.
#   When Qt for Windows is in the cache (tools/windows/qt.sh has built it on this machine), or
#   with TOLV_CI_BUILD_QT=1: the whole program (tools/windows/build.sh), all Windows tests and
#   the program run under Wine and Xvfb (tools/windows/test.sh). Building Qt itself takes 35 to
#   40 minutes on two idle cores, which is why CI does not start it on its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
timed() {
    local start=$SECONDS
    "$@"
    echo "windows-ci: '$*' took $((SECONDS - start)) s"
}
timed tools/deps.sh windows
timed tools/windows/build.sh --core
timed tools/windows/test.sh --core
if [ "${TOLV_CI_BUILD_QT:-}" = 1 ] || tools/windows/qt.sh --cached >/dev/null; then
    timed tools/windows/build.sh
    timed tools/windows/test.sh
else
    echo "windows-ci: no Qt for Windows in the cache; the program build and run are left out" \
         "(tools/windows/qt.sh builds it)"
fi
