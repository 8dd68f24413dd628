#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The tool's answers, messages and exit statuses, as a script calling
# it sees them. The arguments are the version it must report (with the
# build it names, as in "1.0.0 (stdcall build)"), then the
# command that runs it (under wine, for Windows).
set -uo pipefail
version=$1
shift
tool=("$@")
. "$(dirname "$0")/lib.sh"
take_scratch
# Whatever this shell's environment says of the variable, in any case, goes.
clean=()
while IFS='=' read -r name _; do
  clean+=(-u "$name")
done < <(env | grep -i '^qelt_tblpath=')

# Runs the tool with stdout into $work/out and stderr into $work/err.
run() { # environment, then the arguments
  local env=$1
  shift
  # shellcheck disable=SC2086 # $env is a list of words
  env "${clean[@]}" $env "${tool[@]}" "$@" >"$work/out" 2>"$work/err"
}

# What a script reads on stdout, and the status it tests.
check() { # environment, expected status, expected output, then the arguments
  local env=$1 want_status=$2 want_out=$3
  shift 3
  run "$env" "$@"
  local got=$? out
  out=$(tr -d '\r' <"$work/out")
  [ "$got" = "$want_status" ] && [ "$out" = "$want_out" ] ||
    fail "[$env] qelt-getkey $*: status $got, printed '$out'"
}
check "" 0 'base2\'
check "QELT_TBLPATH=/t/" 0 /t/ Charsetpath 4
check "QELT_TBLPATH=/t/" 1 "" Charsetpath 3
check "QELT_TBLPATH=" 0 ""
check "" 1 "" charsetpath
check "" 1 "" Charsetpath -5
check "QELT_TBLPATH=/t/" 0 /t/ -- Charsetpath
check "" 0 "qelt-getkey $version" --version
check "" 1 "" -
grep -q '^qelt-getkey: no value for "-"' "$work/err" || fail "a lone - is not taken as a key"
if [[ ${tool[-1]} == *.exe ]]; then
  check "" 0 'base2\' --ordinal
  check "QELT_TBLPATH=/t/" 0 /t/ --ordinal Charsetpath 4
fi

# --version, byte for byte: the name, the version and one line end (CR LF
# from a Windows program's text-mode output).
newline='\n'
[[ ${tool[-1]} == *.exe ]] && newline='\r\n'
env "${clean[@]}" "${tool[@]}" --version >"$work/out" 2>"$work/err"
printf "qelt-getkey %s$newline" "$version" | cmp -s - "$work/out" ||
  fail "--version printed $(od -c "$work/out" | head -n 2)"

# A bad argument is named on stderr, with status 2 and nothing on stdout.
check_usage() { # expected first line of stderr, then the arguments
  local want=$1
  shift
  run "" "$@"
  local got=$? first
  first=$(head -n 1 "$work/err" | tr -d '\r')
  [ "$got" = 2 ] && [ "$first" = "$want" ] && [ ! -s "$work/out" ] ||
    fail "qelt-getkey $*: status $got, said '$first'"
}
check_usage "qelt-getkey: invalid size 'abc'" Charsetpath abc
check_usage "qelt-getkey: invalid size '12x'" Charsetpath 12x
check_usage "qelt-getkey: invalid size ''" Charsetpath ''
check_usage "qelt-getkey: invalid size '2147483648'" Charsetpath 2147483648
check_usage "qelt-getkey: invalid size '-2147483649'" Charsetpath -2147483649
check_usage "qelt-getkey: unexpected argument 'extra'" a 1 extra
check_usage "qelt-getkey: unknown option '--verbose'" --verbose
# Options that do not go together, or lack their values: status 2 and a
# message, whatever else they name.
module=libqelt_conf.so.1
[[ ${tool[-1]} == *.exe ]] && module=qelt_conf.dll
ours=$(dirname "${tool[-1]}")/$module
for args in "--compare $ours" "--module" "--check extra" "--compare a b c" \
  "--module $ours --compare a b" "--timeout 0 --check" "--timeout 1" "--child" \
  "--timeout 100000 --check" "--check --compare a b" "--cdecl --stdcall"; do
  # shellcheck disable=SC2086 # $args is a list of words
  run "" $args
  got=$?
  [ "$got" = 2 ] && grep -q '^qelt-getkey: ' "$work/err" && [ ! -s "$work/out" ] ||
    fail "qelt-getkey $args: status $got"
done
check_usage "qelt-getkey: '--module' needs a PATH" --module ''

# Output that does not reach its reader is a failure with a message, whether
# the disk is full or the reader has gone. The pipe's reader has exited before
# the tool starts, so the write cannot race it. Under wine a write to a closed
# pipe is sometimes reported as written, so only the full disk is asked of
# the Windows build.
lost() { # the status, what stdout was, then the arguments
  local got=$1 what=$2
  shift 2
  [ "$got" = 1 ] && grep -q '^qelt-getkey: cannot write to standard output' "$work/err" ||
    fail "qelt-getkey $* to $what: status $got, said '$(cat "$work/err")'"
}
# A value larger than stdio's buffer fails while it is written, not at the
# end; it must fail all the same.
large=$(printf '%10000s' '' | tr ' ' v)
env "${clean[@]}" QELT_TBLPATH="$large" "${tool[@]}" Charsetpath 20000 >/dev/full 2>"$work/err"
lost $? /dev/full Charsetpath 20000
for args in "" "--version" "--help"; do
  # shellcheck disable=SC2086 # $args is a list of words
  env "${clean[@]}" "${tool[@]}" $args >/dev/full 2>"$work/err"
  lost $? /dev/full $args
  [[ ${tool[-1]} == *.exe ]] && continue
  exec {reader}> >(:)
  wait $!
  # shellcheck disable=SC2086
  env "${clean[@]}" "${tool[@]}" $args >&"$reader" 2>"$work/err"
  lost $? "a closed pipe" $args
  exec {reader}>&-
done
exit $status
