# shellcheck shell=bash
# shellcheck disable=SC2154  # root, build, me, timeout, gdb_port, sockets, qemu_pid, driver: firmware-run.sh's
# The debugger's boot for firmware-run.sh --gdb (sourced by it): one machine with QEMU's
# gdbstub, stopped just before the driver's entry point runs.
#
# The gdbstub listens on a UNIX socket in the run's private socket folder; the debugger's
# port on 127.0.0.1 is FirmwareRun/gdb-relay.py, which forwards the remote protocol but not
# the monitor requests that could reach the host (QEMU's monitor writes files and runs
# commands): only a few read-only ones. The relay ends with the machine.
#
# The write watch recognises the driver's entry point when the SMM core, having loaded and
# relocated the image, first jumps to it: it names the address in held.txt and keeps that
# code from running until the file is gone. Meanwhile the monitor's "stop" is sent; once
# the file is removed the stop takes effect before the entry point's first instruction.

# debug_one NAME DIR: boots, stops, prints the address and the debugger's commands, then
# waits until the machine ends (the debugger's "process kill", or Ctrl-C here).
debug_one() {
  local name=$1 dir=$2 preferred rva bytes held=$2/held.txt pid
  read -r preferred rva bytes < <(python3 "$root/FirmwareRun/pe_entry.py" "$driver")
  [ -n "$bytes" ] || { echo "$me: cannot read the entry point of $driver" >&2; return 2; }
  qemu "$name" "$dir" ",hold=$(opt "$held"),entry=$rva,entry-bytes=$bytes" \
    -gdb "unix:$(opt "$sockets/$name.gdb"),server=on,wait=off"
  pid=$qemu_pid
  "$launch" --owner $$ -- python3 "$root/FirmwareRun/gdb-relay.py" --upstream "$sockets/$name.gdb" \
    --machine "$pid" --port "$gdb_port" --port-file "$dir/gdb-port" 2>"$dir/gdb-relay.log" &
  local relay=$!
  local polls
  for ((polls = timeout * 10; polls > 0; polls--)); do
    [ -s "$held" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -s "$held" ]; then
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      echo "$me: the driver's entry point was not reached within ${timeout} s (see $dir/com1.txt)" >&2
    else
      echo "$me: QEMU ended before the driver was loaded: $(grep -m1 -v '^$' "$dir/qemu.log" || echo 'no message')" >&2
    fi
    return 2
  fi
  local entry base
  entry=$(sed -n 's/^entry pc=\(0x[0-9a-f]*\) .*/\1/p' "$held")
  base=$(sed -n 's/.* base=\(0x[0-9a-f]*\)$/\1/p' "$held")
  # "stop" waits for the processor, which the watch holds: send it, see the monitor take the
  # line (it echoes the line's end just before it runs the command), then release.
  python3 "$root/FirmwareRun/monitor.py" --taken "$dir/stop-taken" "$sockets/$name.sock" stop >/dev/null &
  local stopping=$! waits
  for ((waits = 0; waits < 600; waits++)); do
    [ -e "$dir/stop-taken" ] && break
    sleep 0.05
  done
  sleep 0.2
  rm -f "$held"
  wait "$stopping" || true
  local registers rip
  registers=$(monitor "$name" "info registers")
  printf '%s\n' "$registers" >"$dir/monitor.txt"
  rip=$(sed -n 's/^RIP=\([0-9a-f]*\) .*/0x\1/p' <<<"$registers" | head -n 1)
  if [ $((rip)) -ne $((entry)) ] || ! grep -q 'SMM=1' <<<"$registers"; then
    kill "$pid" 2>/dev/null || true
    echo "$me: the machine did not stop at the entry point $entry in SMM (RIP=$rip; see $dir/monitor.txt)" >&2
    return 2
  fi
  local port slide
  for ((waits = 0; waits < 100; waits++)); do
    [ -s "$dir/gdb-port" ] && break
    kill -0 "$relay" 2>/dev/null || break
    sleep 0.05
  done
  port=$(cat "$dir/gdb-port" 2>/dev/null || true)
  if [ -z "$port" ]; then
    kill "$pid" 2>/dev/null || true
    echo "$me: the debugger's port 127.0.0.1:$gdb_port could not be opened: $(head -n 1 "$dir/gdb-relay.log")" >&2
    return 2
  fi
  slide=$(printf '0x%X' $(((base - preferred) & 0xFFFFFFFFFFFFFFFF)))
  # The PDB names its sources under a root of no machine's (cmake/Image.cmake): lldb maps it.
  local pdb_root
  pdb_root=$(sed -n 's/^ORVALISK_PDB_SOURCE_ROOT:INTERNAL=//p' "$build/CMakeCache.txt")
  printf 'orvalisk loaded at 0x%X\n' $((base))
  cat <<EOF
  stopped before its entry point 0x$(printf '%X' $((entry))) in SMM; the debugger's port is 127.0.0.1:$port
  LLDB_USE_NATIVE_PDB_READER=1 lldb-15 $driver \\
    -o 'gdb-remote 127.0.0.1:$port' \\
    -o 'target modules load --file Orvalisk.efi --slide $slide' \\
    -o 'settings set target.source-map $pdb_root "$root"' \\
    -o 'breakpoint set -n PublishSmmDataBlocks'
  then "continue"; "process kill" (or Ctrl-C here) ends the machine. Files: $dir
EOF
  wait "$pid" 2>/dev/null || true
  wait "$relay" 2>/dev/null || true
  echo "machine ended; COM1 in $dir/com1.txt"
}
