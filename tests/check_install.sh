#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Installs the build under a prefix of its own and checks that hosts build
# against it and run, as check_consumers.sh does; then that the README's
# removal takes every file and every folder it left empty, and nothing else.
#
#   check_install.sh BUILD SOURCE CC [TOOLCHAIN-FILE [EMULATOR...]]
set -euo pipefail
build=$1 source=$2
shift 2
# The hosts build with pkg-config too, which a machine with only the build's
# own packages lacks: skipped (77, as ctest is told), with the reason.
if ! command -v pkg-config >/dev/null; then
  echo "SKIP: no pkg-config here (Debian: apt-get install pkgconf)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Component by component, as the packages are made: each install then writes
# a manifest of its own (install_manifest_<component>.txt), so that a plain
# install from this build tree, perhaps by root, cannot stand in the way.
# A folder that holds someone else's file must outlive the removal.
mkdir -p "$work/prefix/share/doc/other"
echo other >"$work/prefix/share/doc/other/README"
for component in runtime development tool; do
  cmake --install "$build" --prefix "$work/prefix" --component "$component" >/dev/null
done
"$source/tests/check_consumers.sh" "$work/prefix" "$source" "$@"

for component in runtime development tool; do
  echo "$build/install_manifest_$component.txt"
done | xargs -d '\n' cmake -P "$source/cmake/scripts/uninstall.cmake" >/dev/null
left=$(cd "$work/prefix" && find . | LC_ALL=C sort | tr '\n' ' ')
# The library's folder (lib, lib64, lib/<multiarch>) is the build's own.
libdir=$(sed -n "s|^$work/prefix/\(.*\)/libqelt_conf\.so\.1\$|\1|p" "$build/install_manifest_runtime.txt")
expected=$({
  printf '%s\n' . ./bin ./include ./share ./share/doc ./share/doc/other ./share/doc/other/README ./share/man
  while [ -n "$libdir" ] && [ "$libdir" != . ]; do
    echo "./$libdir"
    libdir=$(dirname "$libdir")
  done
} | LC_ALL=C sort | tr '\n' ' ')
if [ "$left" != "$expected" ]; then
  echo "FAIL: after the removal the prefix holds: $left" >&2
  echo "      expected: $expected" >&2
  exit 1
fi
echo "PASS: the removal left the standard folders and the other file only"
