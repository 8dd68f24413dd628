#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# qelt-getkey --check against modules that attack the checker (hostile.c):
# none fools it, hangs it past its deadline, stops or kills it, or leaves a
# process behind, and each gets a truthful line. Run twice where Linux
# allows namespaces: as it is, and where they are refused (a user namespace
# whose limit of namespaces is 0, with no capabilities), which makes the
# tool fall back to a subreaper. Also: names with control bytes are printed
# escaped, and --timeout takes its decimals.
#
#   check_hostile.sh VARIANTS TOOL
set -uo pipefail
variants=$1 tool=$2
. "$(dirname "$0")/lib.sh"
# A case's child that a failed check left running goes too.
on_exit='pkill -KILL -f -- "--child $work/" 2>/dev/null'
take_scratch
module=libqelt_conf.so.1
ours=$(dirname "$tool")/$module

# How the tool is run: as it is, or where namespaces are refused. Each word
# of the latter execs the next, so a process started so is the tool's own.
refused=(unshare -U -r sh -c 'echo 0 >/proc/sys/user/max_user_namespaces &&
  exec setpriv --bounding-set=-all --inh-caps=-all "$@"' sh)
ways=(plain)
if unshare -U -r true 2>/dev/null && command -v setpriv >/dev/null; then
  ways+=(refused)
else
  echo "note: no user namespaces here, so only the containment in force is tested"
fi
# The words that run the tool `way`.
command_for() {
  local way=$1
  command=("$tool")
  [ "$way" = plain ] || command=("${refused[@]}" "$tool")
}
run() { # way, then the arguments
  command_for "$1"
  shift
  env -u QELT_TBLPATH timeout 120 "${command[@]}" "$@" >"$work/out" 2>"$work/err"
  got=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
# No process of the variant may be left once the tool has gone.
left_behind() { # variant
  sleep 0.2
  pgrep -f -- "$work/$1/" >/dev/null
}

for way in "${ways[@]}"; do
  run "$way" --check
  [ "$got" = 0 ] || fail "[$way] --check on ours: status $got: $out $err"
  case $way in
  plain) grep -q '^containment: ' <<<"$out" || fail "[$way] no containment line: $out" ;;
  refused) grep -q '^containment: a subreaper' <<<"$out" || fail "[$way] not a subreaper: $out" ;;
  esac

  # Each row: the variant, the status, and a line its output must hold.
  # A row's module is copied to a folder of its own, so that its processes
  # can be told apart.
  while IFS='|' read -r variant want says; do
    mkdir -p "$work/$variant"
    cp "$variants/$variant/$module" "$work/$variant/"
    [ "$want" != - ] || continue # judged below
    run "$way" --check --timeout 1 --module "$work/$variant/$module"
    [ "$got" = "$want" ] && grep -qF -- "$says" <<<"$out" ||
      fail "[$way] --check on $variant: status $got, no '$says': $out $err"
    if [ "$want" = 1 ] && grep -q '^every case holds' <<<"$out"; then
      fail "[$way] --check on $variant: fooled: $out"
    fi
    [ -z "$err" ] || fail "[$way] --check on $variant: the module's words relayed: $err"
    ! left_behind "$variant" || fail "[$way] --check on $variant left a process running"
  done <<'ROWS'
forge_stdout|1|FAIL  loading the module: the module printed "loaded"
forge_stderr|1|FAIL  loading the module: the module printed "loaded"
forge_nul|1|FAIL  loading the module: the module printed "loaded"
forge_devnull|1|FAIL  loading the module: the module printed "loaded"
tool_message|1|FAIL  loading the module: exited 1 while loading, after printing "qelt-getkey: cannot load it
close_stdio|0|every case holds
setsid|0|every case holds
flood|1|FAIL  loading the module: printed more than 1 MiB while loading
endless|1|FAIL  loading the module: printed more than 1 MiB while loading
kill_parent|-|
stop_parent|-|
no_pdeathsig|1|no answer in 1 s before it finished
ROWS
done

# Signalling the supervisor: in a namespace the kernel ignores it and the
# case holds; under a subreaper the case fails, naming it, never the tool.
for way in "${ways[@]}"; do
  for variant in kill_parent stop_parent; do
    run "$way" --check --timeout 1 --module "$work/$variant/$module"
    if grep -q '^containment: a subreaper' <<<"$out"; then
      [ "$got" = 1 ] && grep -q "its supervisor was \(killed\|stopped\) by SIG" <<<"$out"
    else
      [ "$got" = 0 ] && grep -q '^every case holds' <<<"$out"
    fi || fail "[$way] --check on $variant: status $got: $out $err"
    ! left_behind "$variant" || fail "[$way] --check on $variant left a process running"
  done
done

# The tool interrupted or killed while a case hangs, with SIGKILL too, and
# the module having cleared its parent-death signal: nothing of the case is
# left. (Not INT: a script's background job ignores it, as the tool then
# must.)
killed_while_hung() { # way, variant, signal
  local way=$1 variant=$2 how=$3 parent
  mkdir -p "$work/$variant"
  cp "$variants/$variant/$module" "$work/$variant/"
  command_for "$way"
  "${command[@]}" --check --timeout 60 --module "$work/$variant/$module" >/dev/null 2>&1 &
  parent=$!
  for _ in $(seq 100); do
    pgrep -f -- "--child $work/$variant/" >/dev/null && break
    sleep 0.1
  done
  kill -"$how" "$parent"
  wait "$parent" 2>/dev/null
  for _ in $(seq 20); do
    left_behind "$variant" || break
  done
  ! left_behind "$variant" || fail "[$way] the tool killed with SIG$how left $variant running"
  pkill -KILL -f -- "$work/$variant/"
}
for how in TERM HUP KILL; do
  killed_while_hung plain hang "$how"
done
for way in "${ways[@]}"; do
  for how in KILL TERM; do
    killed_while_hung "$way" no_pdeathsig "$how"
  done
done

# Names with control bytes: every line the tool prints stays one line, and
# no ESC reaches the terminal.
weird=$work/$'x\nevery case holds: 99 of 99\n\e[8m'
mkdir "$weird"
cp "$ours" "$weird/$module"
run plain --check --module "$weird/$module"
[ "$got" = 0 ] && [ "$(grep -c '^every case holds' <<<"$out")" = 1 ] &&
  ! grep -q $'\e' "$work/out" "$work/err" && grep -qF 'checking ' <<<"$out" &&
  grep -qF '\x0aevery case holds: 99 of 99\x0a\x1b[8m' <<<"$out" ||
  fail "--check on a path with control bytes: status $got: $out $err"
mkfifo "$weird/fifo"
run plain --check --module "$weird/fifo"
[ "$got" = 1 ] && [ "$(wc -l <"$work/err")" = 1 ] && ! grep -q $'\e' "$work/err" ||
  fail "--check on a FIFO named with control bytes: status $got: $err"

# --timeout: any number of decimals, to the millisecond, 0.001 to 86400 (a
# deadline of a millisecond is taken, and then fails the cases).
for seconds in 1.0000 2.50000 0.0010 0.0005 86400 86400.0004; do
  run plain --timeout "$seconds" --check
  [ "$got" != 2 ] || fail "--timeout $seconds --check: status $got: $err"
done
for seconds in 0 0.0004 86400.0005 1e3 . -1 1.2.3; do
  run plain --timeout "$seconds" --check
  [ "$got" = 2 ] && grep -qF "from 0.001 to 86400" <<<"$err" ||
    fail "--timeout $seconds: status $got: $err"
done
exit $status
