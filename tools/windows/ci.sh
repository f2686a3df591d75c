#!/usr/bin/env bash
# The Windows part of CI, timed step by step: the plain C++ core and the Win32 layers built with
# MinGW-w64 without Qt, and their tests under Wine (serial layer against simulated devices on
# mapped COM ports, port list from the registry, settings file I/O, time stamps).
# Then the whole program (tools/windows/build.sh, which builds Qt for Windows when it is not
# cached: 35 to 40 minutes on two idle cores), all Windows tests, the command-line runner's runs
# (one of them with its device unplugged and plugged in again) and the program run under Wine
# and Xvfb (tools/windows/test.sh). TOLV_CI_WINDOWS_FULL=0 leaves the whole program out.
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
if [ "${TOLV_CI_WINDOWS_FULL:-1}" = 1 ]; then
    timed tools/windows/build.sh
    timed tools/windows/test.sh
fi
