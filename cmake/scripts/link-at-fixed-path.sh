#!/bin/sh
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# link-at-fixed-path.sh TREE COMMAND...: runs the link COMMAND with the build
# tree TREE seen at /mnt, in a private mount namespace, from the directory
# that corresponds to the one it was started in. A PDB records the absolute
# paths of the objects and of that directory, so this makes a PDB built in
# one checkout the same bytes as one built in another. Where the system allows
# no user namespaces, the link runs where it is, and its PDB names this tree.
set -eu
tree=$(cd "$1" && pwd -P)
shift
here=$(pwd -P)
case $here/ in
  "$tree"/*) below=${here#"$tree"} ;;
  *) echo "link-at-fixed-path.sh: $here is not in $tree" >&2; exit 2 ;;
esac
if [ -d /mnt ] && unshare --map-root-user --mount true 2>/dev/null; then
  exec unshare --map-root-user --mount sh -c \
    'mount --bind "$1" /mnt && cd "/mnt$2" && shift 2 && exec "$@"' sh "$tree" "$below" "$@"
fi
echo "link-at-fixed-path.sh: no user namespaces here; the PDB records $tree" >&2
exec "$@"
