#!/usr/bin/env bash
# The same firmware runs on several cores (firmware-run.sh --core NAME,NAME or --core all
# hands over here): one firmware-run per core, a few side by side, then one table per run
# across the cores beside the emulator's expectation, with the differences and their
# causes. A core this machine cannot have is named with its reason and left out.
#
#   FirmwareRun/across-cores.sh CORES [firmware-run arguments, --core left out]
# CORES is NAME,NAME,... or "all" (every core of FirmwareRun/cores.txt). Each core's own
# reports are in its run folder (report.txt). The last line counts the runs of every core:
# "N passed, M failed". Exit status: 0 every run passed on every core that could be had, 1 a
# run failed or the cores differ, 2 an error, 3 no core could be had.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${ORVALISK_BUILD:-$root/build}")
me=firmware-run
[ $# -ge 1 ] || { echo "$me: across-cores.sh CORES [ARGS...]" >&2; exit 2; }
wanted=$1
shift
if [ "$wanted" = all ]; then
  mapfile -t cores < <("$root/FirmwareRun/core.sh" names)
else
  IFS=, read -r -a cores <<<"$wanted"
fi
known=$("$root/FirmwareRun/core.sh" names)
for core in "${cores[@]}"; do
  grep -qxF -- "$core" <<<"$known" ||
    { echo "$me: unknown core '$core' in --core $wanted ($(paste -sd' ' <<<"$known"), or all)" >&2; exit 2; }
done
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --core) shift ;;
    --no-build) ;;
    *) args+=("$1") ;;
  esac
  shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvalisk-cores.XXXXXX")
trap 'rm -rf "$work"' EXIT
# About five boots per core: as many cores at once as the machine has room for.
at_once=$(($(nproc) / 5))
[ "$at_once" -ge 1 ] || at_once=1
pids=()
for core in "${cores[@]}"; do
  [ -n "$core" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  ORVALISK_RUN_FOLDER_FILE=$work/$core.folder "$root/FirmwareRun/firmware-run.sh" --no-build --core "$core" "${args[@]}" \
    >"$work/$core.out" 2>"$work/$core.err" &
  pids+=($!)
done
status=0 folders=() had=0 passed=0 failed=0
for i in "${!pids[@]}"; do
  core=${cores[$i]} rc=0
  wait "${pids[$i]}" || rc=$?
  folder=$(cat "$work/$core.folder" 2>/dev/null || true)
  if [ $rc -eq 3 ]; then
    echo "$core: cannot be had on this machine: $(tail -n 1 "$work/$core.err")"
    continue
  fi
  had=$((had + 1))
  [ -z "$folder" ] || cp "$work/$core.out" "$folder/report.txt"
  if [ -z "$folder" ] || [ "$rc" -ge 2 ]; then
    # An error (or a run the harness failed): its own words, and the table still has the rest.
    echo "$core: exit $rc: $(grep -v '^$' "$work/$core.err" | tail -n 1 || true)"
  fi
  [ -n "$folder" ] || { status=2; continue; }
  folders+=("$folder")
  # The core's own count: its closing "N passed, M failed" line, else its runs' outcome lines.
  core_passed="" core_failed=""
  read -r core_passed core_failed < <(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$work/$core.out" | tail -n 1) ||
    true
  if [ -z "${core_passed:-}" ]; then
    core_passed=$(grep -c '^outcome: PASS' "$work/$core.out" || true)
    core_failed=$(($(grep -c '^outcome: ' "$work/$core.out" || true) - core_passed))
  fi
  passed=$((passed + core_passed)) failed=$((failed + core_failed))
  printf '%s: %s of %s runs passed, %s\n' "$core" "$core_passed" $((core_passed + core_failed)) "$folder"
  if [ $rc -ge 2 ]; then status=2; elif [ $rc -eq 1 ] && [ $status -eq 0 ]; then status=1; fi
done
[ $had -gt 0 ] || { echo "$me: none of the cores ($wanted) can be had on this machine" >&2; exit 3; }
echo
if [ ${#folders[@]} -gt 0 ]; then
  rc=0
  watched=$(sed -n 's/^watched=//p' "${folders[0]}/core.txt")
  "$build/FirmwareRun/Report/orvalisk-fwtable" --watched "$watched" --map "$build/Orvalisk.map" "${folders[@]}" || rc=$?
  if [ $rc -ge 2 ]; then status=2; elif [ $rc -eq 1 ] && [ $status -eq 0 ]; then status=1; fi
fi
echo "$passed passed, $failed failed"
exit $status
