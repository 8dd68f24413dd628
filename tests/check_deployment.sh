#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt-getkey as a deployer uses it: --check passes on our module and fails,
# on the right row, on each test-only variant with one fault, which --compare
# against ours reports too; --module loads exactly the file named, and a
# module of the same name in the current directory is never loaded; and bad
# input gets one line naming the path and the documented status.
#
#   check_deployment.sh VARIANTS WRONG-ARCHITECTURE-MODULE|- OURS OTHER TOOL...
# OURS is the convention our module is built with, OTHER the other one
# (cdecl, stdcall: they matter on 32-bit Windows alone).
# TOOL is the command that runs the tool (under wine or qemu where needed);
# our module lies beside it, each variant in VARIANTS/<name>/ under the same
# file name.
set -uo pipefail
variants=$1 wrong_architecture=$2 ours=$3 other=$4
shift 4
tool=("$@")
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  status=1
}
dir=$(dirname "${tool[-1]}")
if [ -e "$dir/qelt_conf.dll" ]; then module=qelt_conf.dll; else module=libqelt_conf.so.1; fi

# Runs the tool with no QELT_TBLPATH; $out and $err hold what it printed,
# without a Windows program's CRs, $got its status.
run() {
  env -u QELT_TBLPATH "${tool[@]}" "$@" >"$work/out" 2>"$work/err"
  got=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}

# --check expects cdecl unless told --stdcall.
expect() { [ "$1" = stdcall ] && echo --stdcall; }
run --check $(expect "$ours")
[ "$got" = 0 ] && grep -q '^every case holds' <<<"$out" ||
  fail "--check on our module: status $got: $out $err"
# Asked to expect the other convention, it names the convention as the fault.
if [ -e "$variants/other_convention/$module" ]; then
  run --check $(expect "$other")
  [ "$got" = 1 ] && grep -q "^FAIL  the calling convention: .*, $ours ($other expected)" <<<"$out" ||
    fail "--check expecting $other of our $ours module: status $got: $out $err"
fi

# Each variant, the row its fault must fail, and the row --compare names.
while IFS='|' read -r variant row compared; do
  [ -e "$variants/$variant/$module" ] || continue
  run --check $(expect "$ours") --module "$variants/$variant/$module"
  [ "$got" = 1 ] && grep -qF "FAIL  $row" <<<"$out" ||
    fail "--check on $variant: status $got, no failure of '$row': $out $err"
  run --compare "$dir/$module" "$variants/$variant/$module"
  [ "$got" = 1 ] && grep -qF "differs  ${compared:-$row}" <<<"$out" ||
    fail "--compare with $variant: status $got, '${compared:-$row}' not reported: $out $err"
done <<'ROWS'
exact_fit|the exact fit is refused|
single_nul|the default, the variable absent|
case_sensitive|the variable's name in lower case|
every_call|a change after load changes nothing|
other_convention|the calling convention|
ordinal|the export by name and by ordinal 100 is one function|the export by name and by ordinal 100:
ROWS

# The exact-fit variant answers "base2\" in 6 bytes, where ours refuses: what
# answers tells which module was loaded.
run --module "$variants/exact_fit/$module" Charsetpath 6
[ "$got" = 0 ] && [ "$out" = 'base2\' ] ||
  fail "--module did not load the file named: status $got, '$out' $err"
# --ordinal resolves by ordinal: the ordinal variant's ordinal 100 is a
# function of its own, which answers "ordinal\".
if [ -e "$variants/ordinal/$module" ]; then
  for how in "--ordinal|ordinal\\" "|base2\\"; do
    run ${how%%|*} --module "$variants/ordinal/$module"
    [ "$got" = 0 ] && [ "$out" = "${how#*|}" ] ||
      fail "'${how%%|*}' on the ordinal variant: status $got, printed '$out' $err"
  done
fi
# From a current directory that holds it, under our module's name: the tool
# beside ours loads ours, and a copy of the tool with no module beside it
# loads none from there.
mkdir "$work/alone"
cp "${tool[-1]}" "$work/alone/"
alone=("${tool[@]}")
alone[-1]=$work/alone/$(basename "${tool[-1]}")
for how in tool alone; do
  declare -n command=$how
  got=$(cd "$variants/exact_fit" && env -u QELT_TBLPATH "${command[@]}" Charsetpath 6 2>/dev/null |
    tr -d '\r')
  [ "$got" != 'base2\' ] || fail "the $how tool loaded the module in the current directory"
done

# Bad input: one line naming the path, status 1; bad arguments, status 2.
printf 'not a module\n' >"$work/text.$module"
mkdir "$work/folder"
bad=("$work/missing/$module" "$work/folder" "$work/text.$module")
[ "$wrong_architecture" = - ] || bad+=("$wrong_architecture")
for path in "${bad[@]}"; do
  for mode in --check ""; do
    run $mode --module "$path"
    [ "$got" = 1 ] && [ -z "$out" ] && [ "$(wc -l <<<"$err")" = 1 ] &&
      grep -qF "$(basename "$path")" <<<"$err" ||
      fail "$mode --module $path: status $got, said '$err'"
  done
done
for args in "--compare $dir/$module" "--module" "--check extra" "--compare a b c"; do
  # shellcheck disable=SC2086 # $args is a list of words
  run $args
  [ "$got" = 2 ] && grep -q '^qelt-getkey: ' <<<"$err" || fail "qelt-getkey $args: status $got"
done
exit $status
