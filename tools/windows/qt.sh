#!/usr/bin/env bash
# Builds Qt's base module for Windows (win32-g++, static, only what the program needs) from
# Debian's qt6-base source of the same version as the host tools the cross build uses, and keeps
# the install in a cache outside the clone. A cache that is complete is reused as it is.
# Prints the install folder on its last line.
#   tools/windows/qt.sh --cached   only tells (exit status) whether the cache holds it
#   tools/windows/qt.sh --source   only fetches Debian's source package of that version (.dsc,
#                                  orig and debian tarballs) into the cache, for the program's
#                                  source zip, and prints its folder
#   TOLVAROCH_CACHE   cache root (default /var/cache/tolvaroch)
#   TOLVAROCH_QT_SEED a folder with prebuilt archives of this cache's entries and their
#                     SHA256SUMS (default: shared/cache beside the clone, where CI lays it)
#   QT_BUILD_JOBS     parallel build jobs (default: number of cores)
# An entry that is missing from the cache but whose archive (<entry>.tar.xz, for exactly this
# version and these flags) is in the seed folder with a matching checksum is unpacked instead of
# built, also for --cached. Without a seed, Qt is built from source as before.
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
# install (same content, the key says so) outlives the clone that built it. BUILT-FROM.txt tells
# the licence notes of the program where this Qt came from.
finish_install() {
    cp "$toolchain" "$prefix/mingw-w64.cmake"
    sed -i "s|^set(__qt_chainload_toolchain_file .*|set(__qt_chainload_toolchain_file \"$prefix/mingw-w64.cmake\")|" \
        "$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
    printf 'Debian source package qt6-base %s, configured with:\n%s\n' "$version" "${flags[*]}" \
        >"$prefix/BUILT-FROM.txt"
}

seed_dir="${TOLVAROCH_QT_SEED:-$here/../../../shared/cache}"
seed="$seed_dir/$(basename "$prefix").tar.xz"

# Unpacks the seed archive into the cache if it is there and its checksum matches; a damaged or
# foreign archive is left alone and Qt is built.
unpack_seed() {
    [ -f "$seed" ] && [ -f "$seed_dir/SHA256SUMS" ] || return 1
    local want
    want="$(awk -v f="$(basename "$seed")" '$2 == f || $2 == "*" f { print $1 }' "$seed_dir/SHA256SUMS")"
    if [ -z "$want" ] || [ "$(sha256sum <"$seed" | cut -d' ' -f1)" != "$want" ]; then
        echo "qt.sh: $seed does not match its checksum; building Qt instead" >&2
        return 1
    fi
    local tmp="$cache_root/.unpack-$$"
    rm -rf "$tmp"
    mkdir -p "$tmp"
    if ! tar -xJf "$seed" -C "$tmp" || [ ! -f "$tmp/$(basename "$prefix")/.complete" ]; then
        rm -rf "$tmp"
        echo "qt.sh: $seed did not unpack to a complete install; building Qt instead" >&2
        return 1
    fi
    rm -rf "$prefix"
    mv "$tmp/$(basename "$prefix")" "$prefix"
    rm -rf "$tmp"
    finish_install
    echo "qt.sh: Qt for Windows unpacked from $seed" >&2
}

# Under the cache entry's lock, so that a build or another unpack of it is never met half-way.
seed_locked() {
    [ -f "$seed" ] || return 1
    mkdir -p "$cache_root"
    (
        flock 8
        [ -f "$prefix/.complete" ] || unpack_seed
    ) 8>"$prefix.lock"
}

# Debian's source package of exactly the installed version into the current folder, through a
# temporary deb-src entry where apt has none.
fetch_source() {
    local srclist=/etc/apt/sources.list.d/tolvaroch-src.sources
    if apt-get source --download-only "qt6-base=$version" >/dev/null 2>&1; then
        return
    fi
    local suites
    suites="$(. /etc/os-release && echo "$VERSION_CODENAME $VERSION_CODENAME-updates")"
    cat >"$srclist" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    trap 'rm -f "$srclist"' EXIT
    apt-get update -qq
    apt-get source --download-only "qt6-base=$version"
    rm -f "$srclist"
    trap - EXIT
}

if [ "${1:-}" = --source ]; then
    source_dir="$cache_root/qt6-base-source-$version"
    if [ ! -f "$source_dir/.complete" ]; then
        mkdir -p "$cache_root"
        rm -rf "$source_dir.tmp"
        mkdir -p "$source_dir.tmp"
        (cd "$source_dir.tmp" && fetch_source) >&2
        rm -rf "$source_dir"
        mv "$source_dir.tmp" "$source_dir"
        touch "$source_dir/.complete"
    fi
    echo "$source_dir"
    exit 0
fi

if [ "${1:-}" = --cached ]; then
    [ -f "$prefix/.complete" ] || seed_locked
    exit
fi
if [ ! -f "$prefix/.complete" ]; then
    seed_locked || true
fi
if [ -f "$prefix/.complete" ]; then
    finish_install
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache_root"
# One build per cache entry at a time: a second caller waits and then finds it complete.
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    finish_install
    echo "$prefix"
    exit 0
fi

work="${TMPDIR:-/var/tmp}/tolvaroch-qt-$version-$key"
rm -rf "$prefix"
if [ -f "$work/build/build.ninja" ] && [ -f "$work/configured" ]; then
    # A build that was cut off (the machine was stopped, say) goes on where it was.
    cd "$work/build"
else
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"

    fetch_source
    dpkg-source --no-check -x qt6-base_*.dsc src >/dev/null

    # The build refers to its toolchain file by path; a copy here outlives the clone.
    cp "$toolchain" "$work/mingw-w64.cmake"
    mkdir build
    cd build
    ../src/configure -prefix "$prefix" "${flags[@]}" -- \
        -DCMAKE_TOOLCHAIN_FILE="$work/mingw-w64.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    touch "$work/configured"
fi
cmake --build . --parallel "${QT_BUILD_JOBS:-$(nproc)}"
cmake --install .
finish_install
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
