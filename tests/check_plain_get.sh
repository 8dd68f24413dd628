#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Plain get as a deployer uses it: --module loads exactly the file named,
# and a module of the same name in the current directory, or on the library
# path, is never loaded in place of the one beside the tool; in a folder
# named outside the code page too; --ordinal resolves by ordinal; and it
# calls as a host of its convention does, and prints nothing of an answer
# that its buffer cannot hold.
#
#   check_plain_get.sh VARIANTS OURS OTHER TOOL...
# As for check_deployment.sh.
set -uo pipefail
variants=$1 ours=$2 other=$3
shift 3
. "$(dirname "$0")/lib.sh"
take_scratch
take_tool "$@"

# The clear-on-refusal variant answers the 6-byte buffer with NULs, where
# ours refuses it: an empty value printed, status 0, tells which module was
# loaded.
run --module "$variants/clear_on_refusal/$module" Charsetpath 6
[ "$got" = 0 ] && [ "$out" = '' ] ||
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
# --module with a bare name loads the file of that name in the current
# directory, never what a search for the name would find (ours, here).
(cd "$variants/clear_on_refusal" && env -u QELT_TBLPATH LD_LIBRARY_PATH="$dir" \
  "${tool[@]}" --module "$module" Charsetpath 6 >/dev/null 2>&1) ||
  fail "--module $module did not load ./$module"
# From a current directory that holds it, under our module's name: the tool
# beside ours loads ours, and a copy of the tool with no module beside it
# loads none from there, whatever empty or relative entries the library
# path (on Windows PATH, which wine takes from WINEPATH) has.
mkdir "$work/alone"
cp "${tool[-1]}" "$work/alone/"
alone=("${tool[@]}")
alone[-1]=$work/alone/$(basename "${tool[-1]}")
for how in tool alone; do
  declare -n command=$how
  for path in "" ":" "/nonexistent:" "." "../clear_on_refusal" "Z:."; do
    [ "$path" != Z:. ] || ((windows)) || continue
    winepath=${path//:/;}
    [ "$path" != Z:. ] || winepath=$path
    ! (cd "$variants/clear_on_refusal" && env -u QELT_TBLPATH LD_LIBRARY_PATH="$path" \
      WINEPATH="$winepath" "${command[@]}" Charsetpath 6 >/dev/null 2>&1) ||
      fail "the $how tool loaded the module in the current directory, path '$path'"
  done
done
# The module beside the tool comes before one that the library path names.
! env -u QELT_TBLPATH LD_LIBRARY_PATH="$variants/clear_on_refusal" \
  WINEPATH="Z:$variants/clear_on_refusal" "${tool[@]}" Charsetpath 6 >/dev/null 2>&1 ||
  fail "the tool loaded the module on the library path, not the one beside it"
# On Windows, in a folder whose name is outside the ANSI code page and has
# a blank, which its children's command lines quote: the tool finds the
# module beside itself, and its children are started there too.
if ((windows)); then
  mkdir "$work/目录 两"
  cp "${tool[-1]}" "$dir/$module" "$work/目录 两/"
  beside=("${tool[@]}")
  beside[-1]=$work/目录 两/$(basename "${tool[-1]}")
  env -u QELT_TBLPATH "${beside[@]}" >"$work/out" 2>"$work/err"
  got=$(tr -d '\r' <"$work/out")
  [ "$got" = 'base2\' ] || fail "in a folder named outside the code page: '$got' $(cat "$work/err")"
  env -u QELT_TBLPATH "${beside[@]}" --check --timeout 120 >"$work/out" 2>&1 ||
    fail "--check in a folder named outside the code page: $(tr -d '\r' <"$work/out")"
fi

# Plain get refuses an answer that the buffer cannot hold, and prints none
# of what lies past it.
run --module "$variants/huge_result/$module"
[ "$got" = 1 ] && [ -z "$out" ] && grep -qF 'answered 100000 for a buffer of 260 bytes' <<<"$err" ||
  fail "plain get on huge_result: status $got: '$out' $err"

# On 32-bit Windows it calls the way a host of the expected convention does,
# without a crash when the module has the other.
if [ -e "$variants/other_convention/$module" ]; then
  run --module "$variants/other_convention/$module"
  [ "$got" = 1 ] && [ -z "$out" ] && grep -q "so it is not $ours: it is the other" <<<"$err" ||
    fail "plain get on other_convention: status $got: '$out' $err"
  run "--$other" --module "$variants/other_convention/$module"
  [ "$got" = 0 ] && [ "$out" = 'base2\' ] ||
    fail "plain get --$other on other_convention: status $got: '$out' $err"
fi
exit $status
