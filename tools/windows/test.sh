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
#   COM5  the device of the command-line runner's runs
#   COM6  a device unplugged in the middle of a runner's run and plugged in again on a new pty,
#         mapped through a link that follows it (see the runner's replug run below for why)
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

# One simulated device per port; each prints its pty's path first. Not in a subshell: its pid
# must reach `pids` (and `devices`, by port) here.
declare -A ports devices
start_device() {
    local com="$1" name="$2"
    shift 2
    build/devsim "$@" >"$work/$name.path" 2>"$work/$name.log" &
    pids+=($!)
    devices[$com]=$!
    for _ in $(seq 100); do
        [ -s "$work/$name.path" ] && break
        sleep 0.05
    done
    ports[$com]="$(head -1 "$work/$name.path")"
}
start_device COM1 run
start_device COM2 ok
start_device COM3 pieces --nuls 4 --split 4 --gap 3
start_device COM4 hangup --hangup-after 1
start_device COM5 cli
# Unplugged 1 s after its first request, back 1 s later on a new pty; the link, replaced in one
# step, points at whichever pty is there, and is missing while none is.
start_device COM6 replug --link "$work/usb-Tolvaroch_Sim-if00-port0" --unplug 1000:1000

stamp "Wine prefix"
wineboot -i >/dev/null 2>&1
for com in COM1 COM2 COM3 COM4 COM5 COM6; do
    case "${ports[$com]}" in
        /dev/pts/* | "$work"/*) ;;
        *) echo "test.sh: no simulator for $com" >&2; exit 1 ;;
    esac
    wine reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "${ports[$com]}" /f >/dev/null
done
wineserver -w             # the mapping takes effect at the next start
wineserver -p             # one server for everything that follows
mapped="$(wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' | grep -c 'REG_SZ' || true)"
if [ "$mapped" != 6 ] || ls -l "$WINEPREFIX/dosdevices" | grep ttyS >/dev/null; then
    echo "test.sh: unexpected COM port mapping" >&2
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >&2
    exit 1
fi

stamp "Windows tests"
TOLV_TEST_PORT=COM2 TOLV_TEST_PORT_PIECES=COM3 TOLV_TEST_PORT_HANGUP=COM4 \
    ctest --test-dir "$bin" --output-on-failure -j1
[ "$core" = 1 ] && exit 0

stamp "the zip: resources, and both programs linked again from its relink kit"
unzip -q "build-win/tolvaroch-$version-win64.zip" -d "$work/zip"
shipped="$work/zip/tolvaroch-$version-win64"
qt="$(sed -n 's|^Qt6_DIR:PATH=\(.*\)/lib/cmake/Qt6$|\1|p' build-win/CMakeCache.txt)"
for exe in tolvaroch tolvaroch-cli; do
    QT="$qt" sh "$shipped/relink/$exe/link.sh" || {
        echo "FAILED: $exe does not link again from the zip's relink kit" >&2
        exit 1
    }
    # Resource strings are UTF-16: a byte pattern with a NUL after each character.
    has() { LC_ALL=C grep -qaF "$1" "$shipped/$exe.exe"; }
    has_wide() { LC_ALL=C grep -qaP "$(sed 's/./&\\x00/g' <<<"$1")" "$shipped/$exe.exe"; }
    for want in '>PerMonitorV2<' '>UTF-8</activeCodePage>' '>true</longPathAware>'; do
        has "$want" || { echo "FAILED: $exe.exe: no $want in its manifest" >&2; exit 1; }
    done
    for want in OriginalFilename "$exe.exe" MAINICON; do
        has_wide "$want" || { echo "FAILED: $exe.exe: no $want in its resources" >&2; exit 1; }
    done
done
relinked="$shipped/relink"
unzip -l "build-win/tolvaroch-$version-win64-qt-source.zip" | grep 'qt6-base_.*\.orig\.tar\.xz' >/dev/null || {
    echo "FAILED: the Qt source zip lacks Debian's qt6-base source" >&2
    exit 1
}

stamp "the zips' licence notes"
# The program zip points to its source zip and the duties that come with it, credits FreeType,
# and names the toolchain its relink kit needs; the source zip holds the scripts that built Qt.
zip_says() {
    local file="$1" want="$2"
    LC_ALL=C grep -qF -- "$want" "$file" || {
        echo "FAILED: ${file#"$work/"} does not say \"$want\"" >&2
        exit 1
    }
}
for file in "$shipped/README.txt" "$shipped/relink/README.txt"; do
    if LC_ALL=C grep -n '@[A-Z_]*@' "$file" >&2; then
        echo "FAILED: ${file#"$work/"} keeps a placeholder" >&2
        exit 1
    fi
done
zip_says "$shipped/README.txt" "tolvaroch-$version-win64-qt-source.zip, offered from"
zip_says "$shipped/README.txt" "GNU GPL 3 section 6(d)"
zip_says "$shipped/README.txt" "Written offer:"
zip_says "$shipped/README.txt" "Portions of this software are copyright (C) 20"
zip_says "$shipped/licenses/FreeType-FTL.txt" "The FreeType Project LICENSE"
zip_says "$shipped/relink/README.txt" "against the msvcrt C runtime"
zip_says "$shipped/relink/README.txt" "and GCC 1"
unzip -q "build-win/tolvaroch-$version-win64-qt-source.zip" -d "$work/source-zip"
scripts="$work/source-zip/tolvaroch-$version-win64-qt-source/build-scripts"
cmp -s "$scripts/mingw-w64.cmake" tools/windows/mingw-w64.cmake &&
    cmp -s "$scripts/qt.sh" tools/windows/qt.sh || {
    echo "FAILED: the Qt source zip lacks the build scripts as they are" >&2
    exit 1
}
zip_says "$scripts/configure-line.txt" "-static -release"
zip_says "$scripts/configure-line.txt" "-qt-freetype"
zip_says "$scripts/configure-line.txt" "-DCMAKE_TOOLCHAIN_FILE="
rm -rf "$work/source-zip"

stamp "command-line runner"
wine build-win/tolvaroch-cli.exe --list | tr -d '\r' >"$work/list.txt"
grep -qx COM1 "$work/list.txt" && grep -qx COM5 "$work/list.txt" || {
    echo "FAILED: tolvaroch-cli --list does not show the mapped ports" >&2
    cat "$work/list.txt" >&2
    exit 1
}
# Exit status 0: every reply of the 20 cycles right and on time. The log file's name is not
# ANSI: it must arrive whole through the command line and the file system calls.
cli_log="$work/Prüfstand-Ω.log"
LC_ALL=C.UTF-8 wine build-win/tolvaroch-cli.exe --port COM5 --cycles 20 \
    --log "$(LC_ALL=C.UTF-8 winepath -w "$cli_log")" | tr -d '\r'
grep -q "^exit status:   0" "$cli_log" || {
    echo "FAILED: the runner's log file with a non-ANSI name was not written" >&2
    ls "$work" >&2
    exit 1
}
# A pty keeps no parity: the run goes on without it, and the log says so once per open.
parity_warning="Warning: the driver of COM5 refused even parity; the port runs without parity"
[ "$(grep -c "^[0-9:]* $parity_warning\$" "$cli_log")" = 1 ] || {
    echo "FAILED: the dropped parity is not logged once" >&2
    cat "$cli_log" >&2
    exit 1
}
# Standard output carries the bytes the log file gets, line ends included: no CR is added.
wine build-win/tolvaroch-cli.exe --port COM5 --cycles 2 --raw \
    --log "$(winepath -w "$work/raw.log")" >"$work/raw.out" || true
cmp "$work/raw.out" "$work/raw.log" && grep -q "^exit status:   0" "$work/raw.out" || {
    echo "FAILED: the runner's standard output differs from its log file" >&2
    od -c "$work/raw.out" | head -20 >&2
    exit 1
}
# The runner linked again from the kit polls as the built one does.
wine "$relinked/tolvaroch-cli.exe" --port COM5 --cycles 3 | tr -d '\r' >"$work/relinked.txt" || {
    echo "FAILED: the relinked runner's run failed:" >&2
    cat "$work/relinked.txt" >&2
    exit 1
}

stamp "command-line runner: COM6 unplugged in the middle of the run and plugged in again"
# A returning adapter is the same COM name on a new device: under Wine, COM6 leads to the new
# pty. Wine (8.0) reads HKLM\Software\Wine\Ports only when its mount manager starts with the
# prefix's server: it then points dosdevices/comN at each value, and every CreateFile of \\.\COMN
# goes through that link. A value changed while the server runs is not seen, neither by the next
# CreateFile nor after "wine net stop/start mountmgr" or "wineboot -r": only a new server reads
# it, and ending the server ends the run. So COM6 is mapped to a link that devsim points at each
# new pty itself (as udev does with a by-id link), and the session opens the same COM name again.
# While no pty is there, CreateFile of the mapped COM6 still gives a handle (of type unknown),
# but SetCommState on it fails with error 1, so the port counts as still away until the device
# is back.
replug="$work/replug.txt"
# One late reply is let pass, as in the program run below: Wine hands on bytes some 10 ms late,
# and on a busy machine a reply may miss its time.
wine build-win/tolvaroch-cli.exe --port COM6 --cycles 10 --max-outage 1m --max-timeouts 1 |
    tr -d '\r' >"$replug" || true
cat "$replug"
kill "${devices[COM6]}"
wait "${devices[COM6]}" 2>/dev/null || true
# One line of counters per pty the device was served on.
mapfile -t lives <"$work/replug.log"
stamp "device: ${lives[*]}"
# Each check that fails is reported; the script fails at its end.
fail=0
check() {
    if ! eval "$2"; then
        echo "FAILED: $1" >&2
        fail=1
    fi
}
line_of() { grep -n -E "$1" "$replug" | cut -d: -f1 | tr '\n' ' ' | sed 's/ $//'; }
lost="$(line_of '^[0-9:]{8} Error: COM Port lost$')"
back="$(line_of '^[0-9:]{8} Port back after [0-9]+ s$')"
opened="$(line_of "^[0-9:]{8} ${parity_warning/COM5/COM6}\$")"
check "replug: the loss logged once ($lost)" '[[ "$lost" =~ ^[0-9]+$ ]]'
check "replug: \"Port back after N s\" logged once ($back)" '[[ "$back" =~ ^[0-9]+$ ]]'
check "replug: the loss before the return" '[ "${lost:-0}" -lt "${back:-0}" ]'
# The line set up again at the second open, after the return.
check "replug: the port opened twice, the second time after the return ($opened)" \
    '[[ "$opened" =~ ^[0-9]+\ [0-9]+$ ]] && [ "${opened#* }" -gt "${back:-0}" ]'
check "replug: no wrong reply" '! grep -q "Falsche Antwort" "$replug"'
check "replug: the device served two ptys, neither got an unknown request" \
    '[ "${#lives[@]}" = 2 ] && ! grep -v -q "unknown 0," "$work/replug.log"'
# Right replies again: more than the first pty sent, so the new one's replies were taken as right.
first_replies="$(sed -n 's/.*, replies \([0-9]*\),.*/\1/p' <<<"${lives[0]:-}")"
later_replies="$(sed -n 's/.*, replies \([0-9]*\),.*/\1/p' <<<"${lives[1]:-}")"
right="$(sed -n 's/^right replies: *\([0-9]*\)$/\1/p' "$replug")"
check "replug: the new pty replied ($later_replies)" '[ "${later_replies:-0}" -gt 0 ]'
check "replug: right replies after the return ($right right, $first_replies from the first pty)" \
    '[ "${right:-0}" -gt "${first_replies:-0}" ]'
