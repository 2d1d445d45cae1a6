#!/usr/bin/env bash
# Runs the driver under the firmware's real SMM core: boots QEMU's q35 machine with SMM on
# the firmware images the build made (the firmware's Secure Boot code image with the
# driver, the probe driver and one board-data PEIM inserted), several boots at once, each
# headless with both serial ports in files, a monitor socket and the write watch; ends each
# boot itself once its outcome is known (or after --timeout seconds) and prints one report
# per run beside the emulator's report of the same scenario.
#
#   FirmwareRun/firmware-run.sh [--no-build] [--timeout SECONDS] [FIRMWARE] [--scenario FILE]... [RUN...]
#   FirmwareRun/firmware-run.sh --gdb PORT [--debug-image] [FIRMWARE] [--scenario FILE | RUN]
#   runs: typical missing-hob-1 missing-hob-2 missing-hob-3 print-mask (default: all)
#   FIRMWARE: --core NAME (FirmwareRun/cores.txt: debian12, the default, debian13,
#                    debian13-strictnx, edk2-source, edk2-source-heapguard;
#                    FirmwareRun/core.sh list shows which this machine has; several as
#                    NAME,NAME or "all": the runs on each, then one table across them),
#             or --firmware-code FILE [--firmware-vars FILE]
#   --images DIR     boot the fixed runs on DIR's firmware images as they are: images that
#                    already carry the driver, the probe and a board-data PEIM (OVMF-typical.fd,
#                    OVMF-omit-N.fd, OVMF_VARS.fd), compared with the emulator's run of
#                    DIR/Orvalisk.efi (scripts/edk2.sh ovmf-path --modules: docs/edk2.md)
#   --scenario FILE  also boot that emulator scenario (its HOBs and print-level mask); its
#                    firmware image is made for the run. Devices and SMM core knobs are refused.
#   --gdb PORT       boot one machine with a debugger's port on 127.0.0.1:PORT (0: any free
#                    port), stop it just before the driver's entry point runs, print where
#                    the driver was loaded and the debugger's commands, and wait.
#   --debug-image    boot the debug build of the driver (build/debug/Orvalisk.efi: the same
#                    sources unoptimised, so a debugger shows locals) in place of the shipped one.
# Each invocation's files are in build/firmware-runs/<time>-<id>/<run>/; build/firmware-runs/last
# names the latest. Each run's checks begin with its scenario's own verdict in the emulator
# (the scenario file's expect): a run passes when both pass. The last line is
# "N passed, M failed". Exit status: 0 every run passed, 1 a run failed, 2 an error,
# 3 the core asked for cannot be had on this machine (the reason in one line).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${ORVALISK_BUILD:-$root/build}")
me=firmware-run
# shellcheck source=FirmwareRun/run-folders.sh
. "$root/FirmwareRun/run-folders.sh"

fixed_runs=(typical missing-hob-1 missing-hob-2 missing-hob-3 print-mask)
build_first=1 timeout=120 runs=() scenarios=() gdb_port="" debug_image=0
core=debian12 firmware_code="" firmware_vars="" images="" all_args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    --no-build) build_first=0 ;;
    --debug-image) debug_image=1 ;;
    --timeout|--scenario|--gdb|--core|--firmware-code|--firmware-vars|--images)
      [ $# -ge 2 ] || { echo "$me: $1 needs a value" >&2; exit 2; }
      case $1 in
        --timeout) timeout=$2 ;;
        --scenario) [ -f "$2" ] || { echo "$me: --scenario $2: no such file" >&2; exit 2; }
                    scenarios+=("$(cd -- "$(dirname -- "$2")" && pwd)/$(basename -- "$2")") ;;
        --gdb) gdb_port=$2 ;;
        --core) core=$2 ;;
        --firmware-code) firmware_code=$2 ;;
        --firmware-vars) firmware_vars=$2 ;;
        --images) images=$(realpath -m "$2") ;;
      esac
      shift ;;
    --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "$me: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) case " ${fixed_runs[*]} " in *" $1 "*) runs+=("$1") ;;
         *) echo "$me: unknown run $1 (${fixed_runs[*]}, or --scenario FILE)" >&2; exit 2 ;; esac ;;
  esac
  shift
