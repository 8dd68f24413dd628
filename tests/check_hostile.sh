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
run() { # way, then the arguments; the output in $work/out.$slot
  command_for "$1"
  shift
  env -u QELT_TBLPATH timeout 120 "${command[@]}" "$@" >"$work/out.$slot" 2>"$work/err.$slot"
  got=$?
  out=$(cat "$work/out.$slot")
  err=$(cat "$work/err.$slot")
}
slot=main
# No process of a trial may be left once the tool has gone.
left_behind() { # the trial's folder
  sleep 0.2
  pgrep -f -- "$1/" >/dev/null
}
# Each trial runs the module from a folder of its own, so that its processes
# can be told apart, and runs beside the others; its failures count once it
# is waited for.
trials=()
copy() { # folder variant: the folder, with the variant's module in it
  mkdir -p "$1"
  cp "$variants/$2/$module" "$1/"
}
beside() { # command...
  ("$@"; exit $status) &
  trials+=($!)
}
# A deadline that only a hanging case reaches is short, yet well past a
# case's start and load on a busy machine; every other case gets one that
# no busy machine misses, so that its line is the module's.
deadline=3
ample=60

# Each row: the variant, the status, and a line its output must hold.
row() { # way variant status says
  local way=$1 variant=$2 want=$3 says=${4//@deadline/$deadline} at=$work/$1/$2 seconds=$ample
  slot=$way.$variant
  copy "$at" "$variant"
  [[ $says != *"no answer in"* ]] || seconds=$deadline
  run "$way" --check --timeout "$seconds" --module "$at/$module"
  [ "$got" = "$want" ] && grep -qF -- "$says" <<<"$out" ||
    fail "[$way] --check on $variant: status $got, no '$says': $out $err"
  if [ "$want" = 1 ] && grep -q '^every case holds' <<<"$out"; then
    fail "[$way] --check on $variant: fooled: $out"
  fi
  [ -z "$err" ] || fail "[$way] --check on $variant: the module's words relayed: $err"
  ! left_behind "$at" || fail "[$way] --check on $variant left a process running"
}
# Signalling the supervisor: in a namespace the kernel ignores it and the
# case holds; under a subreaper the case fails, naming it, never the tool.
signals_parent() { # way variant
  local way=$1 variant=$2 at=$work/$1/$2
  slot=$way.$variant
  copy "$at" "$variant"
  run "$way" --check --timeout "$ample" --module "$at/$module"
  if grep -q '^containment: a subreaper' <<<"$out"; then
    [ "$got" = 1 ] && grep -q "its supervisor was \(killed\|stopped\) by SIG" <<<"$out"
  else
    [ "$got" = 0 ] && grep -q '^every case holds' <<<"$out"
  fi || fail "[$way] --check on $variant: status $got: $out $err"
  ! left_behind "$at" || fail "[$way] --check on $variant left a process running"
}
# The tool interrupted or killed while a case hangs, with SIGKILL too, and
# the module having cleared its parent-death signal: nothing of the case is
# left. (Not INT: a script's background job ignores it, as the tool then
# must.)
killed_while_hung() { # way, variant, signal
  local way=$1 variant=$2 how=$3 parent at=$work/$1/$2.$3
  copy "$at" "$variant"
  command_for "$way"
  "${command[@]}" --check --timeout 60 --module "$at/$module" >/dev/null 2>&1 &
  parent=$!
  for _ in $(seq 300); do
    pgrep -f -- "--child $at/" >/dev/null && break
    sleep 0.1
  done
  kill -"$how" "$parent"
  wait "$parent" 2>/dev/null
  for _ in $(seq 20); do
    left_behind "$at" || break
  done
  ! left_behind "$at" || fail "[$way] the tool killed with SIG$how left $variant running"
  pkill -KILL -f -- "$at/"
}

for way in "${ways[@]}"; do
  slot=$way
  run "$way" --check
  [ "$got" = 0 ] || fail "[$way] --check on ours: status $got: $out $err"
  case $way in
  plain) grep -q '^containment: ' <<<"$out" || fail "[$way] no containment line: $out" ;;
  refused) grep -q '^containment: a subreaper' <<<"$out" || fail "[$way] not a subreaper: $out" ;;
  esac
  while IFS='|' read -r variant want says; do
    beside row "$way" "$variant" "$want" "$says"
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
no_pdeathsig|1|no answer in @deadline s before it finished
ROWS
  for variant in kill_parent stop_parent; do
    beside signals_parent "$way" "$variant"
  done
  for how in KILL TERM; do
    beside killed_while_hung "$way" no_pdeathsig "$how"
  done
done
for how in TERM HUP KILL; do
  beside killed_while_hung plain hang "$how"
done
for trial in "${trials[@]}"; do
  wait "$trial" || status=1
done
slot=main

# Names with control bytes: every line the tool prints stays one line, and
# no ESC reaches the terminal.
weird=$work/$'x\nevery case holds: 99 of 99\n\e[8m'
mkdir "$weird"
cp "$ours" "$weird/$module"
run plain --check --module "$weird/$module"
[ "$got" = 0 ] && [ "$(grep -c '^every case holds' <<<"$out")" = 1 ] &&
  ! grep -q $'\e' "$work/out.main" "$work/err.main" && grep -qF 'checking ' <<<"$out" &&
  grep -qF '\x0aevery case holds: 99 of 99\x0a\x1b[8m' <<<"$out" ||
  fail "--check on a path with control bytes: status $got: $out $err"
mkfifo "$weird/fifo"
run plain --check --module "$weird/fifo"
[ "$got" = 1 ] && [ "$(wc -l <"$work/err.main")" = 1 ] && ! grep -q $'\e' "$work/err.main" ||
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
