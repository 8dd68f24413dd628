#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The map of the tree in docs/design.md against `git ls-files`: every file
# is on the map, by its path, by a folder (`cmake/cpack/`, with `<name>` for
# any one folder) or by a pattern (`tests/check_*.sh`), and every path the
# map names is in the tree. Where git gives no list (outside a checkout, or
# in one it does not trust), the test is skipped (77) with git's words.
#
#   check_file_map.sh SOURCE-DIR
set -uo pipefail
source=$1
. "$(dirname "$0")/lib.sh"
take_scratch
files=$(git -C "$source" ls-files 2>"$work/git") && [ -n "$files" ] ||
  { echo "no list of files to hold the map to: $(head -n 1 "$work/git")"; exit 77; }
map=$(sed -n '/^## Where the code lives$/,/^## /p' "$source/docs/design.md" | grep '^| `' |
  cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`')
[ -n "$map" ] || { echo "FAIL: docs/design.md has no map under '## Where the code lives'" >&2; exit 1; }
# Each entry as an extended regular expression over a path.
regexes=()
while read -r entry; do
  regex=$(sed 's/[.+?^$()[\]{}|\\]/\\&/g; s/\*/[^\/]*/g; s/<[^>]*>/[^\/]+/g' <<<"$entry")
  case $entry in
  */) regex="^$regex" ;;
  *) regex="^$regex\$" ;;
  esac
  grep -Eq "$regex" <<<"$files" || fail "docs/design.md maps $entry, which is not in the tree"
  regexes+=(-e "$regex")
done <<<"$map"
while read -r file; do
  [ -z "$file" ] || fail "$file is not on the map in docs/design.md"
done < <(grep -Ev "${regexes[@]}" <<<"$files")
exit $status
