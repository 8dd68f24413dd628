#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The same tree, checked out elsewhere and built later in another time zone,
# with the time and the commit that this tree took from git given
# explicitly, as the build record says to, must give the same bytes for
# every artefact in dist/, the build record, the SBOM and SHA256SUMS among
# them. The copy runs every WORKFLOW that filled this tree's dist/, but for
# its tests, and its dist/ must hold the same files.
#
#   reproduce.sh WORKFLOW...     (from the top of the tree, after the
#                                 workflows have filled dist/)
set -euo pipefail
source=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
copy=$scratch/elsewhere/qelt_conf
mkdir -p "$copy/dist"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
(
  cd "$copy"
  export SOURCE_DATE_EPOCH TZ=Pacific/Chatham QELT_CONF_SOURCE_COMMIT
  SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
  QELT_CONF_SOURCE_COMMIT=$(git -C "$source" rev-parse HEAD)
  # Each workflow's steps but its tests, which have run on these sources in
  # this tree: the bytes are what is compared here. A release workflow's
  # steps are the presets of its own name. The workflows build side by
  # side, each in its own tree, and package one at a time: each packaging
  # rewrites the sums and the SBOM over all of dist/.
  pids=()
  for workflow in "$@"; do
    { cmake --preset "$workflow" && cmake --build --preset "$workflow" &&
      flock "$scratch/dist.lock" cpack --preset "$workflow"; } >"$copy/$workflow.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { cat "$copy/${*:i+1:1}.log"; failed=1; }
  done
  exit $failed
)
status=0
if [ "$(cd dist && ls)" != "$(cd "$copy/dist" && ls)" ]; then
  echo "FAIL: the copy's dist/ holds other files:" >&2
  diff <(cd dist && ls) <(cd "$copy/dist" && ls) >&2
  status=1
fi
for name in $(cd dist && ls); do
  cmp -s "dist/$name" "$copy/dist/$name" || { echo "FAIL: $name differs" >&2; status=1; }
done
[ "$status" = 0 ] && echo "identical: $(cd "$copy/dist" && ls | tr '\n' ' ')"
exit $status
