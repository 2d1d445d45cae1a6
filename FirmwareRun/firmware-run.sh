#!/usr/bin/env bash
# Runs the driver under the firmware's real SMM core: boots QEMU's q35 machine with SMM on
# the firmware images the build made (the firmware's Secure Boot code image with the
# driver, the probe driver and one board-data PEIM inserted), several boots at once, each
# headless with both serial ports in files, a monitor socket and the write watch; ends each
# boot itself once its outcome is known (or after --timeout seconds) and prints one report
# per run beside the emulator's report of the same scenario.
#
#   FirmwareRun/firmware-run.sh [--no-build] [--timeout SECONDS] [RUN...]
#   runs: typical missing-hob-1 missing-hob-2 missing-hob-3 (default: all)
# Exit status: 0 every run passed its checks, 1 a run failed, 2 an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}

all_runs=(typical missing-hob-1 missing-hob-2 missing-hob-3)
build_first=1 timeout=120 runs=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build_first=0 ;;
    --timeout) [ $# -ge 2 ] || { echo "firmware-run: --timeout needs seconds" >&2; exit 2; }
               timeout=$2; shift ;;
    --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "firmware-run: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) case " ${all_runs[*]} " in *" $1 "*) runs+=("$1") ;;
         *) echo "firmware-run: unknown run $1 (${all_runs[*]})" >&2; exit 2 ;; esac ;;
  esac
  shift
done
[ ${#runs[@]} -gt 0 ] || runs=("${all_runs[@]}")
case $timeout in ''|*[!0-9]*) echo "firmware-run: --timeout $timeout is not a whole number of seconds" >&2; exit 2 ;; esac

if [ $build_first -eq 1 ]; then
  "$root/scripts/setup.sh"
  cmake --build "$build"
fi

vars=/usr/share/OVMF/OVMF_VARS_4M.fd
plugin=$build/FirmwareRun/WriteWatch/libqemu-write-watch.so
# q35 with 512 MiB puts its 16 MiB TSEG at the top of low memory; the probe's SMM Access2
# ranges are checked against this in each report.
memory=512M smram=0x1F000000-0x20000000
for f in "$vars" "$plugin" "$build/Orvalisk.efi" "$build/Host/Emulator/orvalisk-emu" "$build/FirmwareRun/Report/orvalisk-fwreport"; do
  [ -e "$f" ] || { echo "firmware-run: $f is missing (build first, or install ovmf)" >&2; exit 2; }
done
command -v qemu-system-x86_64 >/dev/null || { echo "firmware-run: qemu-system-x86_64 not installed" >&2; exit 2; }
command -v socat >/dev/null || { echo "firmware-run: socat not installed" >&2; exit 2; }

variant_of() { case $1 in typical) echo typical ;; missing-hob-*) echo "omit-${1#missing-hob-}" ;; esac; }

monitor() {  # monitor DIR COMMAND: one HMP command on the run's monitor socket
  printf '%s\n' "$2" | socat -t 2 - "UNIX-CONNECT:$1/monitor.sock" 2>/dev/null || true
}

# boot RUN DIR: one boot, ended by the probe's last line, the SMM exception handler's
# last line, QEMU exiting, or the time-out; leaves outcome.txt in DIR.
boot() {
  local run=$1 dir=$2 image stop=timeout start pid
  image=$build/Firmware/OVMF-$(variant_of "$run").fd
  [ -e "$image" ] || { echo "stop=missing-image seconds=0" >"$dir/outcome.txt"; return; }
  cp "$vars" "$dir/vars.fd"
  : >"$dir/com1.txt"
  start=$(date +%s%N)
  qemu-system-x86_64 -machine q35,smm=on,accel=tcg -m "$memory" \
    -global driver=cfi.pflash01,property=secure,value=on \
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$image" \
    -drive "if=pflash,format=raw,unit=1,file=$dir/vars.fd" \
    -display none -nodefaults -no-reboot \
    -serial "file:$dir/com1.txt" -serial "file:$dir/com2.txt" \
    -monitor "unix:$dir/monitor.sock,server=on,wait=off" \
    -plugin "$plugin,code=$smram,out=$dir/writes.txt" >"$dir/qemu.log" 2>&1 &
  pid=$!
  local polls
  for ((polls = timeout * 5; polls > 0; polls--)); do
    if grep -qa '^DataBlockProbeSmm: done' "$dir/com1.txt"; then stop=probe-done; break; fi
    if grep -qa '^!!!! Find image based on IP' "$dir/com1.txt"; then stop=exception; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then stop=exited; break; fi
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    monitor "$dir" "info registers" >"$dir/monitor.txt"
    monitor "$dir" quit >/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  local tenths=$((($(date +%s%N) - start) / 100000000))
  echo "stop=$stop seconds=$((tenths / 10)).$((tenths % 10))" >"$dir/outcome.txt"
}

out=$build/firmware-runs
mkdir -p "$out"
for run in "${runs[@]}"; do
  rm -rf "${out:?}/$run" && mkdir -p "$out/$run"
  boot "$run" "$out/$run" &
done
wait

status=0
for run in "${runs[@]}"; do
  dir=$out/$run scenario=() expect=success
  if [ "$run" != typical ]; then
    scenario=(--scenario "$root/Host/Emulator/scenarios/$run.json") expect=breakpoint
  fi
  # The emulator's verdict is its own test's business; here only its report counts.
  "$build/Host/Emulator/orvalisk-emu" --image "$build/Orvalisk.efi" "${scenario[@]}" --json >"$dir/emulator.json" || true
  rc=0
  "$build/FirmwareRun/Report/orvalisk-fwreport" --name "$run" --run "$dir" --emulator "$dir/emulator.json" \
    --expect "$expect" --watched "$smram" --map "$build/Orvalisk.map" || rc=$?
  if [ $rc -ge 2 ]; then status=2; elif [ $rc -ne 0 ] && [ $status -eq 0 ]; then status=1; fi
  echo
done
exit $status
