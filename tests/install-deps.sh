#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Installs, from Debian's archive, what tests/run-all.sh needs and this
# machine lacks: the compilers and cross compilers (clang 19 and lld 19 build
# the Windows releases), wine and qemu-user, the analysers and the packaging
# tools (and the i386 architecture for wine32).
# tests/run-all.sh runs it first; run it alone, as root or with sudo, to set
# a machine up. On a minimal Debian 12 (debootstrap's minbase) that is about
# 900 packages with what they depend on (850 MB to download, 4.3 GB on
# disk). They stay installed.
set -euo pipefail
packages=(cmake g++ make libgtest-dev googletest libbenchmark-dev pkgconf binutils python3
  clang libclang-rt-14-dev valgrind gdb man-db
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 clang-19 lld-19 llvm-19 wine wine32:i386 wine64
  lld llvm reuse lintian dpkg-dev file zip unzip osslsigncode openssl icoutils rpm rpmlint gnupg
  clang-format clang-tidy cppcheck abigail-tools devscripts g++-aarch64-linux-gnu qemu-user)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$package")
done
# Node.js runs the SBOM check, with a validator from npm's registry. Debian's
# nodejs and npm do, and so does a Node.js installed some other way, which
# Debian's npm would conflict with.
command -v npm >/dev/null || missing+=(nodejs npm)
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "tests/install-deps.sh: installing ${missing[*]} needs root: run it as root," \
      "or with sudo installed" >&2
    exit 2
  }
  sudo=(sudo)
fi
echo "==> installing what the tests need: ${missing[*]}"
# wine32 is an i386 package.
dpkg --print-foreign-architectures | grep -qx i386 ||
  "${sudo[@]}" dpkg --add-architecture i386
# An install stopped half way (a run interrupted while it installed, say)
# leaves dpkg refusing every other until it is finished.
if [ -n "$(dpkg --audit 2>/dev/null)" ]; then
  echo "==> finishing an earlier install that was stopped half way (dpkg --configure -a)"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive dpkg --configure -a
fi
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
