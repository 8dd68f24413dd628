#!/bin/bash
# The example host's answers and exit statuses, as a script calling it sees them.
set -uo pipefail
tool=$1
status=0
check() { # environment, expected status, expected output, then the arguments
  local env=$1 want_status=$2 want_out=$3
  shift 3
  local out got
  out=$(env -i $env "$tool" "$@" 2>/dev/null)
  got=$?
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
