#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Installs the build under a temporary prefix and checks that hosts build
# against it and run, as check_consumers.sh does.
#
#   check_install.sh BUILD SOURCE CC [TOOLCHAIN-FILE [EMULATOR...]]
set -euo pipefail
build=$1 source=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$source/tests/check_consumers.sh" "$work/prefix" "$source" "$@"
