#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Installs what the tests need where it is missing, then builds every preset
# and runs its tests: Linux natively, under AddressSanitizer with UBSan, under
# ThreadSanitizer and under valgrind; both Windows DLLs under wine; and the
# fuzzer for a bounded time. The benchmark is built but not run: its times
# are for people, not for passing or failing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make libgtest-dev googletest libbenchmark-dev pkgconf binutils
  clang libclang-rt-14-dev valgrind
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # wine32 is an i386 package.
  dpkg --print-foreign-architectures | grep -qx i386 ||
    "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A wine prefix of our own, made without questions: without the overrides an
# unattended wineboot can wait forever on an installer prompt.
export WINEPREFIX=${WINEPREFIX:-$(mktemp -d)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot --init >/dev/null 2>&1

for preset in default asan tsan valgrind fuzz bench win32 win64; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
done
for preset in default asan tsan valgrind; do
  ctest --preset "$preset" -j "$(nproc)"
done
ctest --preset fuzz
# One at a time under wine, as their presets say.
ctest --preset win32
ctest --preset win64
