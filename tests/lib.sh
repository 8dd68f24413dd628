# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# What the check scripts share, sourced after their arguments are read:
#   status        0 until a check fails; the script ends with `exit $status`
#   fail MESSAGE  notes a failed check on stderr and goes on, so that one
#                 run names every failure ("FAIL (LABEL): ..." with
#                 fail_label set)
#   take_scratch  a folder of the script's own in $work, removed at exit,
#                 however the script ends, after the commands in $on_exit
#   take_tool TOOL...
#                 for a script that runs qelt-getkey: $tool, the command
#                 that runs it (under wine or qemu where needed); $dir, its
#                 folder, where our module lies; $module, the module's file
#                 name; $windows, 1 for the Windows tool. wine then runs in
#                 C.UTF-8, which glibc always has: it reads a program's path
#                 and arguments in the locale's character set, and under C
#                 (a minimal system's, or no locale at all) cannot open
#                 names outside ASCII
#   run ARG...    the tool with no QELT_TBLPATH: $out and $err, without a
#                 Windows program's CRs or wine's own diagnostics, and $got,
#                 its status; its files named by $slot, so that runs can go
#                 side by side. A module under $variants it is given is noted
#                 in $ran, by its folder's name.
#   list_cases    the tool's cases, as --list-cases names them, into $cases
#   title ID      the title of the case ID, from $cases
status=0
fail() {
  echo "FAIL${fail_label:+ ($fail_label)}: $*" >&2
  status=1
}
on_exit=:
take_scratch() {
  work=$(mktemp -d)
  trap 'eval "$on_exit" || true; rm -rf "$work"' EXIT
}
take_tool() {
  tool=("$@")
  dir=$(dirname "${tool[-1]}")
  windows=0
  module=libqelt_conf.so.1
  if [ -e "$dir/qelt_conf.dll" ]; then
    windows=1
    module=qelt_conf.dll
    export LC_ALL=C.UTF-8
  fi
}
slot=main
declare -A ran
run() {
  local word
  for word in "$@"; do
    [ -z "${variants:-}" ] || [[ $word != "$variants"/*/"$module" ]] ||
      ran[$(basename "$(dirname "$word")")]=1
  done
  env -u QELT_TBLPATH "${tool[@]}" "$@" >"$work/out.$slot" 2>"$work/err.$slot"
  got=$?
  out=$(tr -d '\r' <"$work/out.$slot")
  # wine's own diagnostics ("0044:err:winediag:..."), which a wine process it
  # starts on the side may write to whichever stderr it found, go.
  err=$(tr -d '\r' <"$work/err.$slot" | grep -v '^[0-9a-f]\{4\}:\(err\|fixme\|warn\):')
}
list_cases() {
  run --list-cases
  cases=$out
  [ "$got" = 0 ] && [ -n "$cases" ] || fail "--list-cases: status $got: $err"
}
title() {
  local found
  found=$(awk -F '\t' -v id="$1" '$1 == id { print $2 }' <<<"$cases")
  [ -n "$found" ] || fail "no case with the id $1 in --list-cases"
  echo "${found:-?}"
}
