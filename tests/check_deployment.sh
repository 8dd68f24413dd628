#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt-getkey as a deployer uses it: --check passes on our module and fails,
# on the right case and for the right reason, on each test-only variant with
# one fault, which --compare against ours reports too; a module that exits,
# crashes, hangs or prints as it loads or answers never stops, hangs or
# fools either; --module loads exactly the file named, and a module of the
# same name in the current directory is never loaded; and bad input gets one
# line naming the path and the documented status.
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
# without a Windows program's CRs, $got its status. Its files are named by
# $slot, so that rows can run side by side.
slot=main
run() {
  env -u QELT_TBLPATH "${tool[@]}" "$@" >"$work/out.$slot" 2>"$work/err.$slot"
  got=$?
  out=$(tr -d '\r' <"$work/out.$slot")
  # Less wine's own diagnostics ("0044:err:winediag:..."), which a wine
  # process it starts on the side may write to whichever stderr it found.
  err=$(tr -d '\r' <"$work/err.$slot" | grep -v '^[0-9a-f]\{4\}:\(err\|fixme\|warn\):')
}
windows=0
[ "$module" = qelt_conf.dll ] && windows=1
# How a child that crashed is named.
crashed="killed by SIGSEGV"
((windows)) && crashed="exception 0xC0000005 (access violation)"

# A case by its id, as --list-cases names it: its title.
run --list-cases
cases=$out
title() {
  local found
  found=$(awk -F '\t' -v id="$1" '$1 == id { print $2 }' <<<"$cases")
  [ -n "$found" ] || fail "no case with the id $1 in --list-cases"
  echo "${found:-?}"
}

