#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# DIST holds exactly the release, and SHA256SUMS vouches for all of it; no
# artefact holds the path of the tree it was built in; and no two Windows
# images share a symbol-store key.
#
#   check_dist.sh DIST VERSION [TREE]    (TREE: the checkout it was built in)
set -euo pipefail
cd "$1"
version=$2
arch=$(dpkg --print-architecture)
want=(SHA256SUMS "qelt_conf-$version.buildinfo" "qelt_conf-$version.cdx.json")
for deb in "$arch" arm64; do
  for package in libqelt-conf1 libqelt-conf-dev qelt-getkey libqelt-conf1-dbgsym \
    qelt-getkey-dbgsym; do
    want+=("${package}_${version}_${deb}.deb")
  done
done
want+=("qelt_conf-$version-linux-$(uname -m).tar.gz" "qelt_conf-$version-linux-aarch64.tar.gz")
for package in qelt-conf qelt-conf-devel qelt-getkey qelt-conf-debuginfo qelt-getkey-debuginfo; do
  want+=("$package-$version-1.$(uname -m).rpm")
done
for package in win32 win32-stdcall win64; do
  want+=("qelt_conf-$version-$package.zip" "qelt_conf-$version-$package-debug.zip")
done
got=$(ls | LC_ALL=C sort)
[ "$got" = "$(printf '%s\n' "${want[@]}" | LC_ALL=C sort)" ] ||
  { echo "FAIL: $1 holds: $(echo $got)" >&2; exit 1; }
[ "$(cut -d' ' -f3 SHA256SUMS)" = "$(grep -vx SHA256SUMS <<<"$got")" ] ||
  { echo "FAIL: SHA256SUMS does not list every artefact" >&2; exit 1; }
sha256sum --strict --quiet -c SHA256SUMS

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in *; do
  mkdir "$work/$file"
  case $file in
  *.deb) dpkg-deb -R "$file" "$work/$file" ;;
  *.rpm) rpm2archive - <"$file" | tar -xzf - -C "$work/$file" ;;
  *.zip) unzip -q "$file" -d "$work/$file" ;;
  *.tar.gz) tar -xzf "$file" -C "$work/$file" ;;
  *) cp "$file" "$work/$file/" ;;
  esac
done

# No artefact holds the path of the tree it was built in, unpacked as its
# user unpacks it: a build path is the builder's to keep, and two checkouts
# would give different bytes.
if [ -n "${3:-}" ]; then
  holding=$(grep -rlaF "$3" "$work" | sed "s|^$work/||") || true
  [ -z "$holding" ] || { echo "FAIL: these hold the build tree's path $3: $holding" >&2; exit 1; }
fi

# A symbol store files a Windows image under its TimeDateStamp and
# SizeOfImage: no two of the shipped images may share them, or it serves one
# for the other.
keys=
for package in win32 win32-stdcall win64; do
  for image in qelt_conf-$version-$package.zip/bin/{qelt_conf.dll,qelt-getkey.exe}; do
    [ -f "$work/$image" ] || { echo "FAIL: no $image" >&2; exit 1; }
    keys+="$(llvm-readobj --file-headers "$work/$image" |
      sed -n 's/.*TimeDateStamp: .*(\(0x[0-9A-F]*\))/\1/p; s/.*SizeOfImage: //p' | xargs) $image
"
  done
done
shared=$(cut -d' ' -f1,2 <<<"$keys" | sort | uniq -d | grep .) &&
  { echo "FAIL: images that share a symbol-store key: $(grep -F "$shared" <<<"$keys")" >&2; exit 1; }
echo "symbol-store keys:"
echo -n "$keys"
