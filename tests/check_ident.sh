#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The identification string survives into the built module, expanded, where
# ident(1) and what(1) look for it.
set -euo pipefail
found=$(grep -a -o '@(#) \$Id: [0-9a-f]\{40\} \$' "$1" | head -n 1 || true)
[ -n "$found" ] || { echo "FAIL: no expanded '@(#) \$Id: ... \$' in $1" >&2; exit 1; }
echo "$found"
