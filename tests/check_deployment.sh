#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt-getkey --check and --compare as a deployer uses them: --check passes
# on our module and fails, on the right case and for the right reason, on
# each test-only variant with one fault, which --compare against ours
# reports too; a module that exits, crashes, hangs or prints as it loads or
# answers, or attacks the checker as only Windows allows, never stops, hangs
# or fools either; and every variant the build made is checked.
#
#   check_deployment.sh VARIANTS OURS OTHER TOOL...
# OURS is the convention our module is built with, OTHER the other one
# (cdecl, stdcall: they matter on 32-bit Windows alone). TOOL is the command
# that runs the tool (under wine or qemu where needed); our module lies
# beside it, each variant in VARIANTS/<name>/ under the same file name.
set -uo pipefail
variants=$1 ours=$2 other=$3
shift 3
. "$(dirname "$0")/lib.sh"
take_scratch
take_tool "$@"
list_cases
# How a child that crashed is named.
crashed="killed by SIGSEGV"
((windows)) && crashed="exception 0xC0000005 (access violation)"
# Every check that must complete gets a deadline that no machine misses,
# so that what it judges is the module, never the machine's load.
ample=(--timeout 120)

# Each build's tool expects its own module's convention; told the other,
# it names the convention as the fault.
started=$(date +%s%N)
run --check "${ample[@]}"
took_ms=$((($(date +%s%N) - started) / 1000000))
[ "$got" = 0 ] && grep -q '^every case holds: \([0-9]*\) of \1$' <<<"$out" ||
  fail "--check on our module: status $got: $out $err"
# The deadline of the rows that hang, which each of their hanging cases
# waits out in turn: short, yet long enough that a case's start and load
# come well inside it. A fixed one was missed, 0.5 s under qemu and 1 s
# under wine beside the other release stages; so it is taken from this
# machine's own time for a whole case just now, three times over, in whole
# seconds. (Twenty times over made the hanging rows' waits, one case after
# another, last minutes under wine.)
count=$(sed -n 's/^every case holds: \([0-9]*\) of .*/\1/p' <<<"$out")
deadline=$(((3 * took_ms / ${count:-1} + 999) / 1000))
((deadline >= 1)) || deadline=1
if [ -e "$variants/other_convention/$module" ]; then
  run --check "${ample[@]}" "--$other"
  [ "$got" = 1 ] && grep -q "^FAIL  the calling convention: .*, $ours ($other expected)" <<<"$out" &&
    grep -F "FAIL  $(title default)" <<<"$out" | grep -q ', the export popped [0-9]* bytes$' ||
    fail "--check expecting $other of our $ours module: status $got: $out $err"
fi

