#!/usr/bin/env bash
# A firmware run of a scenario file whose own expectation fails in the emulator: the boot
# itself goes as the typical one does, yet the run fails, its checks show the scenario's
# verdict with the failing line, and the closing count says so.
#   scenario-verdict.sh CHECKOUT BUILD
set -euo pipefail
checkout=$1 build=$2
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
echo '{"description": "the typical load, expected to fail", "expect": {"status": "EFI_NOT_FOUND"}}' >"$top/wrong-expect.json"
rc=0
ORVALISK_BUILD=$build "$checkout/FirmwareRun/firmware-run.sh" --no-build --scenario "$top/wrong-expect.json" \
  >"$top/report.txt" 2>&1 || rc=$?
fail() { cat "$top/report.txt"; echo "FAIL: $*"; exit 1; }
[ $rc -eq 1 ] || fail "exit status $rc, expected 1"
grep -qF "  [FAIL] the scenario's own expectation, in the emulator: FAIL" "$top/report.txt" || fail "no scenario verdict"
grep -qF "         status EFI_SUCCESS, expected EFI_NOT_FOUND" "$top/report.txt" || fail "no failing verdict line"
grep -qF "  [ok] the probe driver ran to its end" "$top/report.txt" || fail "the boot itself did not go as the typical one"
grep -q '^outcome: FAIL (1 checks)$' "$top/report.txt" || fail "the outcome is not FAIL on the verdict alone"
[ "$(tail -n 1 "$top/report.txt")" = "0 passed, 1 failed" ] || fail "the last line is not the count"
echo "ok: $(grep -F "the scenario's own expectation" "$top/report.txt")"
