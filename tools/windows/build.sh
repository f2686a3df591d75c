#!/usr/bin/env bash
# Builds the Windows program on Linux with MinGW-w64, in one go:
#   1. Qt for Windows, unless it is in the cache already (tools/windows/qt.sh);
#   2. the native tools the cross build needs (the icon writer: a program of the cross build
#      cannot run here; the simulator for the tests);
#   3. build-win/tolvaroch.exe, the command-line runner tolvaroch-cli.exe, the Windows tests and
#      the window driver;
#   4. build-win/tolvaroch-<version>-win64.zip: the program, its licence notes and a kit to
#      relink it against another Qt.
# Run tools/windows/test.sh afterwards for the tests under Wine.
#   tools/windows/build.sh --core   only the plain C++ core and its tests, without Qt, in
#                                   build-win-core (minutes instead of the Qt build)
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
jobs="$(nproc)"

stamp() { printf '[%s] %s\n' "$(date +%T)" "$*"; }

tools/deps.sh windows
if [ ! -x build/devsim ] || [ ! -x build/tolvaroch-write-icon ]; then
    stamp "native tools"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs" --target tolvaroch-write-icon devsim
fi
if [ "${1:-}" = --core ]; then
    stamp "cross build of the core"
    cmake -S . -B build-win-core -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAROCH_CORE_ONLY=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw-w64.cmake" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tools/windows/wine-guard.sh" >/dev/null
    cmake --build build-win-core -j"$jobs"
    stamp "done: build-win-core"
    exit 0
fi
stamp "Qt for Windows"
qt="$(tools/windows/qt.sh | tail -1)"
stamp "Qt: $qt"

stamp "cross build"
# The tests run under Wine only through tools/windows/test.sh, which maps the COM ports first.
"$qt/bin/qt-cmake" -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOLVAROCH_ICON_TOOL="$root/build/tolvaroch-write-icon" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tools/windows/wine-guard.sh" >/dev/null
cmake --build build-win -j"$jobs"

stamp "package"
# The version as CMake generated it into the build from the project's version.
version="$(sed -n 's/.*kVersion = "\(.*\)".*/\1/p' build-win/generated/settings/version.h)"
stage="build-win/package/tolvaroch-$version-win64"
rm -rf build-win/package
mkdir -p "$stage/licenses" "$stage/relink"
x86_64-w64-mingw32-strip -o "$stage/tolvaroch.exe" build-win/tolvaroch.exe
x86_64-w64-mingw32-strip -o "$stage/tolvaroch-cli.exe" build-win/tolvaroch-cli.exe
cp tools/windows/README-windows.txt "$stage/README.txt"
# Qt is linked in statically under the LGPL 3: its licence, where its source is, and what it
# takes to link the program against a changed Qt.
cp /usr/share/common-licenses/LGPL-3 "$stage/licenses/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.txt"
cp /usr/share/doc/libqt6core6/copyright "$stage/licenses/Qt-copyright.txt"
cp "$qt/BUILT-FROM.txt" "$stage/licenses/Qt-source.txt"
cp build-win/libtolv_*.a "$stage/relink/"
for exe in tolvaroch tolvaroch-cli; do
    mkdir -p "$stage/relink/$exe"
    find "build-win/CMakeFiles/$exe.dir" -name '*.obj' -exec cp {} "$stage/relink/$exe/" \;
    ninja -C build-win -t commands "$exe.exe" | tail -1 >"$stage/relink/$exe/link-command.txt"
done
cp tools/windows/relink.txt "$stage/relink/README.txt"
(cd build-win/package && rm -f "../tolvaroch-$version-win64.zip" &&
    zip -qr "../tolvaroch-$version-win64.zip" "tolvaroch-$version-win64")
stamp "done: build-win/tolvaroch.exe, build-win/tolvaroch-$version-win64.zip"
