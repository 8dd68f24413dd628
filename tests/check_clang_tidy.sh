#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# clang-tidy, with the checks of .clang-tidy, over every source file of the
# library, the tools, the tests, the fuzzer and the benchmark, as the compile
# database of BUILD-DIR builds them; then again over the files with Windows
# branches, as for i686-w64-mingw32 with the MinGW-w64 headers: the library,
# the tool and the tests, which have a Windows build (not the tool's POSIX
# file). Any finding fails.
#
#   check_clang_tidy.sh BUILD-DIR SOURCE-DIR
set -uo pipefail
build=$1 source=$2
status=0
cd "$source" || exit 1
# The hosts in the folders under tests/ are built outside this tree, against
# an installed or unpacked release, and are not in its database; the
# tool's wings are the folders of tools/.
files=$({ find src tests fuzz bench -maxdepth 1 -name '*.c' -o -maxdepth 1 -name '*.cpp'
  find tools -maxdepth 2 -name '*.c'; } | LC_ALL=C sort)

# shellcheck disable=SC2086 # one word per file
run-clang-tidy -p "$build" -quiet $(printf '%s/%s ' "$source" $files | sed 's|  *| |g') \
  >"$build/clang-tidy.log" 2>&1 || status=1
grep -E '(warning|error):' "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g'

# The MinGW-w64 C++ headers, where the cross compiler finds them: clang
# does not find them by itself.
triplet=i686-w64-mingw32
# Files built only for Windows are not in the database, and clang-tidy
# borrows the flags of a similar file for them: the include paths they need
# are given too.
# The names that only the Windows build defines are given too. A file that
# a fuzz target also builds may borrow that target's flags, whose sanitizer
# has no Windows form: it is turned off.
extra=(--extra-arg=--target=$triplet --extra-arg=-Wno-unused-command-line-argument
  --extra-arg=-fno-sanitize=all
  --extra-arg=-I"$source/include" --extra-arg=-I"$source/src" --extra-arg=-I"$source/tools"
  --extra-arg=-I"$source/tools/formats" --extra-arg=-I"$source/tools/host"
  --extra-arg=-I"$source/tools/kit"
  --extra-arg=-DNULL_ENVIRONMENT=\"qelt_conf_null_environment.dll\"
  --extra-arg=-DLATE_CALLER=\"late_caller.dll\")
while read -r dir; do
  extra+=(--extra-arg=-isystem"$dir")
done < <(echo | "$triplet-g++-posix" -x c++ -E -v - 2>&1 |
  sed -n '/<\.\.\.> search starts/,/End of/p' | sed '1d;$d;s/^ *//')
# The files side by side, a log each.
rm -rf "$build/clang-tidy-mingw" && mkdir "$build/clang-tidy-mingw"
# shellcheck disable=SC2086 # one word per file
for file in $(grep -E '^(src|tools|tests)/.*\.(c|cpp)$' <<<"$files" | grep -v -e failing_malloc -e _posix); do
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  log=$build/clang-tidy-mingw/${file//\//_}.log
  { clang-tidy -p "$build" --quiet "${extra[@]}" "$file" || echo "clang-tidy failed" >>"$log.failed"; } \
    >"$log" 2>&1 &
done
wait
for failed in "$build"/clang-tidy-mingw/*.failed; do
  [ -e "$failed" ] || continue
  status=1
  grep -E '(warning|error):' "${failed%.failed}" | sed 's/\x1b\[[0-9;]*m//g; s/^/(mingw) /'
done
exit $status
