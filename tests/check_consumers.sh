#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Builds a host against the library installed under PREFIX the two ways users
# do, find_package and pkg-config, then runs both and the installed example
# host. When cross-compiling, the hosts are built with the same compiler and
# toolchain file and run under the emulator.
#
#   check_consumers.sh PREFIX SOURCE CC [TOOLCHAIN-FILE [EMULATOR...]]
set -euo pipefail
prefix=$(cd "$1" && pwd) source=$2 compiler=$3 toolchain=${4:-}
shift $(($# < 4 ? $# : 4))
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A toolchain confines package searches to its sysroot, so the package is
# then named.
# So does a lib64 directory for Debian's CMake, which, unlike Fedora's,
# does not search one.
config_dir=$(dirname "$(find "$prefix" -name qelt_confConfig.cmake)")
cross=()
[ -n "$toolchain" ] && cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dqelt_conf_DIR="$config_dir")
[[ $config_dir == */lib64/* ]] && cross+=(-Dqelt_conf_DIR="$config_dir")
cmake -S "$source/tests/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" "${cross[@]}" >/dev/null
cmake --build "$work/cmake" >/dev/null

pc=$(find "$prefix" -name qelt_conf.pc)
libdir=$(dirname "$pc")/..
# A .pc with a plain prefix, as the Debian packages carry, names paths in the
# root it was unpacked into: the prefix's parent.
sysroot=
grep -q '^prefix=/' "$pc" && sysroot=${prefix%/usr}
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR=$sysroot \
  pkg-config --cflags --libs qelt_conf)
# shellcheck disable=SC2086 # the flags are words
"$compiler" -std=c99 -Wall -Wextra -Wpedantic -Werror "$source/tests/consumer/consumer.c" \
  $flags -Wl,-rpath,"$(cd "$libdir" && pwd)" -o "$work/pkgconfig-consumer"

status=0
for host in "$work/cmake/consumer" "$work/pkgconfig-consumer" "$prefix/bin/qelt-getkey"; do
  out=$(env -i PATH="$PATH" QELT_TBLPATH=/installed/ "${emulator[@]}" "$host")
  [ "$out" = /installed/ ] || { echo "FAIL: $host printed '$out'" >&2; status=1; }
done
exit $status
