#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The DLL's export table (its module name, ordinal base 100, one entry by its
# undecorated name), that its version resource and image version are the
# project's VERSION, that it asks for ASLR (with high entropy when 64-bit) and
# DEP and, when 32-bit, says that it has no SEH handlers, and that Windows XP
# and Server 2003 still load it.
set -euo pipefail
objdump=$1 dll=$2 version=$3
. "$(dirname "$0")/lib.sh"
table=$("$objdump" -p "$dll")

grep -q '^Name .* qelt_conf\.dll$' <<<"$table" || fail "module name"
grep -q '^Ordinal Base[[:space:]]*100$' <<<"$table" || fail "ordinal base"
# The first such line is the count; a later one, under "Table Addresses", is
# the table's address.
entries=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p' <<<"$table" |
  head -n 1)
if [[ $entries =~ ^[0-9a-fA-F]+$ ]]; then
  [ "$((16#$entries))" = 1 ] || fail "export address table has $((16#$entries)) entries, not 1"
else
  fail "no export address table"
fi
names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" | sed 1d | sed '/^$/d')
[[ "$names" =~ ^[[:space:]]*\[[[:space:]]*0\]\ qelt_GetKeyValue$ ]] || fail "named exports: $names"

file_version=$(strings -el "$dll" | grep -x -A1 FileVersion | tail -n 1)
[ "$file_version" = "$version" ] || fail "version resource FileVersion: '$file_version'"
IFS=. read -r major minor _ <<<"$version"
grep -q "^MajorImageVersion[[:space:]]*$major$" <<<"$table" &&
  grep -q "^MinorImageVersion[[:space:]]*$minor$" <<<"$table" ||
  fail "image version: $(grep ImageVersion <<<"$table" | tr '\n\t' '  ')"
characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$table")
want=(DYNAMIC_BASE NX_COMPAT)
if grep -q '^Magic[[:space:]]*020b' <<<"$table"; then
  want+=(HIGH_ENTROPY_VA) subsystem="5 2"
else
  want+=(NO_SEH) subsystem="4 0"
fi
for flag in "${want[@]}"; do
  grep -qw "$flag" <<<"$characteristics" || fail "DllCharacteristics lack $flag"
done
got=$(sed -n 's/^M\(aj\|in\)orSubsystemVersion[[:space:]]*//p' <<<"$table" | tr '\n' ' ')
[ "$got" = "$subsystem " ] || fail "subsystem version $got, not $subsystem"
exit $status
