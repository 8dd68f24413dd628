#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The test command: says up front what needs root, installs what the tests
# need where it is missing (tests/install-deps.sh), then runs every stage:
# the licence check; each preset built and tested (Linux natively, under
# AddressSanitizer with UBSan, under ThreadSanitizer and under valgrind,
# Linux on arm64 under qemu-user, and the fuzzer for a bounded time);
# clang-tidy and cppcheck; the six release workflows into dist/, each
# tested (the three Windows DLLs under wine), then all rebuilt elsewhere and
# compared byte for byte; and the
# artefacts installed, unpacked and used as their users do. The benchmark is
# built but not run: its times are for people, not for passing or failing.
# Each stage says when it starts, and a failure names it. The release
# checks are scripts of their own, in tests/release/.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

# Root, or sudo, is needed twice: to install what is missing, and for the
# stage that installs the Debian packages. Settled here, before anything
# runs, rather than ten minutes in.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null || ! sudo -v; then
    echo "tests/run-all.sh: needs root or sudo, to install missing packages and to" \
      "install the Debian packages it makes: run it as root, or where sudo works" >&2
    exit 2
  fi
  echo "==> sudo is used to install missing packages and the Debian packages"
  sudo=(sudo)
fi
tests/install-deps.sh

# As root in a checkout that another user owns, git refuses the tree
# ("dubious ownership"), and reuse then sees no repository. This run alone
# trusts it, through git's environment, never through anyone's config.
config=${GIT_CONFIG_COUNT:-0}
export "GIT_CONFIG_KEY_$config=safe.directory" "GIT_CONFIG_VALUE_$config=$source"
export GIT_CONFIG_COUNT=$((config + 1))

# Everything a stage leaves in the temporary directory goes under one of
# our own, the wine prefix with it, removed at exit, passed, failed or
# interrupted.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qelt_conf-tests.XXXXXX")
export TMPDIR=$scratch
# And what tools keep in a home of their own (npm's cache, rpm's database,
# spell checkers' settings): the run leaves the user's home as it was.
export HOME=$scratch/home
mkdir "$HOME"
# While the release is made and checked, a run that ends takes dist/ with
# it: a dist/ of part of a release, or of one that failed its checks, would
# look finished, with its own SHA256SUMS.
releasing=0
cleanup() {
  wineserver -k 2>/dev/null || true
  if ((releasing)); then
    rm -rf dist
    echo "dist/ removed: the release stages did not all pass" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A wine prefix of our own, made without questions: without the overrides an
# unattended wineboot can wait forever on an installer prompt.
export WINEPREFIX=${WINEPREFIX:-$scratch/wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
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
# A release workflow, its steps one command each: `cmake --workflow` (3.25)
# goes on to package, and exits 0, after its test step was killed.
workflow() {
  local steps type preset
  steps=$(cmake -DSTEPS="$1" -P tests/list_presets.cmake) || return
  while read -r -u 3 type preset; do
    case $type in
    configure) cmake --preset "$preset" ;;
    build) cmake --build --preset "$preset" ;;
    test) ctest --preset "$preset" ;;
    package) cpack --preset "$preset" ;;
    *) echo "a workflow step of an unknown type: $type" >&2 && false ;;
    esac || return
  done 3<<<"$steps"
}
version=$(sed -n 's/^project(qelt_conf VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)

# The presets each stage runs, as CMakePresets.json marks them.
presets() { cmake -DKIND="$1" -DWAY="$2" -P tests/list_presets.cmake; }

stage "licences (reuse lint)" reuse lint
stage "format (clang-format, as .clang-format says)" sh -c \
  'git ls-files -z "*.c" "*.cpp" "*.h" "*.hpp" | xargs -0 clang-format --dry-run -Werror'
for preset in $(presets buildPresets build); do
  stage "build $preset" build "$preset"
done
for preset in $(presets testPresets parallel); do
  stage "test $preset" ctest --preset "$preset" -j "$(nproc)"
done
stage "static analysis (clang-tidy, cppcheck)" \
  sh -c 'cmake --preset analysis >/dev/null && ctest --preset analysis -j 2'

# The Windows DLLs are built and tested under wine by their release
# workflows below, which build the same code with the release's options: a
# second tree of each would only test it twice.
rm -rf dist
releasing=1
for preset in $(presets workflowPresets release); do
  stage "workflow $preset" workflow "$preset"
done
stage "dist/ and SHA256SUMS, no build path in any artefact" tests/release/check_dist.sh dist "$version" "$source"
stage "SBOM, validated against CycloneDX" tests/release/check_sbom.sh dist "$version"
stage "reproducible: every release workflow rebuilt elsewhere, dist/ compared" \
  tests/release/reproduce.sh $(presets workflowPresets release)
stage "Debian packages, installed" "${sudo[@]}" tests/release/check_debs.sh dist . "$version" "$arch"
stage "arm64 Debian packages, unpacked and run under qemu" tests/release/check_debs.sh \
  dist . "$version" arm64 aarch64-linux-gnu-gcc "$source/cmake/toolchains/aarch64-linux-gnu.cmake" \
  qemu-aarch64 -L /usr/aarch64-linux-gnu
stage "SHA256SUMS, signed" tests/release/check_signed_sums.sh build/release-linux
stage "RPM packages, installed into an rpm root" tests/release/check_rpms.sh dist . "$version"
windows=$(presets workflowPresets release | sed -n 's/^release-\(win.*\)/\1/p')
for arch in $windows; do
  stage "$arch archives, unpacked" tests/release/check_zip.sh dist . "$arch" "$version"
done
for arch in $windows; do
  stage "$arch release, signed" tests/release/check_signing.sh \
    "build/release-$arch" dist "$arch" "$version"
done
releasing=0
echo
echo "stages: $passed passed, 0 failed"
