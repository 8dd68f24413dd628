#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The newest C library version that each binary asks for, from its versioned
# symbols, against the floor it promises: the library runs on RHEL 7's glibc
# 2.17 and up, the tool, built against the build machine's, on 2.34 and up.
#
#   check_glibc.sh READELF LIBRARY FLOOR TOOL FLOOR
set -euo pipefail
readelf=$1
shift
status=0
while (($#)); do
  binary=$1 floor=$2
  shift 2
  newest=$("$readelf" --dyn-syms -W "$binary" | grep -o '@GLIBC_[0-9.]*' | sed 's/@GLIBC_//' |
    sort -uV | tail -n 1)
  if [ "$(printf '%s\n%s\n' "$newest" "$floor" | sort -V | tail -n 1)" != "$floor" ]; then
    echo "FAIL: $(basename "$binary") needs GLIBC_$newest, past its floor GLIBC_$floor" >&2
    status=1
  fi
done
exit $status