# A module that misbehaves in a case's child fails that case, with a line
# that says how; the tool itself neither stops nor hangs, and never reports
# success. Each row: the variant, the id of the case that must fail ("-" for
# loading, which fails every case), and what its line must say. The rows
# run side by side, a child process each, with a short deadline for those
# that hang.
row() { # variant id says
  local variant=$1 id=$2 says=${3//@crashed/$crashed} line limit=("${ample[@]}")
  says=${says//@deadline/$deadline}
  slot=$variant
  line="FAIL  loading the module: $says"
  [ "$id" = - ] || line="FAIL  $(title "$id")"
  [[ $says != "no answer in"* ]] || limit=(--timeout "$deadline")
  run --check "${limit[@]}" --module "$variants/$variant/$module"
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
  run --compare "${limit[@]}" "$dir/$module" "$variants/$variant/$module"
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
  ran[$variant]=1
  [ -e "$variants/$variant/$module" ] || { fail "no variant $variant was built"; continue; }
  (row "$variant" "$id" "$says"; exit $status) &
  rows+=($!)
done < <(cat <<'ROWS'
exact_fit|exact_fit|expected 0, untouched; got 8, "/tables/"
single_nul|default|got 6, "base2\\", then bytes 7 to 15
case_sensitive|name_lower_case|got 6, "base2\\"
every_call|snapshot|got 7, "/later/"
clear_on_refusal|exact_fit|expected 0, untouched; got 0, "" and NULs
overrun|default|and bytes past the buffer written
crash|default|@crashed before it finished
crash_at_unload|default|@crashed before it finished
crash_at_exit|default|@crashed after it finished
exit|default|exited 0 before it finished
hang|default|no answer in @deadline s before it finished
hang_small|size_zero|no answer in @deadline s before it finished
exit_at_load|-|exited 0 while loading
crash_at_load|-|@crashed while loading
hang_at_load|-|no answer in @deadline s while loading
prints|-|the module printed "hello from the module"
underrun|default|and bytes before the buffer written
far_overrun|kept_loaded|@crashed before it finished
writes_key|default|@crashed before it finished
lazy_snapshot|change_before_call|got 7, "/later/"
late_crash|kept_loaded|@crashed before it finished
refusal_result|exact_fit|expected 0, untouched; got 99,
short_length|default|expected 6, "base2\\" and NULs; got 5,
huge_result|default|expected 6, "base2\\" and NULs; got 100000,
ROWS
  ((!windows)) || cat <<'ROWS'
cxx_exception|default|exception 0xE06D7363 (a C++ exception) before it finished
custom_exception|default|exception 0xE0051ABC before it finished
ROWS
)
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
fi
if [ -e "$variants/ordinal/$module" ]; then
  run --check --module "$variants/ordinal/$module"
  [ "$got" = 1 ] && grep -qF "FAIL  $(title one_function)" <<<"$out" ||
    fail "--check on ordinal: status $got: $out $err"
  run --compare "$dir/$module" "$variants/ordinal/$module"
  [ "$got" = 1 ] && grep -qF "differs  the export by name and by ordinal 100:" <<<"$out" &&
    grep -qF "differs  the export table: ordinal base 100 and 1 entries in A, 100 and 2 in B" <<<"$out" ||
    fail "--compare with ordinal: status $got: $out $err"
fi
# Where the contract leaves room, --check lets a module be and --compare
# still tells it apart, up to the last case.
run --check "${ample[@]}" --module "$variants/ascii_only/$module"
[ "$got" = 0 ] || fail "--check on ascii_only: status $got: $out $err"
run --compare "${ample[@]}" "$dir/$module" "$variants/ascii_only/$module"
[ "$got" = 1 ] && grep -qF "differs  $(title sweep_outside_ascii)" <<<"$out" ||
  fail "--compare with ascii_only: status $got: $out $err"

# Two modules that answer alike show no difference.
run --compare "${ample[@]}" "$dir/$module" "$variants/needs_dep/$module"
[ "$got" = 0 ] && grep -qx 'no difference' <<<"$out" && ! grep -q '^differs' <<<"$out" ||
  fail "--compare of two modules alike: status $got: $out $err"

# A module's own imports are found beside it, wherever the tool is; where
# one is missing, the failed load names it, and the module's path.
run --check "${ample[@]}" --module "$variants/needs_dep/$module"
[ "$got" = 0 ] || fail "--check on needs_dep, its import beside it: status $got: $out $err"
mkdir "$work/needs_dep"
cp "$variants/needs_dep/$module" "$work/needs_dep/"
for mode in --check ""; do
  run $mode --module "$work/needs_dep/$module"
  [ "$got" = 1 ] && [ -z "$out" ] && grep -F "$(basename "$module")" <<<"$err" | grep -q "qelt_dep" ||
    fail "'$mode' on needs_dep without its import: status $got: $out $err"
done
# A forwarded export names its target.
if ((windows)); then
  run --check --module "$variants/forwarder/$module"
  [ "$got" = 1 ] && [ -z "$out" ] &&
    grep -qF "the export forwards to qelt_absent.qelt_GetKeyValue, which cannot be resolved" <<<"$err" ||
    fail "--check on forwarder: status $got: $out $err"
fi

# A case that cannot be started is an error, never a case that held.
if ((!windows)) && [ "${#tool[@]}" = 1 ]; then
  QELT_GETKEY_EMULATOR=$work/no-such-emulator run --check
  [ "$got" = 1 ] && ! grep -q '^every case holds' <<<"$out" &&
    grep -q "^qelt-getkey: cannot start a case" <<<"$err" ||
    fail "--check with no case started: status $got: $out $err"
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
# A DLL that starts a process in the tool's name, inheriting what it can:
# the process ends with its case, and holds none of the tool's output.
if ((windows)); then
  timeout 300 env -u QELT_TBLPATH "${tool[@]}" --check --module \
    "$variants/parent_process/$module" 2>&1 | cat >"$work/out"
  got=${PIPESTATUS[0]}
  [ "$got" = 0 ] && grep -q '^every case holds' "$work/out" ||
    fail "--check on parent_process: status $got: $(cat "$work/out")"
  ! ps -eo args | grep -F "parent_process" | grep -q -- '--module' ||
    fail "a process that parent_process started outlived the check"
fi
# A build name that forges a line of the comparison, and an escape sequence:
# our module with its FileDescription so rewritten, in place, is named on
# its own line, escaped.
if ((windows)); then
  mkdir "$work/description"
  python3 - "$dir/$module" "$work/description/$module" <<'PY'
import sys
image = bytearray(open(sys.argv[1], "rb").read())
key = "FileDescription\0".encode("utf-16-le")
value = image.find(key) + len(key)
value += -value % 4
forged = "x)\nno difference\n\x1b[8m".encode("utf-16-le")
image[value:value + len(forged)] = forged
open(sys.argv[2], "wb").write(image)
PY
  run --compare "${ample[@]}" "$dir/$module" "$work/description/$module"
  [ "$got" = 0 ] && [ "$(grep -c '^no difference' <<<"$out")" = 1 ] &&
    grep -qF '(x)\x0ano difference\x0a\x1b[8m' <<<"$out" && ! grep -q $'\e' "$work/out.$slot" ||
    fail "--compare with a forged build name: status $got: $out $err"
fi
# Every variant the build made is checked here (plain get's own checks are
# beside these, in check_plain_get.sh); a misspelt name in a row was caught
# above, where it was not built.
while read -r variant; do
  [ -n "${ran[$variant]:-}" ] || fail "the variant $variant is built, and no check runs it"
done <"$variants/list.txt"
exit $status
