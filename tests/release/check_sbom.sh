#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The SBOM in DIST, checked by sbom/check_sbom.js with CycloneDX's own
# library and schemas. npm installs them into a scratch directory at exactly
# the versions and digests of sbom/package-lock.json, and runs none of their
# install scripts.
#
#   check_sbom.sh DIST VERSION
set -euo pipefail
dist=$(cd "$1" && pwd) version=$2
here=$(cd "$(dirname "$0")/sbom" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/package.json" "$here/package-lock.json" "$here/check_sbom.js" "$work/"
(cd "$work" && npm ci --omit=optional --ignore-scripts --no-audit --no-fund --loglevel=error) >"$work/npm.log" 2>&1 ||
  { cat "$work/npm.log" >&2; echo "FAIL: npm could not install the SBOM check's validator" >&2; exit 1; }
node "$work/check_sbom.js" "$dist" "$version"
