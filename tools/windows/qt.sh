#!/usr/bin/env bash
# Builds Qt's base module for Windows (win32-g++, static, only what the program needs) from
# Debian's qt6-base source of the same version as the host tools the cross build uses, and keeps
# the install in a cache outside the clone. A cache that is complete is reused as it is.
# Prints the install folder on its last line.
#   tools/windows/qt.sh --cached   only tells (exit status) whether the cache holds it
#   TOLVAROCH_CACHE   cache root (default /var/cache/tolvaroch)
#   QT_BUILD_JOBS     parallel build jobs (default: number of cores)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cache_root="${TOLVAROCH_CACHE:-/var/cache/tolvaroch}"
toolchain="$here/mingw-w64.cmake"

version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
flags=(-xplatform win32-g++ -qt-host-path /usr -static -release -nomake examples -nomake tests
       -no-opengl -no-dbus -no-feature-network -no-feature-sql -no-feature-testlib
       -no-feature-printsupport -no-feature-concurrent -no-feature-xml -no-feature-vulkan
       -no-feature-tabletevent -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-freetype
       -no-libjpeg -no-icu)
key="$(printf '%s\n' "${flags[@]}" | cat - "$toolchain" | sha256sum | cut -c1-12)"
prefix="$cache_root/qt6-win-$version-$key"

# Qt's own toolchain file loads the one it was configured with by its path; a copy inside the
# install (same content, the key says so) outlives the clone that built it.
pin_toolchain() {
    cp "$toolchain" "$prefix/mingw-w64.cmake"
    sed -i "s|^set(__qt_chainload_toolchain_file .*|set(__qt_chainload_toolchain_file \"$prefix/mingw-w64.cmake\")|" \
        "$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
}

if [ "${1:-}" = --cached ]; then
    [ -f "$prefix/.complete" ]
    exit
fi
if [ -f "$prefix/.complete" ]; then
    pin_toolchain
    [ -f "$prefix/BUILT-FROM.txt" ] ||
        printf 'Debian source package qt6-base %s, configured with:\n%s\n' "$version" \
            "${flags[*]}" >"$prefix/BUILT-FROM.txt"
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache_root"
# One build per cache entry at a time: a second caller waits and then finds it complete.
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    pin_toolchain
    echo "$prefix"
    exit 0
fi

work="${TMPDIR:-/var/tmp}/tolvaroch-qt-$version-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"

# Debian's source of exactly the installed version, through a temporary deb-src entry.
srclist=/etc/apt/sources.list.d/tolvaroch-src.sources
cleanup() { rm -f "$srclist"; }
trap cleanup EXIT
if ! apt-get source --download-only "qt6-base=$version" >/dev/null 2>&1; then
    suites="$(. /etc/os-release && echo "$VERSION_CODENAME $VERSION_CODENAME-updates")"
    cat >"$srclist" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq
    apt-get source --download-only "qt6-base=$version"
fi
dpkg-source --no-check -x qt6-base_*.dsc src >/dev/null
rm -f "$srclist"

mkdir build
cd build
../src/configure -prefix "$prefix" "${flags[@]}" -- \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
cmake --build . --parallel "${QT_BUILD_JOBS:-$(nproc)}"
cmake --install .
# Where this Qt came from, for the licence notes that ship with the program.
printf 'Debian source package qt6-base %s, configured with:\n%s\n' "$version" "${flags[*]}" \
    >"$prefix/BUILT-FROM.txt"
pin_toolchain
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
