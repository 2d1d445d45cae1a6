#!/usr/bin/env bash
# The firmware run on a shared machine: a scenario whose path is hostile (a folder starting
# with "-", a file name with quotes, code, ",", "%") boots as any other, its name printed as
# text and its files in its own run folder; a name that cannot be a folder is refused before
# any folder is made; and a run killed with -9 leaves no QEMU, relay or socket folder behind.
#   hostile-run.sh CHECKOUT BUILD
set -euo pipefail
checkout=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A build folder of its own over this build's images (firmware-runs/ of its own), and a
# temporary folder of its own for the sockets.
mkdir "$work/build" "$work/tmp"
for item in Orvalisk.efi Orvalisk.map Firmware Host FirmwareRun; do ln -s "$build/$item" "$work/build/$item"; done
run() { TMPDIR=$work/tmp ORVALISK_BUILD=$work/build "$checkout/FirmwareRun/firmware-run.sh" --no-build "$@"; }
status=0
fail() { echo "FAIL: $*"; status=1; }

mkdir "$work/-odd, dir%"
name='a"); com1::Text("INJECTED\n, 50%'
cp "$checkout/Host/Emulator/scenarios/missing-hob-2.json" "$work/-odd, dir%/$name.json"
rc=0
(cd "$work" && run --scenario "-odd, dir%/$name.json") >"$work/hostile.txt" 2>&1 || rc=$?
folder=$(readlink -f "$work/build/firmware-runs/last")/a____com1__Text__INJECTED_n__50_
if [ $rc -ne 0 ] || ! grep -q '^outcome: PASS' "$work/hostile.txt" || ! [ -s "$folder/com1.txt" ]; then
  cat "$work/hostile.txt"
  fail "the scenario at a hostile path did not boot and pass (exit $rc)"
elif grep -qa '^INJECTED' "$folder/com1.txt" || ! grep -qaF "BoardDataPei: scenario $name, " "$folder/com1.txt"; then
  grep -a BoardDataPei "$folder/com1.txt"
  fail "the scenario's name did not reach COM1 as text"
else
  echo "ok: $(grep -aF 'BoardDataPei: scenario' "$folder/com1.txt" | head -n 1)"
fi
[ -z "$(find "$work/build/firmware-runs" -mindepth 1 -maxdepth 1 ! -name '2*' ! -name last ! -name .lock)" ] ||
  fail "files outside the run folder: $(ls -A "$work/build/firmware-runs")"

# A name that cannot be a folder: refused in one line, before any run folder exists.
cp "$checkout/Host/Emulator/scenarios/missing-hob-2.json" "$work/....json"
before=$(ls "$work/build/firmware-runs" | wc -l)
rc=0
run --scenario "$work/....json" >"$work/dots.txt" 2>&1 || rc=$?
if [ $rc -ne 2 ] || [ "$(wc -l <"$work/dots.txt")" -ne 1 ] || [ "$(ls "$work/build/firmware-runs" | wc -l)" -ne "$before" ]; then
  cat "$work/dots.txt"
  fail "a scenario named '...' should be refused in one line before a run folder is made (exit $rc)"
fi

# Killed with -9 while its machine waits for a debugger (it would wait for ever): the
# machine and the debugger's relay end with it, and so does its socket folder.
TMPDIR=$work/tmp ORVALISK_BUILD=$work/build "$checkout/FirmwareRun/firmware-run.sh" --no-build --gdb 0 \
  >"$work/killed.txt" 2>&1 &
script=$!
for _ in $(seq 1200); do
  grep -q '^orvalisk loaded at' "$work/killed.txt" && break
  kill -0 "$script" 2>/dev/null || break
  sleep 0.1
done
folder=$(readlink -f "$work/build/firmware-runs/last")/typical
pids=("$(cat "$folder/qemu.pid" 2>/dev/null)")
port=$(sed -n "s/.*-o 'gdb-remote 127.0.0.1:\([0-9]*\)'.*/\1/p" "$work/killed.txt")
if [ -z "${pids[0]}" ] || [ -z "$port" ] || ! grep -q 'firmware-run.sh' "/proc/$script/cmdline"; then
  cat "$work/killed.txt"
  fail "the debugger's boot did not come up"
fi
kill -9 "$script"
wait "$script" 2>/dev/null || true
alive=("${pids[@]}")
for _ in $(seq 100); do
  alive=()
  for pid in "${pids[@]}"; do [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != qemu-system-x86 ] || alive+=("$pid"); done
  [ ${#alive[@]} -gt 0 ] || [ -n "$(ls -A "$work/tmp")" ] || break
  sleep 0.1
done
if [ ${#alive[@]} -gt 0 ]; then
  fail "QEMU ${alive[*]} still running 10 s after its run was killed"
  kill "${alive[@]}" 2>/dev/null || true
fi
[ -z "$(ls -A "$work/tmp")" ] || fail "the killed run left $(ls "$work/tmp") in its temporary folder"
for _ in $(seq 50); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" "$port" 2>/dev/null || break
  sleep 0.1
done
python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" "$port" 2>/dev/null &&
  fail "the debugger's port $port still listens after its run was killed"
[ $status -ne 0 ] || echo "ok: QEMU ${pids[*]}, the relay on port $port and the socket folder ended with the killed run"
exit $status