# The cycle under way when the port went timed out: a time-out of the outage's, not the device's.
check "replug: one outage counted with its time-outs, over before the end" \
    'grep -q "^outages: *1 (.*, [1-9][0-9]* time-outs meanwhile)$" "$replug"'
check "replug: verdict pass, exit status 0" \
    'grep -q "^verdict: *pass$" "$replug" && grep -q "^exit status: *0$" "$replug"'

# The help names Windows' ports and Windows' ways of stopping a run.
wine build-win/tolvaroch-cli.exe --help >"$work/help.txt"
grep -q 'COM12' "$work/help.txt" && grep -q 'Ctrl+Break' "$work/help.txt" &&
    ! grep -q '/dev\|SIG' "$work/help.txt" || {
    echo "FAILED: the runner's help is not the one for Windows" >&2
    cat "$work/help.txt" >&2
    exit 1
}

stamp "program run under Xvfb"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -1 "$work/display")"
# The tests above ran without a display, and the prefix's desktop process, kept alive by the
# persistent server, would serve the window without one: start both again with the display.
# (The server that is ended lists its objects on the way out.)
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1
# The program's folder (and so its settings file) and the user's local application data (the
# session log's folder) have names outside the ANSI code page.
app="$work/Prüfstand-Ω"
mkdir "$app"
user_data='C:\users\Jürgen-Ω\AppData\Local'
mkdir -p "$WINEPREFIX/drive_c/users/Jürgen-Ω/AppData/Local"
LC_ALL=C.UTF-8 wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v 'Local AppData' /t REG_EXPAND_SZ /d "$user_data" /f >/dev/null
# The window program as linked again from the zip's relink kit.
cp "$relinked/tolvaroch.exe" "$app/"
drive() { wine build-win/tolvaroch-drive.exe "$@"; }
LC_ALL=C.UTF-8 wine "$app/tolvaroch.exe" >"$work/program.log" 2>&1 &
program=$!
drive wait 120 || {
    echo "FAILED: the program showed no window; its output:" >&2
    cat "$work/program.log" >&2
    exit 1
}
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
kill "${devices[COM1]}"
wait "${devices[COM1]}" 2>/dev/null || true
device="$(tail -1 "$work/run.log")"
stamp "device: $device"
ini="$app/tolvaroch.ini"
stamp "settings file:"
tr -d '\r' <"$ini"
cycles="$(sed -n 's/.*cycles \([0-9]*\).*/\1/p' <<<"$device")"
check "the device served cycles ($device)" '[ "${cycles:-0}" -ge 10 ]'
check "no unknown requests ($device)" 'grep -q "unknown 0," <<<"$device"'
check "settings file as on Linux" \
    '[ "$(head -n 7 "$ini" | tr -d "\r")" = "$(printf "[Programm]\nVersion=$version\n\n[Port]\nSeriell=COM1\n\n[Form]")" ]'
