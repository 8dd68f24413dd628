#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The documents against the tool: the manual's list of cases is the tool's,
# id for id and title for title (the manual may say more after a title);
# and every line of the sample output in the README and the manual is one
# the tool prints, on our module or, for the failures, on the exact-fit
# variant.
#
#   check_documents.sh VARIANTS TOOL...
# TOOL is the command that runs the tool (under wine or qemu where needed),
# our module beside it; the exact-fit variant is in VARIANTS/exact_fit/.
set -uo pipefail
variants=$1
shift
. "$(dirname "$0")/lib.sh"
take_scratch
take_tool "$@"
list_cases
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
  run --check --timeout 120
  sampled_ours=$out
  run --check --timeout 120 --module "$variants/exact_fit/$module"
  sampled_fault=$out
  samples=$({ sed -n '/^```text$/,/^```$/p' "$source_dir/README.md"
    sed -n '/^\.EX$/,/^\.EE$/{s/\\e/\\/g; s/\\-/-/g; p}' "$source_dir/man/qelt-getkey.1.in"; } |
    grep -E '^(ok    |FAIL  |every case holds|[0-9]+ cases? failed)' | sort -u)
  while IFS= read -r line; do
    printf '%s\n%s\n' "$sampled_ours" "$sampled_fault" | grep -qxF -- "$line" ||
      fail "the docs show a line the tool does not print: $line"
  done <<<"$samples"
fi
exit $status
