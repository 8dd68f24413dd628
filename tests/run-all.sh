#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Installs what the tests need where it is missing, then runs every stage:
# the licence check; each preset built and tested (Linux natively, under
# AddressSanitizer with UBSan, under ThreadSanitizer and under valgrind, both
# Windows DLLs under wine, Linux on arm64 under qemu-user, and the fuzzer for
# a bounded time); clang-tidy and cppcheck; the six release workflows into
# dist/; four of them rebuilt elsewhere and compared byte for byte; and the
# artefacts installed, unpacked and used as their users do. The benchmark is
# built but not run: its times are for people, not for passing or failing.
# Each stage says when it starts, and a failure names it.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

packages=(cmake g++ make libgtest-dev googletest libbenchmark-dev pkgconf binutils
  clang libclang-rt-14-dev valgrind gdb man-db
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64
  lld llvm reuse lintian dpkg-dev file zip unzip osslsigncode openssl icoutils rpm rpmlint gnupg
  clang-tidy cppcheck abigail-tools devscripts g++-aarch64-linux-gnu qemu-user)
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$package")
done
# Node.js runs the SBOM check. Debian's nodejs and npm do, and so does a
# Node.js installed some other way, which Debian's npm would conflict with.
command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "==> installing what the tests need: ${missing[*]}"
  echo "    With what they depend on, that is about 500 Debian packages on a fresh"
  echo "    Debian 12 (800 MB to download, 4 GB on disk), and the i386 architecture"
  echo "    for wine32. They stay installed."
  if ((${#sudo[@]})) && ! command -v sudo >/dev/null; then
    echo "tests/run-all.sh: installing them needs root: run this as root, or install" \
      "sudo, or install the packages above yourself first" >&2
    exit 2
  fi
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

passed=0
stage() { # name, then the command
  local name=$1 start=$SECONDS
  shift
  echo
  echo "==> stage: $name"
  if "$@"; then
    passed=$((passed + 1))
    echo "<== stage: $name passed ($((SECONDS - start)) s)"
  else
    echo "FAILED stage: $name" >&2
    echo "stages: $passed passed, 1 failed"
    exit 1
  fi
}
build() { cmake --preset "$1" && cmake --build --preset "$1"; }
workflows() { # the release presets; into a fresh dist/ of this tree
  local preset
  for preset in "$@"; do
    cmake --workflow --preset "$preset" || return
  done
}
version=$(sed -n 's/^project(qelt_conf VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)

# dist/ holds exactly the release, and SHA256SUMS vouches for all of it.
check_dist() {
  local want=(SHA256SUMS "qelt_conf-$version.buildinfo" "qelt_conf-$version.cdx.json") package got deb
  for deb in "$arch" arm64; do
    for package in libqelt-conf1 libqelt-conf-dev qelt-getkey libqelt-conf1-dbgsym \
      qelt-getkey-dbgsym; do
      want+=("${package}_${version}_${deb}.deb")
    done
  done
  want+=("qelt_conf-$version-linux-$(uname -m).tar.gz" "qelt_conf-$version-linux-aarch64.tar.gz")
  for package in qelt-conf qelt-conf-devel qelt-getkey qelt-conf-debuginfo qelt-getkey-debuginfo; do
    want+=("$package-$version-1.$(uname -m).rpm")
  done
  for package in win32 win32-stdcall win64; do
    want+=("qelt_conf-$version-$package.zip" "qelt_conf-$version-$package-debug.zip")
  done
  got=$(cd dist && ls | LC_ALL=C sort)
  [ "$got" = "$(printf '%s\n' "${want[@]}" | LC_ALL=C sort)" ] ||
    { echo "FAIL: dist/ holds: $(echo $got)" >&2; return 1; }
  [ "$(cut -d' ' -f3 dist/SHA256SUMS)" = "$(grep -vx SHA256SUMS <<<"$got")" ] ||
    { echo "FAIL: SHA256SUMS does not list every artefact" >&2; return 1; }
  (cd dist && sha256sum --strict --quiet -c SHA256SUMS)
}

# The same tree, checked out elsewhere and built later in another time zone,
# with the time and the commit that this tree took from git given
# explicitly, as the build record says to, must give the same bytes for
# every artefact, the build record, the SBOM and SHA256SUMS among them. The
# last two cover all of dist/: the copy starts with this tree's artefacts of
# the workflows it does not run (the files that match SEED).
reproduce() { # SEED, then the workflows
  local copy status=0 name seed=$1
  shift
  copy=$(mktemp -d)/elsewhere/qelt_conf
  mkdir -p "$copy/dist"
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
  (shopt -s extglob && cp dist/$seed "$copy/dist/")
  (
    cd "$copy"
    export SOURCE_DATE_EPOCH TZ=Pacific/Chatham QELT_CONF_SOURCE_COMMIT
    SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
    QELT_CONF_SOURCE_COMMIT=$(git -C "$source" rev-parse HEAD)
    workflows "$@" >"$copy/workflows.log" 2>&1 || { cat "$copy/workflows.log"; exit 1; }
  ) || return
  for name in $(cd dist && ls); do
    cmp -s "dist/$name" "$copy/dist/$name" || { echo "FAIL: $name differs" >&2; status=1; }
  done
  [ "$status" = 0 ] && echo "identical: $(cd "$copy/dist" && ls | tr '\n' ' ')"
  rm -rf "${copy%/elsewhere/qelt_conf}"
  return $status
}

# The presets each stage runs, as CMakePresets.json marks them.
presets() { cmake -DKIND="$1" -DWAY="$2" -P tests/list_presets.cmake; }

stage "licences (reuse lint)" reuse lint
for preset in $(presets buildPresets build); do
  stage "build $preset" build "$preset"
done
for preset in $(presets testPresets parallel); do
  stage "test $preset" ctest --preset "$preset" -j "$(nproc)"
done
stage "static analysis (clang-tidy, cppcheck)" \
  sh -c 'cmake --preset analysis >/dev/null && ctest --preset analysis -j 2'
# One at a time (under wine), as their presets say.
for preset in $(presets testPresets alone); do
  stage "test $preset" ctest --preset "$preset"
done

rm -rf dist
for preset in $(presets workflowPresets release); do
  stage "workflow $preset" workflows "$preset"
done
stage "dist/ and SHA256SUMS" check_dist
stage "SBOM, validated against CycloneDX" tests/release/check_sbom.sh dist "$version"
stage "reproducible release-linux, release-rpm, release-win32 and release-linux-arm64" \
  reproduce "qelt_conf-$version-win@(32-stdcall|64)?(-debug).zip" \
  release-linux release-rpm release-win32 release-linux-arm64
stage "Debian packages, installed" "${sudo[@]}" tests/release/check_debs.sh dist . "$version" "$arch"
stage "arm64 Debian packages, unpacked and run under qemu" tests/release/check_debs.sh \
  dist . "$version" arm64 aarch64-linux-gnu-gcc "$source/cmake/toolchains/aarch64-linux-gnu.cmake" \
  qemu-aarch64 -L /usr/aarch64-linux-gnu
stage "SHA256SUMS, signed" tests/release/check_signed_sums.sh build/release-linux
stage "RPM packages, installed into an rpm root" tests/release/check_rpms.sh dist . "$version"
stage "win32 archives, unpacked" tests/release/check_zip.sh dist . win32 "$version"
stage "win32-stdcall archives, unpacked" tests/release/check_zip.sh dist . win32-stdcall "$version"
stage "win64 archives, unpacked" tests/release/check_zip.sh dist . win64 "$version"
for preset in win32 win32-stdcall win64; do
  stage "$preset release, signed" tests/release/check_signing.sh \
    "build/release-$preset" dist "$preset" "$version"
done
echo
echo "stages: $passed passed, 0 failed"
