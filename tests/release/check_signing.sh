#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Signing a Windows release, as its maintainer would, with a certificate made
# here: the package step of the release build BUILD run again with the
# signing variables set, into a dist/ of its own. Each signed binary must
# verify, be the unsigned release (DIST) plus a signature by the check that
# the README gives, and the signed DLL must pass the contract under wine. A
# wrong password must fail the package step and leave no archive behind.
#
#   check_signing.sh BUILD DIST win32|win32-stdcall|win64 VERSION
set -euo pipefail
build=$(cd "$1" && pwd) dist=$(cd "$2" && pwd) arch=$3 version=$4
. "$(dirname "$0")/../lib.sh"
fail_label=$arch
take_scratch

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=qelt_conf test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.p12" \
  -passout pass:'a pass phrase'
package() { # dist directory, password; cpack works beside that directory
  QELT_CONF_SIGN_PKCS12=$work/signer.p12 QELT_CONF_SIGN_PASSWORD=$2 \
    cpack --config "$build/CPackConfig.cmake" -B "$1.cpack" -D CPACK_QELT_DIST_DIR="$1"
}

package "$work/signed" 'a pass phrase' >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
mkdir "$work/unsigned" "$work/run"
unzip -q "$work/signed/qelt_conf-$version-$arch.zip" -d "$work/run"
unzip -q "$dist/qelt_conf-$version-$arch.zip" -d "$work/unsigned"
for binary in qelt_conf.dll qelt-getkey.exe; do
  signed=$work/run/bin/$binary
  osslsigncode verify -CAfile "$work/cert.pem" -in "$signed" >"$work/verify" 2>&1 ||
    fail "$binary does not verify: $(cat "$work/verify")"
  # The README's check, word for word.
  osslsigncode remove-signature -in "$signed" -out "$work/stripped" >/dev/null &&
    cmp "$work/stripped" "$work/unsigned/bin/$binary" ||
    fail "$binary without its signature is not the unsigned release"
  rm -f "$work/stripped"
done

# The contract suite, with the signed DLL beside it; the suites' test-only
# copies of the DLL are left out, their test-only helper is not.
cp "$build/module_test.exe" "$build/probe_host.exe" "$build/late_caller.dll" "$work/run/bin/"
wine "$work/run/bin/module_test.exe" --gtest_brief=1 \
  --gtest_filter=-Module.LoadsAndAnswersWhateverTheAllocatorDoes:Module.LoadsWithoutAnEnvironmentBlock \
  >"$work/log" 2>&1 ||
  fail "the signed DLL fails the contract: $(tr -d '\r' <"$work/log")"

if package "$work/refused" 'not the pass phrase' >"$work/log" 2>&1; then
  fail "a wrong password did not fail the package step"
fi
grep -q 'Wrong password' "$work/log" || fail "the failure does not name the password: $(cat "$work/log")"
[ -z "$(ls -A "$work/refused" 2>/dev/null)" ] || fail "a failed signing left $(ls "$work/refused")"
[ -z "$(find "$work/refused.cpack" -name '*.zip' -size +1k)" ] ||
  fail "a failed signing left a zip with content: $(find "$work/refused.cpack" -name '*.zip')"
[ "$status" = 0 ] && echo "signed and verified: qelt_conf.dll qelt-getkey.exe ($arch)"
exit $status
