#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The table of tests in docs/testing.md against the tests of BUILD-DIR, as
# `ctest -N` lists them: each test matches a row (a name, or a suite's
# pattern such as `Module.*`), and each row's script is in the tree.
#
#   check_test_table.sh BUILD-DIR SOURCE-DIR
set -uo pipefail
build=$1 source=$2
. "$(dirname "$0")/lib.sh"
table=$(sed -n '/^## The tests$/,/^## /p' "$source/docs/testing.md" | grep '^| `')
[ -n "$table" ] || { echo "FAIL: docs/testing.md has no table under '## The tests'" >&2; exit 1; }
patterns=()
while IFS='|' read -r _ names _ scripts _; do
  mapfile -t -O "${#patterns[@]}" patterns < <(grep -o '`[^`]*`' <<<"$names" | tr -d '`')
  while read -r script; do
    [ -e "$source/$script" ] || fail "docs/testing.md: the row of $names names $script, which is not in the tree"
  done < <(grep -o '`[^`]*`' <<<"$scripts" | tr -d '`')
done <<<"$table"
names=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || fail "ctest -N lists no tests in $build"
while read -r test; do
  found=0
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053 # the row's pattern, as a pattern
    [[ $test == $pattern ]] && found=1 && break
  done
  ((found)) || fail "the test $test has no row in docs/testing.md's table"
done <<<"$names"
exit $status
