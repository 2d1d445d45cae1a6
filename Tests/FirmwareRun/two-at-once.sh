#!/usr/bin/env bash
# Two firmware runs at once in one build folder each keep their own run folder: both pass,
# neither touches the other's files, and firmware-runs/last names one of them.
#   two-at-once.sh CHECKOUT BUILD
set -euo pipefail
checkout=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A build folder of its own over this build's images, so other boots the test run makes at
# the same time do not move firmware-runs/last.
mkdir "$work/build"
for item in Orvalisk.efi Orvalisk.map Firmware Host FirmwareRun; do ln -s "$build/$item" "$work/build/$item"; done
build=$work/build
for i in 1 2; do
  ORVALISK_BUILD=$build "$checkout/FirmwareRun/firmware-run.sh" --no-build typical >"$work/$i.txt" 2>&1 &
  pids[i]=$!
done
status=0
for i in 1 2; do
  rc=0
  wait "${pids[i]}" || rc=$?
  folder[i]=$(sed -n 's/^run folders: \([^ ]*\) .*/\1/p' "$work/$i.txt")
  if [ $rc -ne 0 ] || ! grep -q '^outcome: PASS' "$work/$i.txt" || [ -z "${folder[i]}" ]; then
    cat "$work/$i.txt"
    echo "FAIL: run $i of two at once (exit $rc)"
    status=1
  fi
done
[ $status -eq 0 ] || exit 1
[ "${folder[1]}" != "${folder[2]}" ] || { echo "FAIL: both runs used ${folder[1]}"; exit 1; }
last=$(readlink -f "$build/firmware-runs/last")
case $last in "${folder[1]}"|"${folder[2]}") ;; *) echo "FAIL: firmware-runs/last is $last, neither run"; exit 1 ;; esac
echo "ok: two runs at once, in ${folder[1]} and ${folder[2]}"
