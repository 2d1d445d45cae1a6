#!/usr/bin/env bash
# The firmware a run is given: a code image without an SMM core is refused in one line
# before anything boots, orvalisk-fw warns in one line when an SMM driver goes into such an
# image (and still inserts it), reads the PEI core's machine type the PEIM is built for,
# and an unknown core, alone or among several, is refused naming the table's.
#   firmware-choice.sh CHECKOUT BUILD NO-SMM-CODE SMM-CODE
set -euo pipefail
checkout=$1 build=$2 no_smm=$3 with_smm=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fw=$build/Host/FirmwareVolume/orvalisk-fw
fail() { echo "FAIL: $*"; exit 1; }

rc=0
ORVALISK_BUILD=$build "$checkout/FirmwareRun/firmware-run.sh" --no-build --firmware-code "$no_smm" typical \
  >"$work/out" 2>"$work/err" || rc=$?
[ $rc -eq 2 ] || fail "a code image without an SMM core: exit $rc, not 2"
{ [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "has no SMM core" "$work/err"; } ||
  fail "a code image without an SMM core is not refused in one line: $(cat "$work/err")"
! [ -s "$work/out" ] || fail "the refused run printed: $(cat "$work/out")"

"$fw" insert "$no_smm" --volume DXEFV "$build/Orvalisk.ffs" -o "$work/no-smm.fd" 2>"$work/err" ||
  fail "insert into $no_smm: $(cat "$work/err")"
{ [ "$(wc -l <"$work/err")" -eq 1 ] &&
  grep -q "warning: .* has no SMM core: the smm driver .*Orvalisk.ffs is never dispatched" "$work/err"; } ||
  fail "no one-line warning for an SMM driver put into firmware without an SMM core: $(cat "$work/err")"
[ -s "$work/no-smm.fd" ] || fail "the insertion with a warning wrote no image"
"$fw" insert "$with_smm" --volume DXEFV "$build/Orvalisk.ffs" -o "$work/smm.fd" 2>"$work/err" ||
  fail "insert into $with_smm: $(cat "$work/err")"
! [ -s "$work/err" ] || fail "a warning for firmware that has an SMM core: $(cat "$work/err")"

"$fw" cores "$with_smm" >"$work/cores"
{ grep -Eq '^pei-core +(IA32|X64) ' "$work/cores" && grep -Eq '^smm-core +X64 .* PiSmmCore$' "$work/cores"; } ||
  fail "orvalisk-fw cores $with_smm: $(cat "$work/cores")"
"$fw" cores "$no_smm" | grep -q '^smm-core' && fail "orvalisk-fw cores lists an SMM core in $no_smm"

rc=0
ORVALISK_BUILD=$build "$checkout/FirmwareRun/firmware-run.sh" --no-build --core no-such-core typical 2>"$work/err" || rc=$?
{ [ $rc -eq 2 ] && grep -q "unknown core no-such-core (debian12 " "$work/err"; } || fail "an unknown core: exit $rc, $(cat "$work/err")"
rc=0
ORVALISK_BUILD=$build "$checkout/FirmwareRun/firmware-run.sh" --no-build --core debian12,no-such-core typical \
  >"$work/out" 2>"$work/err" || rc=$?
{ [ $rc -eq 2 ] && grep -q "unknown core 'no-such-core' in --core debian12,no-such-core" "$work/err"; } ||
  fail "an unknown core among several: exit $rc, $(cat "$work/err")"
! [ -s "$work/out" ] || fail "a list with an unknown core booted: $(cat "$work/out")"
echo "firmware choice: refusals, warning and core listing as expected"
