#!/bin/bash
# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# The module and the tool carry Debian's hardening: immediate binding,
# read-only relocations after start-up, a stack that cannot execute, and
# compiled with the stack protector, stack-clash protection and control-flow
# protection (CET on x86, PAC and BTI on arm64), as the DWARF producer string
# records (read from the split-off debug file where there is one).
#
#   check_hardening.sh READELF MODULE TOOL
set -uo pipefail
readelf=$1
. "$(dirname "$0")/lib.sh"

for binary in "$2" "$3"; do
  name=$(basename "$binary")
  "$readelf" -dW "$binary" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    fail "$name is not bound immediately (-z now)"
  headers=$("$readelf" -lW "$binary")
  grep -q GNU_RELRO <<<"$headers" || fail "$name has no GNU_RELRO segment (-z relro)"
  stack=$(awk '$1 == "GNU_STACK" {print $7}' <<<"$headers")
  [ "$stack" = RW ] || fail "$name has a stack that is '$stack', not RW (-z noexecstack)"

  debug=$binary
  [ -f "$binary.debug" ] && debug=$binary.debug
  producer=$("$readelf" --debug-dump=info "$debug" 2>/dev/null | grep -m 1 DW_AT_producer)
  want=(-fstack-protector-strong -fstack-clash-protection)
  machine=$("$readelf" -h "$binary" | sed -n 's/^ *Machine: *//p')
  case $machine in
    *X86-64* | *80386*) want+=(-fcf-protection) ;;
    *AArch64*) want+=(-mbranch-protection=standard) ;;
  esac
  for flag in "${want[@]}"; do
    [[ $producer == *" $flag"* ]] || fail "$name was not compiled with $flag: $producer"
  done
done

# Debian's own judgement, where devscripts is installed. No binary linked
# against Debian 12's C runtime start files can show control-flow
# protection, which they lack; and the module has no function that the stack
# protector or fortification would instrument (see docs/hardening.md).
if command -v hardening-check >/dev/null; then
  hardening-check --nocfprotection "$3" || fail "hardening-check: $3"
  hardening-check --nocfprotection --nostackprotector --nofortify "$2" ||
    fail "hardening-check: $2"
fi
exit $status
