#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The module's binary interface is the committed baseline's: any change to
# its exported functions, their types or its symbol versions fails, until the
# baseline is deliberately regenerated (docs/hardening.md says how).
#
#   check_abi.sh ABIDIFF BASELINE MODULE [DEBUG-DIR]
set -uo pipefail
abidiff=$1 baseline=$2 module=$3
debug=()
[ $# -ge 4 ] && [ -d "$4" ] && debug=(--d2 "$4")
report=$("$abidiff" --no-show-locs "${debug[@]}" "$baseline" "$module" 2>&1)
status=$?
[ "$status" = 0 ] && exit 0
echo "FAIL: the ABI of $module is not the baseline's ($baseline):" >&2
echo "$report" >&2
preset=release-linux
[[ $baseline == */aarch64/* ]] && preset=release-linux-arm64
echo "If the change is deliberate, regenerate the baseline:" \
  "cmake --build --preset $preset --target abi_baseline" >&2
exit 1