done
case $timeout in ''|*[!0-9]*) echo "$me: --timeout $timeout is not a whole number of seconds" >&2; exit 2 ;; esac
if [ -n "$gdb_port" ]; then
  case $gdb_port in ''|*[!0-9]*) echo "$me: --gdb $gdb_port is not a port number" >&2; exit 2 ;; esac
  [ "$gdb_port" -le 65535 ] || { echo "$me: --gdb $gdb_port is not a port number" >&2; exit 2; }
  [ $((${#runs[@]} + ${#scenarios[@]})) -le 1 ] || { echo "$me: --gdb boots one machine: give one RUN or one --scenario" >&2; exit 2; }
  case $core in *,*|all) echo "$me: --gdb boots one machine: give one --core" >&2; exit 2 ;; esac
fi
[ $((${#runs[@]} + ${#scenarios[@]})) -gt 0 ] || runs=("${fixed_runs[@]}")
[ -z "$gdb_port" ] || [ ${#scenarios[@]} -gt 0 ] || [ ${#runs[@]} -gt 0 ] || runs=(typical)

if [ $build_first -eq 1 ]; then
  # The test build (the default folder) needs the tests' packages too; run.sh's release build does not.
  case " ${ORVALISK_CONFIGURE_ARGS:-} " in
    *" -DORVALISK_TESTS=OFF "*) "$root/scripts/setup.sh" --for firmware ;;
    *) "$root/scripts/setup.sh" --for test ;;
  esac
  mkdir -p "$build"
  # Serialised with every other build of this folder (the test command, another run).
  flock "$build/.build.lock" cmake --build "$build" --target firmware-images orvalisk-emu orvalisk-fwreport \
    qemu-write-watch orvalisk-boarddata orvalisk-launch debug-firmware-file >/dev/null
fi

# Several cores: each one's runs by a firmware-run of its own, then one table across them.
case $core in *,*|all) exec "$root/FirmwareRun/across-cores.sh" "$core" "${all_args[@]}" ;; esac
if [ -n "$images" ]; then
  [ ${#scenarios[@]} -eq 0 ] || { echo "$me: --images boots the fixed runs only, not --scenario" >&2; exit 2; }
  for f in OVMF-typical.fd OVMF_VARS.fd Orvalisk.efi; do
    [ -f "$images/$f" ] || { echo "$me: --images $images: $f is missing" >&2; exit 2; }
  done
  firmware_code=$images/OVMF-typical.fd firmware_vars=$images/OVMF_VARS.fd
fi
# shellcheck source=FirmwareRun/core-select.sh
. "$root/FirmwareRun/core-select.sh"
select_core "$core" "$firmware_code" "$firmware_vars" || exit $?
vars=$core_vars
plugin=$build/FirmwareRun/WriteWatch/libqemu-write-watch.so
make_image=$build/Firmware/make-board-image.sh
emulator=$build/Host/Emulator/orvalisk-emu
# Every QEMU and the debugger relay start through it: they end with this script, even one
# killed with -9 (see FirmwareRun/Launch/Launch.cpp).
launch=$build/FirmwareRun/Launch/orvalisk-launch
# q35 with 512 MiB puts its 16 MiB TSEG at the top of low memory; the probe's SMM Access2
# ranges are checked against this in each report.
memory=512M smram=0x1F000000-0x20000000
# The driver every run boots: the shipped image, or its debug build. The runs compare it
# with the emulator's run of the same image.
driver=$build/Orvalisk.efi driver_args=()
[ $debug_image -eq 0 ] || driver=$build/debug/Orvalisk.efi driver_args=(--driver "$build/debug/Orvalisk.ffs")
# Images that carry their own driver: the emulator's side of each report runs that one.
[ -z "$images" ] || driver=$images/Orvalisk.efi
for f in "$vars" "$plugin" "$make_image" "$driver" "${driver_args[@]:1}" "$emulator" "$launch" "$build/FirmwareRun/Report/orvalisk-fwreport"; do
  [ -e "$f" ] || { echo "$me: $f is missing (build first, or install ovmf)" >&2; exit 2; }
done
for tool in qemu-system-x86_64 python3; do
  command -v "$tool" >/dev/null || { echo "$me: $tool is not installed (run scripts/setup.sh --for firmware)" >&2; exit 2; }
done

# A scenario file QEMU's board cannot follow is refused before anything boots.
if [ ${#scenarios[@]} -gt 0 ]; then
  check=$(mktemp -d)
  for file in "${scenarios[@]}"; do
    "$build/FirmwareRun/BoardData/orvalisk-boarddata" hobs --firmware --scenario "$file" -o "$check/BoardDataHobs.h" ||
      { rm -rf "$check"; exit 2; }
  done
  rm -rf "$check"
fi

# UNIX sockets live in a short private folder of their own: a socket's path must be
# shorter than 108 bytes, and a checkout's build folder may be anywhere.
sockets=$(mktemp -d "${TMPDIR:-/tmp}/orvalisk.XXXXXX")
# Ending early (Ctrl-C, a test's kill) ends this invocation's machines too.
cleanup() {
  local file pid
  for file in "${out:-/nonexistent}"/*/qemu.pid; do
    [ -e "$file" ] || continue
    pid=$(cat "$file")
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = qemu-system-x86 ] && kill "$pid" 2>/dev/null
  done
  rm -rf "$sockets"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
socket_for() {  # socket_for RUN: the monitor socket's path, refused when too long
  local path=$sockets/$1.sock
  if [ "$(printf '%s' "$path" | wc -c)" -ge 108 ]; then
    echo "$me: monitor socket $path is $(printf '%s' "$path" | wc -c) bytes; UNIX socket paths must be shorter than 108 bytes (set TMPDIR to a shorter folder)" >&2
    exit 2
  fi
  echo "$path"
}
# A value inside a QEMU option: commas are doubled.
opt() { printf '%s' "${1//,/,,}"; }

monitor() {  # monitor RUN COMMAND: one HMP command on the run's monitor socket, its answer
  python3 "$root/FirmwareRun/monitor.py" "$sockets/$1.sock" "$2" || true
}

# The emulator scenario behind each fixed run (print-mask is a scenario of the firmware run's own).
scenario_of() {
  case $1 in
    typical) ;;
    print-mask) echo "$root/FirmwareRun/scenarios/print-mask.json" ;;
    *) echo "$root/Host/Emulator/scenarios/$1.json" ;;
  esac
}
# The build's image of a fixed run, or "" when the run makes its own.
image_of() {
  if [ -n "$images" ]; then
    case $1 in
      typical) echo "$images/OVMF-typical.fd" ;;
      missing-hob-*) echo "$images/OVMF-omit-${1#missing-hob-}.fd" ;;
    esac
    return
  fi
  case $1 in
    typical) echo "$build/Firmware/OVMF-typical.fd" ;;
    missing-hob-*) echo "$build/Firmware/OVMF-omit-${1#missing-hob-}.fd" ;;
  esac
}

names=() files=()
for run in "${runs[@]}"; do names+=("$run"); files+=("$(scenario_of "$run")"); done
for file in "${scenarios[@]}"; do
  name=$(run_name "$(basename -- "$file" .json)") || exit 2
  base=$name-scenario taken=1
  while case " ${names[*]} " in *" $name "*) true ;; *) false ;; esac; do
    name=$base$([ $taken -eq 1 ] || echo "-$taken") taken=$((taken + 1))
  done
  names+=("$name") files+=("$file")
done
for name in "${names[@]}"; do socket_for "$name" >/dev/null; done

# This invocation's run folder (locked while the run lives; old unlocked ones go), and
# "last" pointing at it (replaced by a rename, so a reader never sees it missing).
runs_root=$build/firmware-runs
claim_run_folder "$runs_root"
ln -sfn "$(basename "$out")" "$runs_root/.last.$$" && mv -T "$runs_root/.last.$$" "$runs_root/last"

for name in "${names[@]}"; do mkdir -p "$out/$name"; done
printf 'name=%s\nabout=%s\nmachine=%s\ncode=%s\nvars=%s\nwatched=%s\n' "$core_name" "$core_about" "$core_machine" \
  "$core_code" "$core_vars" "$smram" >"$out/core.txt"
# ORVALISK_RUN_FOLDER_FILE: where to name this run folder (across-cores.sh reads it).
[ -z "${ORVALISK_RUN_FOLDER_FILE:-}" ] || echo "$out" >"$ORVALISK_RUN_FOLDER_FILE"

# prepare INDEX: the run's firmware image, made from its scenario file where the build has none.
prepare() {
  local name=${names[$1]} file=${files[$1]} dir=$out/${names[$1]} image
  image=$(image_of "$name")
  if [ -n "$images" ] && [ -z "$image" ]; then
    echo "$me: --images $images has no image for $name" >&2
    return 2
  # The build's firmware images hold the shipped driver: with the debug build, or on another
  # core, the run's image is made here from the build's HOB set.
  elif [ -z "$images" ] && [ -n "$image" ] && [ "$file" = "$(scenario_of "$name")" ] &&
       { [ "$core_prebuilt" -eq 0 ] || [ $debug_image -eq 1 ]; }; then
    # The build's HOB set in this core's image, the PEIM built for its PEI phase.
    image=$(basename "$image" .fd)
    "$make_image" --code "$core_code" --machine "$core_machine" "${driver_args[@]}" --variant "${image#OVMF-}" "$dir" ||
      return 2
  elif [ -n "$image" ] && [ "$file" = "$(scenario_of "$name")" ]; then
    [ -e "$image" ] || { echo "$me: $image is missing (build first)" >&2; return 2; }
    ln -s "$image" "$dir/OVMF.fd"
  else
    "$make_image" --code "$core_code" --machine "$core_machine" "${driver_args[@]}" "$file" "$dir" || return 2
  fi
}

# qemu NAME DIR [PLUGIN-ARGS [QEMU-ARGS...]]: starts the run's machine in the background;
# its pid in qemu_pid. PLUGIN-ARGS go on the write watch's option (",name=value...").
qemu() {
  local name=$1 dir=$2 watch=${3:-}
  shift $(($# < 3 ? $# : 3))
  cp "$vars" "$dir/vars.fd"
  : >"$dir/com1.txt"
  "$launch" --owner $$ --remove "$sockets" -- qemu-system-x86_64 -machine q35,smm=on,accel=tcg -m "$memory" \
    -global driver=cfi.pflash01,property=secure,value=on \
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$(opt "$dir/OVMF.fd")" \
    -drive "if=pflash,format=raw,unit=1,file=$(opt "$dir/vars.fd")" \
    -display none -nodefaults -no-reboot \
    -serial "file:$(opt "$dir/com1.txt")" -serial "file:$(opt "$dir/com2.txt")" \
    -monitor "unix:$(opt "$sockets/$name.sock"),server=on,wait=off" \
    -plugin "$(opt "$plugin"),code=$smram,out=$(opt "$dir/writes.txt")$watch" "$@" >"$dir/qemu.log" 2>&1 &
  qemu_pid=$!
  echo "$qemu_pid" >"$dir/qemu.pid"
}

# boot NAME DIR: one boot, ended by the probe's last line, the SMM exception handler's
# last line, QEMU exiting, or the time-out; leaves outcome.txt in DIR.
boot() {
  local name=$1 dir=$2 stop=timeout start pid polls
  start=$(date +%s%N)
  qemu "$name" "$dir"
  pid=$qemu_pid
  for ((polls = timeout * 5; polls > 0; polls--)); do
    if grep -qa '^DataBlockProbeSmm: done' "$dir/com1.txt"; then stop=probe-done; break; fi
    if grep -qa '^!!!! Find image based on IP' "$dir/com1.txt"; then stop=exception; break; fi
    if ! kill -0 "$pid" 2>/dev/null; then stop=exited; break; fi
    sleep 0.2
  done
  if kill -0 "$pid" 2>/dev/null; then
    monitor "$name" "info registers" >"$dir/monitor.txt"
    monitor "$name" quit >/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  local tenths=$((($(date +%s%N) - start) / 100000000))
  echo "stop=$stop seconds=$((tenths / 10)).$((tenths % 10))" >"$dir/outcome.txt"
}

# report INDEX: the emulator's report of the same scenario, then the run's own.
report() {
  local name=${names[$1]} file=${files[$1]} dir=$out/${names[$1]} scenario=() rc=0
  [ -z "$file" ] || scenario=(--scenario "$file")
  # The emulator's verdict on the scenario (its own expect) is in its report; the run's
  # report shows it among its checks and fails when it fails.
  local map=()
  [ ! -f "${driver%.efi}.map" ] || map=(--map "${driver%.efi}.map")
  "$emulator" --image "$driver" "${scenario[@]}" --json >"$dir/emulator.json" || true
  "$build/FirmwareRun/Report/orvalisk-fwreport" --name "$name" --run "$dir" --emulator "$dir/emulator.json" \
    --expect emulator --watched "$smram" "${map[@]}" || rc=$?
  return $rc
}

if [ -n "$gdb_port" ]; then
  prepare 0
  # shellcheck source=FirmwareRun/gdb-stop.sh
  . "$root/FirmwareRun/gdb-stop.sh"
  status=0
  debug_one "${names[0]}" "$out/${names[0]}" || status=$?
  exit $status
fi

pids=()
for i in "${!names[@]}"; do
  ( prepare "$i" && boot "${names[$i]}" "$out/${names[$i]}" ) &
  pids+=($!)
done
status=0 passed=0 failed=0
for pid in "${pids[@]}"; do wait "$pid" || status=2; done
echo "firmware: $core_name, $core_about; PEI phase $core_machine"
echo "  $core_code"
echo
for i in "${!names[@]}"; do
  dir=$out/${names[$i]}
  [ -e "$dir/outcome.txt" ] || { status=2 failed=$((failed + 1)); continue; }
  # A machine that never started has no transcript to report on: say why QEMU ended.
  if grep -q '^stop=exited' "$dir/outcome.txt" && ! [ -s "$dir/com1.txt" ]; then
    echo "$me: ${names[$i]}: QEMU ended at once: $(grep -m1 -v '^$' "$dir/qemu.log" || echo 'no message')" >&2
    status=2 failed=$((failed + 1))
    continue
  fi
  rc=0
  report "$i" || rc=$?
  if [ $rc -ge 2 ]; then status=2; elif [ $rc -ne 0 ] && [ $status -eq 0 ]; then status=1; fi
  if [ $rc -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  echo
done
echo "run folders: $out (also $runs_root/last)"
echo "$passed passed, $failed failed"
exit $status
