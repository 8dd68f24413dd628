#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The Debian packages as a user meets them: lintian finds no error in any;
# each carries its copyright and changelog; installed, the tool answers, man
# finds the pages, hosts build against the installed library with pkg-config
# and with find_package and run, and the debugger finds the debug files by
# build ID.
#
# Packages for this machine's architecture are installed with dpkg (so this
# runs as root) and purged again at the end. Packages for another one cannot
# be installed here: they are unpacked into an empty root instead, where the
# hosts are built with the cross compiler and toolchain and everything runs
# under the emulator.
#
#   check_debs.sh DIST SOURCE VERSION ARCH [CC TOOLCHAIN-FILE EMULATOR...]
set -euo pipefail
dist=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3 arch=$4
shift 4
native=false
[ "$arch" = "$(dpkg --print-architecture)" ] && native=true
if $native; then
  [ "$(id -u)" -eq 0 ] || { echo "check_debs.sh installs packages: run it as root" >&2; exit 2; }
elif (($# < 3)); then
  echo "check_debs.sh: packages for $arch need CC TOOLCHAIN-FILE EMULATOR..." >&2
  exit 2
fi
packages=(libqelt-conf1 libqelt-conf-dev qelt-getkey libqelt-conf1-dbgsym qelt-getkey-dbgsym)
files=()
for package in "${packages[@]}"; do
  files+=("$dist/${package}_${version}_${arch}.deb")
done
. "$(dirname "$0")/../lib.sh"
on_exit='if $native; then dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; fi'
take_scratch

# Warnings are listed, with their reasons, in docs/releasing.md.
lintian --fail-on error --suppress-tags maintscript-calls-ldconfig "${files[@]}" ||
  fail "lintian"
for i in "${!packages[@]}"; do
  contents=$(dpkg-deb -c "${files[$i]}")
  for doc in copyright changelog.gz; do
    grep -q " \./usr/share/doc/${packages[$i]}/$doc$" <<<"$contents" ||
      fail "${packages[$i]} has no usr/share/doc/${packages[$i]}/$doc"
  done
done

expect() { # expected output, then the command
  local want=$1 out
  shift
  out=$("$@") || true
  [ "$out" = "$want" ] || fail "$* printed '$out', not '$want'"
}
if $native; then
  dpkg -i "${files[@]}" >/dev/null
  root=
  run=()
else
  root=$work/root
  for file in "${files[@]}"; do
    dpkg-deb -x "$file" "$root"
  done
  compiler=$1 toolchain=$2
  shift 2
  run=("$@")
fi
tool=$root/usr/bin/qelt-getkey
expect 'base2\' env -u QELT_TBLPATH "${run[@]}" "$tool"
expect /deb/tables/ env QELT_TBLPATH=/deb/tables/ "${run[@]}" "$tool"
expect "qelt-getkey $version" "${run[@]}" "$tool" --version
for page in qelt_GetKeyValue qelt-getkey; do
  MANPATH=$root/usr/share/man man -w "$page" >/dev/null || fail "man -w $page finds nothing"
done

if $native; then
  # A source install under /usr/local comes first in every search that a
  # host's build and its loader make: the compiler's for headers, pkg-config's,
  # CMake's for packages and ld.so's. These hosts are to meet the packages, so
  # each search starts at /usr, and each host is checked to have taken the
  # packages' header and library.
  multiarch=$(cc -print-multiarch)
  export PKG_CONFIG_LIBDIR=/usr/lib/$multiarch/pkgconfig:/usr/lib/pkgconfig:/usr/share/pkgconfig
  export LD_LIBRARY_PATH=/usr/lib/$multiarch
  headers=(-isystem /usr/include)
  # Installed under /usr, the .pc names /usr, and pkg-config leaves out the
  # system's own directories.
  [ "$(pkg-config --variable=prefix qelt_conf)" = /usr ] &&
    [ "$(pkg-config --cflags qelt_conf | xargs)" = "" ] &&
    [ "$(pkg-config --libs qelt_conf | xargs)" = -lqelt_conf ] ||
    fail "pkg-config: prefix '$(pkg-config --variable=prefix qelt_conf)', cflags" \
      "'$(pkg-config --cflags qelt_conf)', libs '$(pkg-config --libs qelt_conf)'"
  # shellcheck disable=SC2046 # pkg-config's flags are words
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror "${headers[@]}" -MD -MF "$work/host.d" \
    "$source/tests/consumer/consumer.c" $(pkg-config --cflags --libs qelt_conf) \
    -o "$work/pkgconfig-host"
  grep -q ' /usr/include/qelt_conf\.h' "$work/host.d" ||
    fail "the host took another header: $(grep -o '[^ ]*qelt_conf\.h' "$work/host.d")"
  expect /pkg-config/ env QELT_TBLPATH=/pkg-config/ "$work/pkgconfig-host"
  cmake -S "$source/tests/consumer" -B "$work/cmake" -DCMAKE_IGNORE_PREFIX_PATH=/usr/local \
    -DCMAKE_C_FLAGS="${headers[*]}" >/dev/null
  cmake --build "$work/cmake" >/dev/null
  expect /cmake/ env QELT_TBLPATH=/cmake/ "$work/cmake/consumer"
  grep -q "^/usr/lib/$multiarch/libqelt_conf\.so" "$work/cmake/linked.txt" ||
    fail "find_package found another library: $(cat "$work/cmake/linked.txt")"
  for host in "$work/pkgconfig-host" "$work/cmake/consumer"; do
    ldd "$host" | grep -q "libqelt_conf\.so\.1 => /usr/lib/$multiarch/libqelt_conf\.so\.1 " ||
      fail "$host loads another library: $(ldd "$host" | grep libqelt_conf)"
  done
else
  "$source/tests/check_consumers.sh" "$root/usr" "$source" "$compiler" "$toolchain" "${run[@]}" ||
    fail "hosts built against the unpacked packages"
fi

# The installed, stripped binaries are debugged from the dbgsym packages.
library=$(dpkg-deb -c "${files[0]}" | grep -o '/usr/lib/[^ ]*/libqelt_conf\.so\.[0-9.]*$' | tail -n 1)
for binary in "$root$library" "$tool"; do
  id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
  [ -f "$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "no debug file for $binary (build ID $id)"
done
line=$(gdb -nx -batch -iex "set debug-file-directory $root/usr/lib/debug" \
  -ex 'info functions qelt_GetKeyValue' "$root$library" 2>&1)
grep -q 'conf_v32\.cpp' <<<"$line" || fail "gdb finds no source file: $line"
exit $status
