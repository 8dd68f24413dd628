#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The example host's answers and exit statuses, as a script calling it sees
# them. The arguments are the command that runs it (under wine, for Windows).
set -uo pipefail
tool=("$@")
status=0
# Whatever this shell's environment says of the variable, in any case, goes.
clean=()
while IFS='=' read -r name _; do
  clean+=(-u "$name")
done < <(env | grep -i '^qelt_tblpath=')
check() { # environment, expected status, expected output, then the arguments
  local env=$1 want_status=$2 want_out=$3
  shift 3
  local out got
  # shellcheck disable=SC2086 # $env is a list of words
  out=$(env "${clean[@]}" $env "${tool[@]}" "$@" 2>/dev/null)
  got=$?
  out=${out%$'\r'}
  if [ "$got" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL: [$env] qelt-getkey $*: status $got, printed '$out'" >&2
    status=1
  fi
}
check "" 0 'base2\'
check "QELT_TBLPATH=/t/" 0 /t/ Charsetpath 4
check "QELT_TBLPATH=/t/" 1 "" Charsetpath 3
check "QELT_TBLPATH=" 0 ""
check "" 1 "" charsetpath
check "" 1 "" Charsetpath -5
check "" 2 "" Charsetpath 12x
check "" 2 "" Charsetpath 99999999999
check "" 2 "" a 1 extra
exit $status
