#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The module's dynamic interface: its name, exactly one export under one
# version node, and nothing that would keep it mapped after the last dlclose,
# read with the readelf of the module's toolchain.
#
#   check_exports.sh READELF MODULE
set -euo pipefail
readelf=$1 module=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

exports=$("$readelf" --dyn-syms -W "$module" |
  awk '$1 != "Num:" && $7 != "UND" && $5 != "LOCAL" && NF == 8 {print $8}' | sort)
[ "$exports" = $'QELT_CONF_1.0\nqelt_GetKeyValue@@QELT_CONF_1.0' ] ||
  fail "exports: $(echo $exports)"

soname=$("$readelf" -d "$module" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libqelt_conf.so.1 ] || fail "SONAME: $soname"

! "$readelf" -d "$module" | grep -q 'NODELETE' || fail "flagged NODELETE"
unique=$("$readelf" -s -W "$module" | awk '$5 == "UNIQUE"')
[ -z "$unique" ] || fail "STB_GNU_UNIQUE symbols: $unique"
exit $status