# The manual's list of cases is the tool's, id for id and title for title
# (the manual may say more after a title); and every line of the sample
# output in the README and the manual is one the tool prints, on our module
# or, for the failures, on the exact-fit variant.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
listed=$(awk '/^\.SS The cases/ { on = 1; next } /^\.S[HS]/ { on = 0 }
  on && prev == ".TP" && $1 == ".B" { id = $2; getline; gsub(/\\-/, "-"); print id "\t" $0 }
  { prev = $0 }' "$source_dir/man/qelt-getkey.1.in")
while IFS=$'\t' read -r id what extra; do
  what="$what${extra:+ $extra}"
  [[ $(awk -F '\t' -v id="$id" '$1 == id { print $2 }' <<<"$listed") == "$what"* ]] ||
    fail "the manual does not list case $id as '$what'"
done <<<"$cases"
[ "$(wc -l <<<"$listed")" -ge "$(wc -l <<<"$cases")" ] || fail "the manual lists other cases"
if ((!windows)); then
  run --check
  sampled_ours=$out
  run --check --module "$variants/exact_fit/$module"
  sampled_fault=$out
  samples=$({ sed -n '/^```text$/,/^```$/p' "$source_dir/README.md"
    sed -n '/^\.EX$/,/^\.EE$/{s/\\e/\\/g; s/\\-/-/g; p}' "$source_dir/man/qelt-getkey.1.in"; } |
    grep -E '^(ok    |FAIL  |every case holds|[0-9]+ cases? failed)' | sort -u)
  while IFS= read -r line; do
    printf '%s\n%s\n' "$sampled_ours" "$sampled_fault" | grep -qxF -- "$line" ||
      fail "the docs show a line the tool does not print: $line"
  done <<<"$samples"
fi

# Each build's tool expects its own module's convention; told the other,
# it names the convention as the fault.
run --check
[ "$got" = 0 ] && grep -q '^every case holds: \([0-9]*\) of \1$' <<<"$out" ||
  fail "--check on our module: status $got: $out $err"
if [ -e "$variants/other_convention/$module" ]; then
  run --check "--$other"
  [ "$got" = 1 ] && grep -q "^FAIL  the calling convention: .*, $ours ($other expected)" <<<"$out" ||
    fail "--check expecting $other of our $ours module: status $got: $out $err"
fi

# A module that misbehaves in a case's child fails that case, with a line
# that says how; the tool itself neither stops nor hangs, and never reports
# success. Each row: the variant, the id of the case that must fail ("-" for
# loading, which fails every case), and what its line must say. The rows
# run side by side, a child process each, with a short deadline for those
# that hang.
row() { # variant id says
  local variant=$1 id=$2 says=${3//@crashed/$crashed} line deadline=()
  slot=$variant
  line="FAIL  loading the module: $says"
  [ "$id" = - ] || line="FAIL  $(title "$id")"
  [[ $says != "no answer in"* ]] || deadline=(--timeout 0.5)
  run --check "${deadline[@]}" --module "$variants/$variant/$module"
  if ((windows)) && [ "$variant" = crash_at_load ]; then
    # Windows' loader turns a fault as a DLL loads into a failed load.
    [ "$got" = 1 ] && [ -z "$out" ] && grep -q "^qelt-getkey: cannot load .*$variant" <<<"$err" ||
      fail "--check on $variant: status $got: $out $err"
    return
  fi
  # A tool built with a sanitizer has it in each child too, where it reports
  # a crash itself, and that report is the child's output.
  local said=$says
  [[ $3 != *@crashed* ]] || ! grep -q 'Sanitizer:DEADLYSIGNAL' <<<"$out" ||
    said='Sanitizer:DEADLYSIGNAL'
  [ "$id" != - ] || line="FAIL  loading the module: "
  [ "$got" = 1 ] && grep -F "$line" <<<"$out" | grep -qF -- "$said" &&
    ! grep -q '^every case holds' <<<"$out" && grep -q '^[0-9]* cases\? failed, ' <<<"$out" ||
    fail "--check on $variant: status $got, no '$line' saying '$said': $out $err"
  run --compare "${deadline[@]}" "$dir/$module" "$variants/$variant/$module"
  if [ "$id" = - ]; then
    [ "$got" = 1 ] && [ -z "$out" ] && grep -qF "cannot compare: " <<<"$err" ||
      fail "--compare with $variant: status $got: $out $err"
  else
    [ "$got" = 1 ] && grep -qF "differs  $(title "$id")" <<<"$out" ||
      fail "--compare with $variant: status $got, '$id' not reported: $out $err"
  fi
}
rows=()
while IFS='|' read -r variant id says; do
  [ -e "$variants/$variant/$module" ] || { fail "no variant $variant was built"; continue; }
  (row "$variant" "$id" "$says"; exit $status) &
  rows+=($!)
done <<'ROWS'
exact_fit|exact_fit|expected 0, untouched; got 8, "/tables/"
single_nul|default|got 6, "base2\\", then bytes 7 to 15
case_sensitive|name_lower_case|got 6, "base2\\"
every_call|snapshot|got 7, "/later/"
clear_on_refusal|exact_fit|expected 0, untouched; got 0, "" and NULs
overrun|default|and bytes past the buffer written
crash|default|@crashed before it finished
crash_at_unload|default|@crashed before it finished
exit|default|exited 0 before it finished
hang|default|no answer in 0.5 s before it finished
hang_small|size_zero|no answer in 0.5 s before it finished
exit_at_load|-|exited 0 while loading
crash_at_load|-|@crashed while loading
hang_at_load|-|no answer in 0.5 s while loading
prints|-|the module printed "hello from the module"
underrun|default|and bytes before the buffer written
far_overrun|kept_loaded|@crashed before it finished
writes_key|default|@crashed before it finished
lazy_snapshot|change_before_call|got 7, "/later/"
late_crash|kept_loaded|@crashed before it finished
ROWS
for pid in "${rows[@]}"; do
  wait "$pid" || status=1
done
slot=main

# The Windows facts, which fail as lines of their own.
if [ -e "$variants/other_convention/$module" ]; then
  run --check --module "$variants/other_convention/$module"
  [ "$got" = 1 ] && grep -q "^FAIL  $(title convention): .*, $other ($ours expected)" <<<"$out" ||
    fail "--check on other_convention: status $got: $out $err"
  run --compare "$dir/$module" "$variants/other_convention/$module"
  [ "$got" = 1 ] && grep -qF "differs  the calling convention" <<<"$out" ||
    fail "--compare with other_convention: status $got: $out $err"
  # Plain get calls the way a host of the expected convention does, without
  # a crash when the module has the other.
  run --module "$variants/other_convention/$module"
  [ "$got" = 1 ] && [ -z "$out" ] && grep -q "so it is not $ours: it is the other" <<<"$err" ||
    fail "plain get on other_convention: status $got: '$out' $err"
  run "--$other" --module "$variants/other_convention/$module"
  [ "$got" = 0 ] && [ "$out" = 'base2\' ] ||
    fail "plain get --$other on other_convention: status $got: '$out' $err"
fi
if [ -e "$variants/ordinal/$module" ]; then
  run --check --module "$variants/ordinal/$module"
  [ "$got" = 1 ] && grep -qF "FAIL  $(title one_function)" <<<"$out" ||
    fail "--check on ordinal: status $got: $out $err"
  run --compare "$dir/$module" "$variants/ordinal/$module"
  [ "$got" = 1 ] && grep -qF "differs  the export by name and by ordinal 100:" <<<"$out" ||
    fail "--compare with ordinal: status $got: $out $err"
fi
# Where the contract leaves room, --check lets a module be and --compare
# still tells it apart, up to the last case.
run --check --module "$variants/ascii_only/$module"
[ "$got" = 0 ] || fail "--check on ascii_only: status $got: $out $err"
run --compare "$dir/$module" "$variants/ascii_only/$module"
[ "$got" = 1 ] && grep -qF "differs  $(title sweep_outside_ascii)" <<<"$out" ||
  fail "--compare with ascii_only: status $got: $out $err"

# A case that cannot be started is an error, never a case that held.
if ((!windows)) && [ "${#tool[@]}" = 1 ]; then
  QELT_GETKEY_EMULATOR=$work/no-such-emulator run --check
  [ "$got" = 1 ] && ! grep -q '^every case holds' <<<"$out" &&
    grep -q "^qelt-getkey: cannot start a case" <<<"$err" ||
    fail "--check with no case started: status $got: $out $err"
fi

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
  for path in "" ":" "/nonexistent:" "." "../clear_on_refusal"; do
    ! (cd "$variants/clear_on_refusal" && env -u QELT_TBLPATH LD_LIBRARY_PATH="$path" \
      WINEPATH="${path//:/;}" "${command[@]}" Charsetpath 6 >/dev/null 2>&1) ||
      fail "the $how tool loaded the module in the current directory, path '$path'"
  done
done
# On Windows, in a folder whose name is outside the ANSI code page: the tool
# finds the module beside itself, and its children are started there too.
if ((windows)); then
  mkdir "$work/目录"
  cp "${tool[-1]}" "$dir/$module" "$work/目录/"
  beside=("${tool[@]}")
  beside[-1]=$work/目录/$(basename "${tool[-1]}")
  env -u QELT_TBLPATH "${beside[@]}" >"$work/out" 2>"$work/err"
  got=$(tr -d '\r' <"$work/out")
  [ "$got" = 'base2\' ] || fail "in a folder named outside the code page: '$got' $(cat "$work/err")"
  env -u QELT_TBLPATH "${beside[@]}" --check >"$work/out" 2>&1 ||
    fail "--check in a folder named outside the code page: $(tr -d '\r' <"$work/out")"
fi

# Windows' own attacks on the checker: a DLL that closes its standard
# handles is waited for to its deadline, never for ever, and holds; one that
# writes a verdict to every handle it inherited reaches none of the tool's.
if ((windows)); then
  timeout 300 env -u QELT_TBLPATH "${tool[@]}" --check --module \
    "$variants/close_handles/$module" >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" = 0 ] && grep -q '^every case holds' "$work/out" ||
    fail "--check on close_handles: status $got: $(cat "$work/out" "$work/err")"
  run --check --module "$variants/inherited/$module"
  [ "$got" = 1 ] && [[ $out == checking* ]] && ! grep -q '^every case holds' <<<"$out" &&
    [ -z "$err" ] ||
    fail "--check on inherited: status $got: $out $err"
fi
# Plain get refuses an answer that the buffer cannot hold, and prints none
# of what lies past it.
run --module "$variants/huge_result/$module"
[ "$got" = 1 ] && [ -z "$out" ] && grep -qF 'answered 100000 for a buffer of 260 bytes' <<<"$err" ||
  fail "plain get on huge_result: status $got: '$out' $err"

# Bad input: one line naming the path and saying why, status 1, from each
# mode; bad arguments, status 2.
printf 'not a module\n' >"$work/text.$module"
mkdir "$work/folder"
head -c 4096 "$dir/$module" >"$work/cut.$module"
declare -A why=(["$work/folder"]="not a regular file" ["$work/cut.$module"]="cut short")
why["$work/missing/$module"]="cannot "
why["$work/text.$module"]="not an ELF shared object"
((windows)) && why["$work/text.$module"]="not a Windows DLL"
# A FIFO, which a load would wait on for ever (wine's own open waits on it).
((windows)) || { mkfifo "$work/fifo.$module" && why["$work/fifo.$module"]="not a regular file"; }
[ "$wrong_architecture" = - ] || why["$wrong_architecture"]="; this tool is "
# A DLL whose headers claim to reach past the file's end, which a load may
# never come back from.
if ((windows)); then
  python3 - "$dir/$module" "$work/headers.$module" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", image, 0x3C)[0]
struct.pack_into("<I", image, pe + 24 + 60, len(image) + 4096)  # SizeOfHeaders
open(sys.argv[2], "wb").write(image)
PY
  why["$work/headers.$module"]="cut short: its headers end past the end of the file"
fi
for path in "${!why[@]}"; do
  for mode in --check "" --compare; do
    case $mode in
    --compare) run --compare "$dir/$module" "$path" ;;
    *) run $mode --module "$path" ;;
    esac
    [ "$got" = 1 ] && [ -z "$out" ] && [ "$(wc -l <<<"$err")" = 1 ] &&
      grep -F "$(basename "$path")" <<<"$err" | grep -qF "${why[$path]}" ||
      fail "$mode with $path: status $got, said '$err', not '${why[$path]}'"
  done
done
for args in "--compare $dir/$module" "--module" "--check extra" "--compare a b c" \
  "--module $dir/$module --compare a b" "--timeout 0 --check" "--timeout 1" "--child"; do
  # shellcheck disable=SC2086 # $args is a list of words
  run $args
  [ "$got" = 2 ] && grep -q '^qelt-getkey: ' <<<"$err" || fail "qelt-getkey $args: status $got"
done
# A child told a step it does not know ends 2, as documented, not with a
# status of its own.
run --child "$dir/$module" bogus
[ "$got" = 2 ] || fail "--child with a bad step: status $got: $out $err"
exit $status
