#!/usr/bin/env bash
# Runs a Windows program under Wine, but only inside tools/windows/sandbox.sh: outside it Wine
# maps COM ports to this machine's /dev/ttyS*, and /dev/ttyS0 may be the system console.
# ctest in build-win uses this as its emulator; run the tests with tools/windows/test.sh.
if [ "${TOLV_SANDBOX:-}" != inside ] || compgen -G '/dev/ttyS*' >/dev/null; then
    echo "wine-guard: run the Windows tests with tools/windows/test.sh" >&2
    exit 1
fi
exec wine "$@"
