#!/usr/bin/env bash
# Runs the Windows build under Wine: the Windows tests (ctest in build-win), then the whole
# program under Xvfb for a run against the simulated device. Needs tools/windows/build.sh first.
#   tools/windows/test.sh          tests and program run of build-win
#   tools/windows/test.sh --core   the tests of build-win-core (tools/windows/build.sh --core),
#                                  which needs no Qt for Windows
#
# COM ports: Wine maps a COM port without a registry entry to /dev/ttyS<N-1>, and on these
# machines /dev/ttyS0 is the system console. So everything here runs in tools/windows/sandbox.sh,
# where /dev holds no serial device at all, in a Wine prefix of its own, and every COM port used
# is mapped to a simulator's pseudo-terminal through HKLM\Software\Wine\Ports:
#   COM1  the device of the program run (the first port in the menu)
#   COM2  a correct device, COM3 one that replies in pieces with NUL bytes, COM4 one that hangs
#         up after one cycle (for the serial layer's tests)
#   COM5  the device of the command-line runner's run
#   TOLV_RUN_SECONDS   length of the program run (default 10)
#   TOLV_SCREENSHOT    if set, a picture of the window during the run is written there (.bmp)
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${TOLV_SANDBOX:-}" != inside ]; then
    exec tools/windows/sandbox.sh "$0" "$@"
fi
stamp() { printf '[%s] %s\n' "$(date +%T)" "$*"; }
core=0
bin=build-win
if [ "${1:-}" = --core ]; then
    core=1
    bin=build-win-core
fi
[ -x build/devsim ] && [ -f "$bin/CTestTestfile.cmake" ] && { [ "$core" = 1 ] || [ -f "$bin/tolvaroch.exe" ]; } || {
    echo "test.sh: run tools/windows/build.sh ${1:-} first" >&2
    exit 1
}

# The version the build was made with, as CMake generated it from the project's version.
version="$(sed -n 's/.*kVersion = "\(.*\)".*/\1/p' "$bin/generated/settings/version.h")"

work="$(mktemp -d /tmp/tolv-wine-test.XXXXXX)"
pids=()
cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# One simulated device per port; each prints its pty's path first.
start_device() {
    local name="$1"
    shift
    build/devsim "$@" >"$work/$name.path" 2>"$work/$name.log" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/$name.path" ] && break
        sleep 0.05
    done
    head -1 "$work/$name.path"
}
declare -A ports
ports[COM1]="$(start_device run)"
ports[COM2]="$(start_device ok)"
ports[COM3]="$(start_device pieces --nuls 4 --split 4 --gap 3)"
ports[COM4]="$(start_device hangup --hangup-after 1)"
ports[COM5]="$(start_device cli)"

stamp "Wine prefix"
wineboot -i >/dev/null 2>&1
for com in COM1 COM2 COM3 COM4 COM5; do
    case "${ports[$com]}" in
        /dev/pts/*) ;;
        *) echo "test.sh: no simulator for $com" >&2; exit 1 ;;
    esac
    wine reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "${ports[$com]}" /f >/dev/null
done
wineserver -w             # the mapping takes effect at the next start
wineserver -p             # one server for everything that follows
mapped="$(wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | grep -c 'REG_SZ' || true)"
if [ "$mapped" != 5 ] || ls -l "$WINEPREFIX/dosdevices" | grep -q ttyS; then
    echo "test.sh: unexpected COM port mapping" >&2
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >&2
    exit 1
fi

stamp "Windows tests"
TOLV_TEST_PORT=COM2 TOLV_TEST_PORT_PIECES=COM3 TOLV_TEST_PORT_HANGUP=COM4 \
    ctest --test-dir "$bin" --output-on-failure -j1
[ "$core" = 1 ] && exit 0

stamp "command-line runner"
wine build-win/tolvaroch-cli.exe --list | tr -d '\r' >"$work/list.txt"
grep -qx COM1 "$work/list.txt" && grep -qx COM5 "$work/list.txt" || {
    echo "FAILED: tolvaroch-cli --list does not show the mapped ports" >&2
    cat "$work/list.txt" >&2
    exit 1
}
# Exit status 0: every reply of the 20 cycles right and on time.
wine build-win/tolvaroch-cli.exe --port COM5 --cycles 20 | tr -d '\r'

stamp "program run under Xvfb"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -1 "$work/display")"
app="$work/app"
mkdir "$app"
cp build-win/tolvaroch.exe "$app/"
drive() { wine build-win/tolvaroch-drive.exe "$@"; }
wine "$app/tolvaroch.exe" >"$work/program.log" 2>&1 &
program=$!
drive wait 60
sleep 1
drive click 66 25       # Start (spProg)
sleep "${TOLV_RUN_SECONDS:-10}"
if [ -n "${TOLV_SCREENSHOT:-}" ]; then
    drive shot "$(winepath -w "$TOLV_SCREENSHOT")"
fi
drive click 111 25      # Cancel (spCancal)
sleep 1
log_ok=1
drive copylog "$(winepath -w "$work/log.txt")" || log_ok=0
drive close
drive gone 30
wait "$program"

# What the device saw: every request known, about two cycles a second.
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
device="$(tail -1 "$work/run.log")"
stamp "device: $device"
ini="$app/tolvaroch.ini"
stamp "settings file:"
tr -d '\r' <"$ini"
fail=0
check() {
    if ! eval "$2"; then
        echo "FAILED: $1" >&2
        fail=1
    fi
}
cycles="$(sed -n 's/.*cycles \([0-9]*\).*/\1/p' <<<"$device")"
check "the device served cycles ($device)" '[ "${cycles:-0}" -ge 10 ]'
check "no unknown requests ($device)" 'grep -q "unknown 0," <<<"$device"'
check "settings file as on Linux" \
    '[ "$(head -n 7 "$ini" | tr -d "\r")" = "$(printf "[Programm]\nVersion=$version\n\n[Port]\nSeriell=COM1\n\n[Form]")" ]'
check "every line ends in CR LF" '[ "$(grep -c $'"'"'\r$'"'"' "$ini")" = "$(wc -l <"$ini")" ]'
check "geometry saved" 'grep -q "^Height=[0-9]*" "$ini" && grep -q "^Left=[0-9-]*" "$ini"'
if [ "$log_ok" = 1 ]; then
    stamp "event log:"
    tr -d '\r' <"$work/log.txt"
    check "start-up banner" 'grep -q "Tolvaroch V$version gestartet" "$work/log.txt"'
    check "Abbruch logged" 'grep -q " Abbruch" "$work/log.txt"'
    check "no wrong reply" '! grep -q "Falsche Antwort" "$work/log.txt"'
    check "at most one time-out" '[ "$(grep -c "Timeout Antwort" "$work/log.txt")" -le 1 ]'
else
    # Keys sent with SendInput did not reach a window under Wine and Xvfb in every setup tried;
    # the device's counters above still show every request answered.
    echo "WARNING: the event log could not be read through the clipboard; not checked" >&2
fi
[ "$fail" = 0 ] && stamp "program run passed"
exit "$fail"
