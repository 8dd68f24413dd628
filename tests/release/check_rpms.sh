#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The RPM packages as a Fedora, RHEL or openSUSE user meets them, on this
# Debian machine: rpmlint finds no error but the signature they lack; their
# requirements are the C library's symbol versions and each other; installed
# into an empty rpm root (with --nodeps: that root has no glibc package), the
# tool answers from there, hosts build against the installed files through
# pkg-config and find_package and run, and rpm -e leaves nothing behind.
#
#   check_rpms.sh DIST SOURCE VERSION
set -euo pipefail
dist=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3
. "$(dirname "$0")/../lib.sh"
take_scratch
files=("$dist"/qelt-*"$version"-1.*.rpm)
[ "${#files[@]}" = 5 ] || { echo "FAIL: dist/ holds ${#files[@]} RPMs: ${files[*]}" >&2; exit 1; }

errors=$(rpmlint -r "$source/cmake/cpack/rpm/rpmlintrc" "${files[@]}" 2>&1 | grep ': E: ' |
  grep -v ': E: no-signature$' || true)
[ -z "$errors" ] || fail "rpmlint: $errors"

requires=$(rpm -qp --requires "$dist/qelt-getkey-$version-1."*.rpm "$dist/qelt-conf-$version-1."*.rpm |
  grep -v '^rpmlib(' | sort -u)
while read -r requirement; do
  case $requirement in
    'libc.so.6('*')(64bit)' | 'libc.so.6()(64bit)' | libc.so.6 | 'libc.so.6('*')' | \
      "qelt-conf >= $version" | /bin/sh) ;;
    *) fail "an unexpected requirement: $requirement" ;;
  esac
done <<<"$requires"

# The database where Fedora keeps it, not Debian's rpm's default in $HOME;
# and no scriptlets, since the empty root has no shell to run them.
root=$work/root
rpm=(rpm --root "$root" --dbpath /var/lib/rpm)
"${rpm[@]}" --initdb
"${rpm[@]}" -i --nodeps --noscripts "${files[@]}" 2> >(grep -v 'use Alien\|assuming you know' >&2)
out=$(env -u QELT_TBLPATH "$root/usr/bin/qelt-getkey")
[ "$out" = 'base2\' ] || fail "the installed tool printed '$out'"
"$source/tests/check_consumers.sh" "$root/usr" "$source" cc || fail "hosts built against the RPMs"
MANPATH=$root/usr/share/man man -w qelt-getkey >/dev/null || fail "man finds no qelt-getkey(1)"

"${rpm[@]}" -e --noscripts qelt-getkey-debuginfo qelt-conf-debuginfo qelt-getkey qelt-conf-devel \
  qelt-conf
left=$(cd "$root" && find . -path ./var -prune -o -type f -print -o -type l -print)
[ -z "$left" ] || fail "rpm -e left: $left"
[ -z "$("${rpm[@]}" -qa)" ] || fail "still installed: $("${rpm[@]}" -qa)"
exit $status
