#!/usr/bin/env bash
# Builds the Windows program on Linux with MinGW-w64, in one go:
#   1. Qt for Windows, unless it is in the cache already (tools/windows/qt.sh);
#   2. the native tools the cross build needs (the icon writer: a program of the cross build
#      cannot run here; the simulator for the tests);
#   3. build-win/tolvaroch.exe, the command-line runner tolvaroch-cli.exe, the Windows tests and
#      the window driver;
#   4. build-win/tolvaroch-<version>-win64.zip: the program, its licence notes and a kit to
#      relink it against another Qt; and beside it ...-win64-qt-source.zip, the source of the Qt
#      linked in and the scripts that built it.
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

# The source of the Qt linked in, to be handed on with the zip (LGPL 3 / GPL 3 section 6):
# Debian's source package, from which tools/windows/qt.sh builds it. Fetched first: the
# program's licence notes take FreeType's licence from it.
stamp "Qt source"
qt_source="$(tools/windows/qt.sh --source | tail -1)"

stamp "package"
# The version as CMake generated it into the build from the project's version.
version="$(sed -n 's/.*kVersion = "\(.*\)".*/\1/p' build-win/generated/settings/version.h)"
stage="build-win/package/tolvaroch-$version-win64"
rm -rf build-win/package
mkdir -p "$stage/licenses" "$stage/relink"
x86_64-w64-mingw32-strip -o "$stage/tolvaroch.exe" build-win/tolvaroch.exe
x86_64-w64-mingw32-strip -o "$stage/tolvaroch-cli.exe" build-win/tolvaroch-cli.exe
# FreeType's licence asks for its credit line with the year of the version used: that of the
# FreeType inside the Qt linked in.
freetype_year="$(sed -n 's/.*Copyright (C) [0-9]*-\([0-9]*\) by.*/\1/p' \
    "$qt/include/QtFreetype/freetype/freetype.h" | head -1)"
[ -n "$freetype_year" ] || { echo "build.sh: no FreeType copyright year in $qt" >&2; exit 1; }
sed -e "s/@VERSION@/$version/g" -e "s/@FREETYPE_YEAR@/$freetype_year/g" \
    tools/windows/README-windows.txt >"$stage/README.txt"
tar -xJOf "$(echo "$qt_source"/qt6-base_*.orig.tar.xz)" --wildcards \
    '*/src/3rdparty/freetype/docs/FTL.TXT' >"$stage/licenses/FreeType-FTL.txt"
[ -s "$stage/licenses/FreeType-FTL.txt" ] || {
    echo "build.sh: no FreeType licence (FTL.TXT) in the Qt source" >&2
    exit 1
}
# Qt is linked in statically under the LGPL 3: its licence, where its source is, and what it
# takes to link the program against a changed Qt.
cp /usr/share/common-licenses/LGPL-3 "$stage/licenses/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.txt"
cp /usr/share/doc/libqt6core6/copyright "$stage/licenses/Qt-copyright.txt"
cp "$qt/BUILT-FROM.txt" "$stage/licenses/Qt-source.txt"
# Linked in as well: MinGW-w64's runtime and winpthreads (expat and others, as listed), and
# GCC's C++ runtime (GPL 3 with the runtime library exception).
cp /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/MinGW-w64-copyright.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/GCC-runtime-copyright.txt"
cp build-win/libtolv_*.a "$stage/relink/"
for exe in tolvaroch tolvaroch-cli; do
    mkdir -p "$stage/relink/$exe"
    # The program's own objects and its compiled resources (icon, manifest, version).
    find "build-win/CMakeFiles/$exe.dir" \( -name '*.obj' -o -name '*.res' \) \
        -exec cp {} "$stage/relink/$exe/" \;
    cmd="$(ninja -C build-win -t commands "$exe.exe" | tail -1)"
    printf '%s\n' "$cmd" >"$stage/relink/$exe/link-command.txt"
    # The same command as the kit lays the files out: run from relink/, the objects in the
    # program's folder, Qt wherever QT says, the compiler CXX.
    cmd="${cmd#: && }"
    cmd="${cmd% && :}"
    args="$(sed -E -e "s#CMakeFiles/$exe\.dir/([^ ]*/)?([^/ ]+\.(obj|res))#$exe/\2#g" \
        -e "s#(^| )[^ ]*/(libtolv_[^/ ]+\.a)#\1\2#g" <<<"${cmd#* }")"
    args="${args//"$qt"/\"\$QT\"}"
    cat >"$stage/relink/$exe/link.sh" <<EOF
