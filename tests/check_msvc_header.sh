#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The public header under Visual C++ 6.0 (12.00), 2005 (14.00), 2008 (15.00),
# 2010 (16.00) and 2019 (19.29), as clang-cl stands in for each: as C and as
# C++, under each default calling convention on x86 and the default on x64,
# with every warning an error. The versions before 2010 get no include
# directories at all, not even clang's own, so that a <stdint.h> they never
# had cannot be found; the later ones get clang's, freestanding.
#
#   check_msvc_header.sh CLANG-CL INCLUDE-DIR SOURCE
set -euo pipefail
clang_cl=$1 include=$2 source=$3
status=0
for version in 12.00 14.00 15.00 16.00 19.29; do
  case $version in
    1[2-5].*) headers=(-nobuiltininc) ;;
    *) headers=(/clang:-ffreestanding) ;;
  esac
  for language in /TC /TP; do
    for target in "i686 /Gd" "i686 /Gz" "i686 /Gr" "i686 /Gv" "x86_64 /Gd"; do
      set -- $target
      if ! out=$("$clang_cl" --target="$1-pc-windows-msvc" -fms-compatibility-version="$version" \
        "$language" "$2" /W4 /WX /Zs /X "${headers[@]}" -I"$include" -- "$source" 2>&1); then
        echo "FAIL: Visual C++ $version, $language $2 on $1:" >&2
        echo "$out" >&2
        status=1
      fi
    done
  done
done
exit $status