check "every line ends in CR LF" '[ "$(grep -c $'"'"'\r$'"'"' "$ini")" = "$(wc -l <"$ini")" ]'
check "geometry saved" 'grep -q "^Height=[0-9]*" "$ini" && grep -q "^Left=[0-9-]*" "$ini"'
# The session's log file, in the local app-data folder as the program finds it, holds the same
# entries as the pane, oldest first. The runner's runs above left theirs in the default user's.
logs=("$WINEPREFIX"/drive_c/users/Jürgen-Ω/AppData/Local/tolvaroch/*.log)
check "one session log file in the local app-data folder (${logs[*]})" \
    '[ "${#logs[@]}" = 1 ] && [ -f "${logs[0]}" ]'
runner_logs=("$WINEPREFIX"/drive_c/users/*/AppData/Local/tolvaroch/*.log)
check "the runner's runs left session files too" '[ "${#runner_logs[@]}" -gt 1 ]'
session="$work/session.txt"
tr -d '\r' <"${logs[0]}" >"$session" 2>/dev/null || true
stamp "session log file:"
cat "$session"
check "start-up banner" 'head -1 "$session" | grep -q "Tolvaroch V$version gestartet"'
# The entries without the file's own date stamps and its run-started and summary lines.
entries="$work/entries.txt"
sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12} //' "$session" |
    grep -v -E '^Run (started|summary): ' >"$entries" || true
check "Abbruch logged last" 'tail -1 "$entries" | grep -q " Abbruch$"'
check "the dropped parity logged once" \
    '[ "$(grep -c " ${parity_warning/COM5/COM1}$" "$session")" = 1 ]'
check "no wrong reply" '! grep -q "Falsche Antwort" "$session"'
check "at most one time-out" '[ "$(grep -c "Timeout Antwort" "$session")" -le 1 ]'
if [ "$log_ok" = 1 ]; then
    # The pane, copied through the clipboard: the same entries, newest first.
    check "the pane shows the file's entries" \
        '[ "$(tr -d "\r" <"$work/log.txt" | grep . | tac)" = "$(grep . "$entries")" ]'
else
    echo "WARNING: the event log pane could not be read through the clipboard" >&2
fi
[ "$fail" = 0 ] && stamp "program run passed"
exit "$fail"
