#!/usr/bin/env bash
# The debug build under the firmware's SMM core, as a firmware engineer debugs it:
# firmware-run.sh --gdb --debug-image stops the machine before the driver's entry point;
# lldb-15, in batch mode with the commands it printed, breaks in PublishDataBlock, shows
# its local and argument there, steps over the allocation, backtraces to _ModuleEntryPoint
# and finishes back into PublishSmmDataBlocks, all in SMM (CS 0x38).
#   debug-image-under-smm.sh CHECKOUT BUILD LLDB
set -euo pipefail
checkout=$1 build=$2 lldb=$3
work=$(mktemp -d)
run_pid=
trap '[ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

ORVALISK_BUILD=$build "$checkout/FirmwareRun/firmware-run.sh" --no-build --debug-image --gdb 0 >"$work/run.txt" 2>&1 &
run_pid=$!
while ! grep -q '^orvalisk loaded at 0x' "$work/run.txt"; do
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^orvalisk loaded at 0x' "$work/run.txt" || { cat "$work/run.txt"; echo "FAIL: no load line"; exit 1; }
image=$(sed -n "s/.*lldb-15 \(.*\/debug\/Orvalisk\.efi\) .*/\1/p" "$work/run.txt")
port=$(sed -n "s/.*-o 'gdb-remote 127.0.0.1:\([0-9]*\)'.*/\1/p" "$work/run.txt")
slide=$(sed -n "s/.*--slide \(0x[0-9A-F]*\)'.*/\1/p" "$work/run.txt")
[ "$image" = "$build/debug/Orvalisk.efi" ] || { cat "$work/run.txt"; echo "FAIL: the run does not name the debug build"; exit 1; }
if [ -z "$port" ] || [ -z "$slide" ]; then cat "$work/run.txt"; echo "FAIL: no debugger commands"; exit 1; fi
allocate=$(grep -n 'VOID \*Copy = AllocatePool' "$checkout/Module/Universal/Smm/Orvalisk/Orvalisk.cpp" | cut -d: -f1)

LLDB_USE_NATIVE_PDB_READER=1 timeout 180 "$lldb" -b "$image" \
  -o "gdb-remote 127.0.0.1:$port" \
  -o "target modules load --file Orvalisk.efi --slide $slide" \
  -o "breakpoint set -f Orvalisk.cpp -l $allocate" \
  -o continue -o 'frame variable GuidHob BlockSize' -o next -o 'frame variable Copy' -o bt -o finish \
  -o 'register read cs' -o 'process kill' >"$work/lldb.txt" 2>&1 || true

status=0
check() {
  grep -qE "$1" "$work/lldb.txt" || { echo "FAIL: lldb's transcript lacks /$1/ ($2)"; status=1; }
}
check 'stop reason = breakpoint 1\.1' "the breakpoint was hit"
check "PublishDataBlock\(HobGuid=0x[0-9a-f]+, BlockSize=248, " "the frame's arguments"
check '\(EFI_HOB_GUID_TYPE \*\) GuidHob = 0x0*[1-9a-f]' "the HOB pointer, a local"
check "stop reason = step over" "next stepped over the allocation"
check "at Orvalisk\.cpp:$((allocate + 1))" "onto the next line"
check '\(void \*\) Copy = 0x0*1[0-9a-f]{7}' "the pool block the real core handed out (in TSEG)"
check 'frame #[0-9]+: 0x[0-9a-f]+ Orvalisk\.efi`_ModuleEntryPoint' "the backtrace reaches the entry point"
check 'stop reason = step out' "finish returned"
check 'frame #0: 0x[0-9a-f]+ Orvalisk\.efi`PublishSmmDataBlocks' "into the caller"
check 'cs = 0x00000038' "in SMM's code segment"
for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$run_pid" 2>/dev/null; then echo "FAIL: the firmware run did not end after the debugger killed the machine"; status=1; fi
[ $status -eq 0 ] || { cat "$work/run.txt" "$work/lldb.txt"; exit 1; }
grep -E 'GuidHob =|Copy =|step out|cs =' "$work/lldb.txt" | sort -u
