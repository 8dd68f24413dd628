#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Installs the build under a prefix of its own and checks that hosts build
# against it and run, as check_consumers.sh does.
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
for component in runtime development tool; do
  cmake --install "$build" --prefix "$work/prefix" --component "$component" >/dev/null
done
"$source/tests/check_consumers.sh" "$work/prefix" "$source" "$@"
