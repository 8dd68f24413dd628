#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Each Windows binary imports exactly the DLLs that the SBOM says the release
# needs, all of them part of Windows: one more would be a dependency that
# nobody ships, and one fewer a claim that no longer holds.
#
#   check_imports.sh OBJDUMP "DLL;DLL..." BINARY...
set -euo pipefail
objdump=$1 want=$2
shift 2
status=0
want=$(tr ';A-Z' '\na-z' <<<"$want" | sort -u)
for binary in "$@"; do
  got=$("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  [ "$got" = "$want" ] ||
    { echo "FAIL: $(basename "$binary") imports $(echo $got), not $(echo $want)" >&2; status=1; }
done
exit $status
