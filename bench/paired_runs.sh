#!/bin/sh
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Runs qelt_paired RUNS times, each in a fresh process (where the module and
# the program land in memory changes between processes, and with it the
# ratio), and prints for each case the median of the runs' ratios with their
# range, the median times and how many runs missed 1.05.
#
#   bench/paired_runs.sh RUNS COMMAND...
#   bench/paired_runs.sh 9 taskset -c 13 build/bench/qelt_paired
#   bench/paired_runs.sh 9 taskset -c 13 wine build/bench-win32/qelt_paired.exe
set -eu
if [ "$#" -lt 2 ]; then
  echo "usage: $0 RUNS COMMAND..." >&2
  exit 2
fi
runs=$1
shift
case $runs in
'' | *[!0-9]* | 0)
  echo "$0: not a count of runs: $runs" >&2
  exit 2
  ;;
esac

i=0
while [ "$i" -lt "$runs" ]; do
  "$@" | tr -d '\r'
  i=$((i + 1))
done | awk -v runs="$runs" '
  # One line per case and size: "default 16 MODULE FLOOR RATIO".
  /^(default|from the environment) +[0-9]+ / {
    n = NF
    c = $1; for (f = 2; f <= n - 4; f++) c = c " " $f
    k = c SUBSEP $(n - 3)
    if (!(k in count)) { order[++cases] = k }
    j = ++count[k]
    ratio[k, j] = $n; module[k, j] = $(n - 2); floor_[k, j] = $(n - 1)
    if ($n > 1.05) missed[k]++
  }
  function median(a, k, m,   i, j, t, v) {
    for (i = 1; i <= m; i++) v[i] = a[k, i]
    for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    lo = v[1]; hi = v[m]
    return v[int((m + 1) / 2)]
  }
  END {
    if (cases == 0) { print "no results: did the program run?" > "/dev/stderr"; exit 1 }
    printf "%d runs; medians over the runs, range in brackets\n", runs
    printf "%-22s %5s %22s %10s %9s %7s\n", "case", "size", "ratio", "module ns", "floor ns", "> 1.05"
    for (i = 1; i <= cases; i++) {
      k = order[i]; m = count[k]; split(k, part, SUBSEP)
      if (m != runs) { printf "%s %s: %d results of %d runs\n", part[1], part[2], m, runs > "/dev/stderr"; status = 1 }
      r = median(ratio, k, m); rlo = lo; rhi = hi
      printf "%-22s %5d %8.3f [%.3f-%.3f] %10.2f %9.2f %4d/%d\n", part[1], part[2], r, rlo, rhi,
        median(module, k, m), median(floor_, k, m), missed[k], m
    }
    exit status
  }'