#!/bin/sh
# Links $exe.exe again from this kit, into relink/ (see README.txt there).
#   QT   the prefix of your static Qt 6.4 for win32-g++ (required)
#   CXX  MinGW-w64's g++ with posix threads (default: x86_64-w64-mingw32-g++-posix)
set -e
cd "\$(dirname "\$0")/.."
: "\${QT:?set QT to the prefix of your Qt}"
exec "\${CXX:-x86_64-w64-mingw32-g++-posix}" $args
EOF
    chmod +x "$stage/relink/$exe/link.sh"
done
# The kit links only with a toolchain of the same C runtime (msvcrt or UCRT): its README names
# the one that compiled it.
crt="$(printf '#include <_mingw.h>\n#ifdef _UCRT\nUCRT\n#else\nmsvcrt\n#endif\n' |
    x86_64-w64-mingw32-g++-posix -E -P -x c++ - | tail -1)"
gcc_version="$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)"
mingw_version="$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
sed -e "s/@CRT@/$crt/g" -e "s/@GCC_VERSION@/${gcc_version%%-*}/g" \
    -e "s/@MINGW_VERSION@/${mingw_version%%-*}/g" tools/windows/relink.txt \
    >"$stage/relink/README.txt"
(cd build-win/package && rm -f "../tolvaroch-$version-win64.zip" &&
    zip -qr "../tolvaroch-$version-win64.zip" "tolvaroch-$version-win64")

# The source zip: Debian's source package and the scripts that built Qt from it; the toolchain
# file is the copy inside the Qt linked in, which it was configured with.
stamp "Qt source zip"
source_stage="build-win/package/tolvaroch-$version-win64-qt-source"
mkdir -p "$source_stage/build-scripts"
cp "$qt_source"/qt6-base_* "$source_stage/"
cp tools/windows/qt.sh "$source_stage/build-scripts/qt.sh"
cp "$qt/mingw-w64.cmake" "$source_stage/build-scripts/mingw-w64.cmake"
# The configure line as qt.sh runs it, with the flags the Qt linked in recorded.
printf '%s\n' "../src/configure -prefix PREFIX $(sed -n 2p "$qt/BUILT-FROM.txt") --" \
    "    -DCMAKE_TOOLCHAIN_FILE=FOLDER/mingw-w64.cmake" \
    "    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake" \
    >"$source_stage/build-scripts/configure-line.txt"
cat >"$source_stage/README.txt" <<EOF
The source of the Qt linked into tolvaroch.exe and tolvaroch-cli.exe of
tolvaroch-$version-win64.zip: Debian's source package qt6-base $(dpkg-query -W -f='${Version}' qt6-base-dev).
Unpack it with "dpkg-source -x qt6-base_*.dsc".

build-scripts/ holds how it was built: qt.sh, the script that fetched, configured and built it
on Debian with MinGW-w64 (Debian's qt6-base-dev of the same version gives the host tools);
mingw-w64.cmake, the CMake toolchain file it was configured with; and configure-line.txt, the
configure command (PREFIX the install folder, FOLDER where mingw-w64.cmake lies).

Pass this zip on together with tolvaroch-$version-win64.zip.
EOF
(cd build-win/package && rm -f "../tolvaroch-$version-win64-qt-source.zip" &&
    zip -qr "../tolvaroch-$version-win64-qt-source.zip" "tolvaroch-$version-win64-qt-source")
stamp "done: build-win/tolvaroch.exe, build-win/tolvaroch-$version-win64.zip and its Qt source zip"
