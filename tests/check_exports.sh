#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The module's dynamic interface: its name, exactly one export under one
# version node, and nothing that would keep it mapped after the last dlclose,
# read with the readelf of the module's toolchain. And every function of
# the library's own objects has the qelt_ name its asm label gives it, in
# the unstripped module too, as debuggers and profilers show it.
#
#   check_exports.sh READELF MODULE OBJECT...
# (An instrumented build adds functions of its own: it gives no OBJECT.)
set -euo pipefail
readelf=$1 module=$2
shift 2
. "$(dirname "$0")/lib.sh"

exports=$("$readelf" --dyn-syms -W "$module" |
  awk '$1 != "Num:" && $7 != "UND" && $5 != "LOCAL" && NF == 8 {print $8}' | sort)
[ "$exports" = $'QELT_CONF_1.0\nqelt_GetKeyValue@@QELT_CONF_1.0' ] ||
  fail "exports: $(echo $exports)"

soname=$("$readelf" -d "$module" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libqelt_conf.so.1 ] || fail "SONAME: $soname"

! "$readelf" -d "$module" | grep -q 'NODELETE' || fail "flagged NODELETE"
unique=$("$readelf" -s -W "$module" | awk '$5 == "UNIQUE"')
[ -z "$unique" ] || fail "STB_GNU_UNIQUE symbols: $unique"

[ $# -gt 0 ] || exit $status
# A weak function is an inline one or a template's, the C++ library's, unless
# it is in our namespace.
functions=$("$readelf" -sW "$@" | awk '$4 == "FUNC" && $7 != "UND" &&
  ($5 != "WEAK" || $8 ~ /^_ZNK?4qelt/) {print $8}' | sort -u)
[ -n "$functions" ] || fail "no functions in $*"
in_module=$("$readelf" -sW "$module" | awk '$4 == "FUNC" && $7 != "UND" {print $8}')
for function in $functions; do
  [[ $function == qelt_* ]] || fail "$function has no qelt_ label"
  grep -qx "$function" <<<"$in_module" || fail "$function is not named in the module's symbols"
done
exit $status
