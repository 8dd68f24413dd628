#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Signed checksums, as their maintainer makes them and a user checks them,
# with an OpenPGP key made here: the package step of the release build BUILD
# run again with the signing variables set, into a dist/ of its own. The
# user's check from the README must pass, and fail once one byte of
# SHA256SUMS changes; a wrong passphrase must fail the package step, naming
# it, and leave no signature.
#
#   check_signed_sums.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
. "$(dirname "$0")/../lib.sh"
on_exit='gpgconf --homedir "$work/maker" --kill all 2>/dev/null
gpgconf --homedir "$work/user" --kill all 2>/dev/null'
take_scratch

mkdir -m 700 "$work/maker" "$work/user"
maker=(gpg --homedir "$work/maker" --batch --pinentry-mode loopback --passphrase 'a pass phrase')
"${maker[@]}" --quick-gen-key "qelt_conf test signer <signer@example.org>" ed25519 sign never 2>/dev/null
"${maker[@]}" --armor --export-secret-keys >"$work/secret.asc"
"${maker[@]}" --armor --export >"$work/public.asc"
package() { # dist directory, passphrase
  QELT_CONF_SIGN_GPG_KEY=$work/secret.asc QELT_CONF_SIGN_GPG_PASSPHRASE=$2 \
    cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$1.cpack" -D CPACK_QELT_DIST_DIR="$1"
}

package "$work/signed" 'a pass phrase' >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
# The README's check, word for word.
(
  cd "$work/signed"
  gpg --homedir "$work/user" --batch --import "$work/public.asc" 2>/dev/null
  gpg --homedir "$work/user" --batch --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null
  sha256sum -c SHA256SUMS >/dev/null
) || fail "the signed checksums do not verify"
first=$(head -c 1 "$work/signed/SHA256SUMS")
other=0
[ "$first" = 0 ] && other=1
sed -i "1s/^./$other/" "$work/signed/SHA256SUMS"
! gpg --homedir "$work/user" --batch --verify "$work/signed/SHA256SUMS.asc" \
  "$work/signed/SHA256SUMS" 2>/dev/null || fail "a changed SHA256SUMS still verifies"

if package "$work/refused" 'not the pass phrase' >"$work/log" 2>&1; then
  fail "a wrong passphrase did not fail the package step"
fi
grep -q 'wrong passphrase' "$work/log" || fail "the failure does not name the cause: $(cat "$work/log")"
[ ! -e "$work/refused/SHA256SUMS.asc" ] || fail "a failed signing left a signature"
[ "$status" = 0 ] && echo "SHA256SUMS signed and verified, and a change to it caught"
exit $status
