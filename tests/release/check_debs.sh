#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The Debian packages as a user meets them: lintian finds no error in any;
# each carries its copyright and changelog; installed with dpkg, the tool
# answers, man finds the pages, hosts build against the installed library
# with pkg-config and with find_package and run, and the debugger finds the
# debug files by build ID. The packages are purged again at the end.
#
#   check_debs.sh DIST SOURCE VERSION ARCH      (as root: it installs them)
set -euo pipefail
dist=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3 arch=$4
[ "$(id -u)" -eq 0 ] || { echo "check_debs.sh installs packages: run it as root" >&2; exit 2; }
packages=(libqelt-conf1 libqelt-conf-dev qelt-getkey libqelt-conf1-dbgsym qelt-getkey-dbgsym)
files=()
for package in "${packages[@]}"; do
  files+=("$dist/${package}_${version}_${arch}.deb")
done
work=$(mktemp -d)
trap 'dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# Warnings are listed, with their reasons, in the README.
lintian --fail-on error --suppress-tags maintscript-calls-ldconfig "${files[@]}" ||
  fail "lintian"
for i in "${!packages[@]}"; do
  contents=$(dpkg-deb -c "${files[$i]}")
  for doc in copyright changelog.gz; do
    grep -q " \./usr/share/doc/${packages[$i]}/$doc$" <<<"$contents" ||
      fail "${packages[$i]} has no usr/share/doc/${packages[$i]}/$doc"
  done
done

dpkg -i "${files[@]}" >/dev/null

expect() { # expected output, then the command
  local want=$1 out
  shift
  out=$("$@") || true
  [ "$out" = "$want" ] || fail "$* printed '$out', not '$want'"
}
expect 'base2\' env -u QELT_TBLPATH qelt-getkey
expect /deb/tables/ env QELT_TBLPATH=/deb/tables/ qelt-getkey
expect "qelt-getkey $version" qelt-getkey --version
for page in qelt_GetKeyValue qelt-getkey; do
  man -w "$page" >/dev/null || fail "man -w $page finds nothing"
done

# shellcheck disable=SC2046 # pkg-config's flags are words
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$source/tests/consumer/consumer.c" \
  $(pkg-config --cflags --libs qelt_conf) -o "$work/pkgconfig-host"
expect /pkg-config/ env QELT_TBLPATH=/pkg-config/ "$work/pkgconfig-host"
cmake -S "$source/tests/consumer" -B "$work/cmake" >/dev/null
cmake --build "$work/cmake" >/dev/null
expect /cmake/ env QELT_TBLPATH=/cmake/ "$work/cmake/consumer"

# The installed, stripped binaries are debugged from the dbgsym packages.
library=$(dpkg -L libqelt-conf1 | grep '/libqelt_conf\.so\.[0-9.]*$' | tail -n 1)
for binary in "$library" /usr/bin/qelt-getkey; do
  id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
  [ -f "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "no debug file for $binary (build ID $id)"
done
line=$(gdb -nx -batch -ex 'info functions qelt_GetKeyValue' "$library" 2>&1)
grep -q 'conf_v32\.cpp' <<<"$line" || fail "gdb finds no source file: $line"
exit $status
