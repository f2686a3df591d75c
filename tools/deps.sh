#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# `tools/deps.sh test` adds what the checks need: clang, its fuzzing runtime and clang-tidy, Xvfb.
# `tools/deps.sh windows` adds the Windows cross build and its checks: MinGW-w64, Wine, Xvfb, and
# what building Qt from Debian's source needs (ninja, dpkg-source to unpack it, zip to package;
# unzip to check the package).
set -euo pipefail
# python3: the tests read the runner's JUnit report with Python's XML parser.
packages=(cmake g++ make qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
          fonts-liberation fonts-dejavu-core python3)
if [ "${1:-}" = test ]; then
    packages+=(clang-14 clang-tidy-14 libclang-rt-14-dev xvfb xauth)
fi
if [ "${1:-}" = windows ]; then
    packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine fonts-wine
               xvfb xauth qt6-base-dev-tools ninja-build dpkg-dev xz-utils zip unzip)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
