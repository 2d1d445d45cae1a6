#!/usr/bin/env bash
# A checkout at a path of 150 characters and more boots as any other: a clone of the
# committed tree, its build folder holding the images this build made, one boot of the
# typical load. Then the one-line refusal when even the private socket folder is too long.
#   long-path.sh CHECKOUT BUILD
set -euo pipefail
checkout=$1 build=$2
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
long=$top
while [ ${#long} -lt 150 ]; do long=$long/a-checkout-folder-with-a-long-name; done
mkdir -p "$(dirname "$long")"
git clone -q "$checkout" "$long"
mkdir "$long/build"
for item in Orvalisk.efi Orvalisk.map Firmware Host FirmwareRun; do ln -s "$build/$item" "$long/build/$item"; done

rc=0
ORVALISK_BUILD=$long/build "$long/FirmwareRun/firmware-run.sh" --no-build typical >"$top/report.txt" 2>&1 || rc=$?
run=$(readlink -f "$long/build/firmware-runs/last")/typical
if [ $rc -ne 0 ] || ! grep -q '^outcome: PASS' "$top/report.txt" || ! [ -s "$run/writes.txt" ]; then
  cat "$top/report.txt"
  echo "FAIL: the typical boot from $long (exit $rc)"
  exit 1
fi
echo "ok: booted from a checkout at a ${#long}-character path; run folder $run (${#run} characters)"

# Sockets go to the temporary folder: one there too long is refused in one line, naming it.
deep=$long/temporary-folder-that-is-itself-too-long-for-a-socket
mkdir -p "$deep"
rc=0
TMPDIR=$deep ORVALISK_BUILD=$long/build "$long/FirmwareRun/firmware-run.sh" --no-build typical >"$top/refusal.txt" 2>&1 || rc=$?
if [ $rc -ne 2 ] || [ "$(wc -l <"$top/refusal.txt")" -ne 1 ] ||
   ! grep -q "^firmware-run: monitor socket $deep/orvalisk\.[^ ]*/typical\.sock is [0-9]* bytes; UNIX socket paths must be shorter than 108 bytes" "$top/refusal.txt"; then
  cat "$top/refusal.txt"
  echo "FAIL: a socket folder past the limit should be refused in one line (exit $rc)"
  exit 1
fi
[ -z "$(ls -A "$deep")" ] || { echo "FAIL: the refused run left $(ls "$deep") in $deep"; exit 1; }
echo "ok: $(cat "$top/refusal.txt")"
