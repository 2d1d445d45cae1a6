#!/usr/bin/env bash
# The debugger under the firmware's SMM core: firmware-run.sh --gdb stops the machine
# before the driver's entry point; lldb-15, in batch mode with the commands it printed,
# breaks at PublishSmmDataBlocks and finds the CPU in SMM there (CS 0x38, the monitor's
# SMM=1), with the backtrace down to _ModuleEntryPoint. Before that, a client on the same port
# asks QEMU's monitor to run a host command and to write guest memory to a host file: both are
# refused, and neither file appears.
#   gdb-under-smm.sh CHECKOUT BUILD LLDB [--core NAME]
# A core this machine cannot have ends the test with firmware-run's status 3 (skipped).
set -euo pipefail
checkout=$1 build=$2 lldb=$3
shift 3
# shellcheck source=Tests/FirmwareRun/lldb-under-smm.sh
. "$checkout/Tests/FirmwareRun/lldb-under-smm.sh"
start_stopped_run "$checkout" "$build" "$@"

python3 - "$checkout/Tests/Debugger" "$port" "$work" >"$work/probe.txt" 2>&1 <<'EOF' || { cat "$work/probe.txt"; echo "FAIL: the monitor probe"; exit 1; }
import sys
sys.path.insert(0, sys.argv[1])
from gdbclient import Client
client = Client(int(sys.argv[2]))
for command in ['migrate -d "exec:touch %s/host-command"' % sys.argv[3], "pmemsave 0 16 %s/host-file" % sys.argv[3]]:
    client.output = b""
    answer = client.request("qRcmd," + command.encode().hex())
    assert answer.startswith(b"E"), (command, answer)
    print(client.output.decode().strip())
client.close()
EOF

LLDB_USE_NATIVE_PDB_READER=1 timeout 120 "$lldb" -b "$build/Orvalisk.efi" \
  -o "gdb-remote 127.0.0.1:$port" \
  -o "target modules load --file Orvalisk.efi --slide $slide" \
  -o 'breakpoint set -n PublishSmmDataBlocks' \
  -o continue -o 'register read cs' -o bt \
  -o 'process plugin packet monitor info registers' \
  -o 'process kill' >"$work/lldb.txt" 2>&1 || true

check 'stop reason = breakpoint 1\.1' "the breakpoint was hit"
check 'frame #0: 0x[0-9a-f]+ Orvalisk\.efi`PublishSmmDataBlocks at Orvalisk\.cpp:[0-9]+' "at PublishSmmDataBlocks, with its source line"
check 'frame #2: 0x[0-9a-f]+ Orvalisk\.efi`_ModuleEntryPoint' "called from the entry point"
check 'cs = 0x00000038' "in SMM's code segment"
check 'SMM=1' "the monitor shows SMM"
check_run_ended
for file in host-command host-file; do
  [ ! -e "$work/$file" ] || { echo "FAIL: a monitor request through the debugger's port wrote $work/$file"; status=1; }
done
if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 2)" "$port" 2>/dev/null; then
  echo "FAIL: the debugger's port 127.0.0.1:$port still listens after the machine ended"; status=1
fi
[ $status -eq 0 ] || { cat "$work/run.txt" "$work/probe.txt" "$work/lldb.txt"; exit 1; }
head -n 1 "$work/run.txt"
cat "$work/probe.txt"
grep -E 'frame #0|cs =|SMM=1' "$work/lldb.txt" | sort -u
